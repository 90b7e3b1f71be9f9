"""Allocation-failure torture: the test host fails one allocation the
library makes (the Nth in turn; every later one succeeds) during start-up to
online, and while it serves one command of each family, a live switch and
log uploads. After each N: the host process is alive, LeakSanitizer finds no
leak, and the library is online and answers a command. N is sampled with a
stride over the counted range so that a CI run stays within a few minutes;
TORTURE_RUNS sets how many N each phase tries (every N when it is 0)."""

import os

import pytest

import camera
from conftest import load_sim, sim_cloud

commands_mod = load_sim("gateway_commands")

pytestmark = pytest.mark.skipif("address" not in os.environ.get("ZARVO_SANITIZE", ""),
                                reason="the torture host needs an AddressSanitizer build")

HOST = "test_host_torture"
DEV_ID = "ZV00TORTURE01"
MODEL = "ZC-400"
FIRMWARE = "ZC400_V1.0.0_20261218"
SPAN = 5
RUNS = int(os.environ.get("TORTURE_RUNS", "12"))
ONLINE_TIMEOUT = int(os.environ.get("TORTURE_ONLINE_TIMEOUT", "40"))  # per N, after the failure
# One of each: query, setting, acknowledged setting, live switch, the
# platform's log request.
COMMANDS = [(1792, 1007, None), (1793, 1007, {"title": "torture", "titleLocation": 1,
                                              "titleShowStatus": 1, "timeShowStatus": 1}),
            (1793, 1012, {}), (1815, -1, {"value": 1}), (4100, None, {})]


class Camera(camera.Camera):
    def __init__(self, tmp_path, platform, ca_file, fail_at=0):
        super().__init__(tmp_path, HOST, platform, ca_file, DEV_ID, MODEL, FIRMWARE,
                         retry=1, extra=["--fail-at", str(fail_at)])

    def ask(self, line, ev):
        before = len(self.events(ev))
        self.send(line)
        self.wait(lambda: len(self.events(ev)) > before, 10, line)
        return self.events(ev)[-1]

    def leaks(self):
        return self.ask("leak-check", "leaks")["n"]


def sample(count):
    if RUNS <= 0 or count <= RUNS:
        return list(range(1, count + 1))
    stride = count / float(RUNS)
    return sorted({max(1, int(i * stride)) for i in range(1, RUNS + 1)} | {1, count})


@pytest.fixture
def cloud(ca):
    with sim_cloud(ca, SPAN) as c:
        yield c


def exercise(cam, cmds, wait):
    """Sends the commands and a host log upload; with wait, each answer."""
    for request, sub, params in COMMANDS:
        sent = cmds.send(request, sub, params)
        if wait and request != 1815:  # the live switch is not answered
            cmds.wait_answer(sent, timeout=10)
    cam.ask("upload-log", "rc")


def test_start_up_to_online(cloud, ca, tmp_path):
    pf, gw = cloud
    cam = Camera(tmp_path, pf, ca.ca_file)
    try:
        cam.wait_online(timeout=30)
        total = cam.ask("count", "allocs")["n"]
    finally:
        cam.stop()
    assert total > 0
    print("start-up to online: %d counted allocations, failing N in %s" % (total, sample(total)))
    failures = []  # every N is tried; all failures are reported together
    for n in sample(total):
        cam = Camera(tmp_path, pf, ca.ca_file, fail_at=n)
        try:
            cam.wait_online(timeout=ONLINE_TIMEOUT)
            allocs = cam.ask("count", "allocs")
            assert allocs["failed"] == 1 or allocs["n"] < n  # later runs may allocate less
            assert cam.leaks() == 0, "leaks"
        except AssertionError as e:
            failures.append("allocation %d of %d: %s" % (n, total, str(e)[-1500:]))
        finally:
            rc = cam.stop()
            if rc != 0:
                failures.append("allocation %d of %d: exit %s\n%s" % (n, total, rc, cam.log()[-1500:]))
    assert not failures, "\n\n".join(failures)


def test_commands_and_log_uploads(cloud, ca, tmp_path):
    pf, gw = cloud
    cam = Camera(tmp_path, pf, ca.ca_file)
    try:
        cam.wait_online(timeout=30)
        cmds = commands_mod.Commands(gw.wait_links(1)[-1])
        cam.ask("arm 0", "rc")
        exercise(cam, cmds, wait=True)
        total = cam.ask("count", "allocs")["n"]
        assert total > 0
        print("commands and log uploads: %d counted allocations, failing N in %s" % (total, sample(total)))
        for n in sample(total):
            cam.ask("arm %d" % n, "rc")
            exercise(cam, cmds, wait=False)
            # A failure may end the session: the library must come back.
            try:
                cmds = commands_mod.Commands(gw.wait_links(1, timeout=30)[-1])
                cmds.barrier(timeout=15)
            except TimeoutError:
                cmds = commands_mod.Commands(gw.wait_links(1, timeout=30)[-1])
                cmds.barrier(timeout=30)
            allocs = cam.ask("count", "allocs")
            assert allocs["failed"] == 1 or allocs["n"] < n, n
        assert cam.leaks() == 0, cam.log()[-3000:]
    finally:
        assert cam.stop() == 0, cam.log()[-3000:]
