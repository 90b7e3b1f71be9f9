"""A host whose descriptor table is odd when it starts the library (set up
by tests/integration/support/fd_fill.h in the commands test host):
descriptor 0 closed, or a file of the host's own on it, must neither end up
as the gateway link nor receive a byte from the library; a table filled to
its limit, or filled below FD_SETSIZE so that every new descriptor is too
large for select, makes the library log its failure and retry until the host
frees descriptors, then come online and answer commands."""

import os
import re

import pytest

import camera
from conftest import load_sim, sim_cloud

commands_mod = load_sim("gateway_commands")

HOST = "test_host_commands"
DEV_ID = "ZV00DESCRIPT1"
FD_SETSIZE = 1024
# Failed attempts (one a second) before the host frees descriptors.
ATTEMPTS = 6
# Waits are for conditions; the bound only keeps a broken build from hanging.
WAIT = 60 if "thread" in os.environ.get("ZARVO_SANITIZE", "") else 30


@pytest.fixture(params=["tls", "plain"])
def cloud(request, ca):
    with sim_cloud(ca, 5, tls=request.param == "tls") as c:
        yield c


@pytest.fixture
def start_camera(tmp_path, ca, monkeypatch):
    cams = []

    def start(pf, **fd_plan):
        for name, value in fd_plan.items():
            monkeypatch.setenv("ZARVO_IT_FD_" + name.upper(), str(value))
        cam = camera.Camera(tmp_path, HOST, pf, ca.ca_file, DEV_ID, "ZC-300",
                            "ZC300_V2.1.0_20261218", retry=1)
        cams.append(cam)
        return cam
    yield start
    for cam in cams:
        rc = cam.stop()
        log = cam.log()
        assert rc == 0 and "Sanitizer" not in log and "runtime error" not in log, log[-4000:]


def link_fds(log):
    """The descriptors the library reports for its gateway links."""
    return [int(x) for x in re.findall(r"(?:fd is|Success to create socket) (-?\d+)", log)]


def answers_a_command(gw, n):
    link = gw.wait_login(timeout=WAIT, count=n)
    cmds = commands_mod.Commands(link)
    sent = cmds.send(1792, 85)
    answer = cmds.wait_answer(sent, timeout=WAIT)
    assert answer["msgContent"]["responseRequest"] == 1792, answer
    return link


def fds_from(cam, first):
    """The camera's open descriptors from first on."""
    return sorted(fd for fd in map(int, os.listdir("/proc/%d/fd" % cam.proc.pid)) if fd >= first)


def fd_plan(cam):
    return cam.wait(lambda: cam.events("fds"), WAIT, "the descriptor plan")[0]


@pytest.mark.parametrize("zero", ["closed", "file"])
def test_descriptor_zero_is_never_the_link(cloud, start_camera, tmp_path, zero):
    pf, gw = cloud
    zero_file = tmp_path / "host-output.txt"
    cam = start_camera(pf, zero="closed" if zero == "closed" else zero_file)
    plan = fd_plan(cam)
    assert plan["stdin"] > 2
    if zero == "closed":
        assert plan["next"] == 0    # the next descriptor anyone opens
    cam.wait_online(timeout=WAIT)
    link = answers_a_command(gw, 1)
    # A link closed under the library, and the one after it.
    link.abort()
    cam.wait_online(times=2, timeout=WAIT)
    answers_a_command(gw, 2)
    fds = link_fds(cam.log())
    assert len(fds) >= 2 and 0 not in fds and -1 not in fds, fds
    if zero == "file":
        # The host's descriptor 0 is still its file, and nothing was written there.
        assert os.readlink("/proc/%d/fd/0" % cam.proc.pid) == str(zero_file)
        assert zero_file.read_bytes() == b""


# Per case: the descriptor limit, the bound below which every free descriptor
# is held, and what the library logs at each failed attempt (TLS, plain link).
FULL_TABLES = {
    "limit_reached": (64, 64, {"tls": "platform request to", "plain": "platform request to"}),
    "above_fd_setsize": (4 * FD_SETSIZE, FD_SETSIZE,
                         {"tls": "NET - Failed to open a socket", "plain": "Connet_Server error!"}),
}


@pytest.mark.parametrize("case", sorted(FULL_TABLES))
def test_full_descriptor_table_fails_cleanly_and_recovers(cloud, start_camera, tmp_path, case):
    pf, gw = cloud
    limit, below, failures = FULL_TABLES[case]
    failure = failures["tls" if gw.tls else "plain"]
    release = tmp_path / "release"
    cam = start_camera(pf, limit=limit, fill_below=below, release=release)
    plan = fd_plan(cam)
    assert plan["next"] == (-1 if below == limit else FD_SETSIZE), plan
    # Failed attempts, each logged, then retried.
    cam.wait(lambda: cam.log().count(failure) >= ATTEMPTS, WAIT, "failed attempts")
    assert cam.access_changes() == [] and gw.stats()["logins"] == 0
    # A failed attempt leaves nothing open behind it: above the held ones
    # only what the attempt under way has open at this moment.
    assert len(fds_from(cam, below)) < ATTEMPTS // 2, fds_from(cam, below)
    release.write_text("")
    cam.wait(lambda: cam.events("fds_released"), WAIT, "the descriptors freed")
    cam.wait_online(timeout=WAIT)
    answers_a_command(gw, 1)
    fds = link_fds(cam.log())
    assert fds and all(0 < fd < FD_SETSIZE for fd in fds), fds
