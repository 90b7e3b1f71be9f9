"""Firmware upgrade end to end: the simulated platform sends the upgrade
command through the gateway to the example camera, the library downloads the
image from the simulated upgrade server, reports it, and the camera's
installer reports the installation back through the library."""

import os
import shutil
import tempfile
import time

import pytest

from camera import ExampleCamera
from conftest import load_sim

platform_mod = load_sim("platform")
gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")
upgrade_mod = load_sim("gateway_upgrade")
us = load_sim("upgrade_server")

DEV_ID = "ZVUPGRADE0001"


@pytest.fixture
def env(tmp_path, ca):
    # The camera's paths must fit 64-byte fields: a short directory.
    up_dir = tempfile.mkdtemp(prefix="zvup")
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=5).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
    cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID, ["--upgrade-dir", up_dir, "--status-interval", "60"])
    try:
        gw.wait_login(timeout=30)
        link = gw.wait_links(1)[-1]
        cmds = commands_mod.Commands(link)
        yield type("Env", (), {"dir": up_dir, "cmds": cmds, "up": upgrade_mod.Upgrades(cmds),
                               "log": lambda self=None: cam.log()})()
    finally:
        try:
            cam.stop()
        finally:
            pf.stop()
            gw.stop()
            shutil.rmtree(up_dir, ignore_errors=True)


def wait_log(env, text, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in env.log():
            return
        time.sleep(0.05)
    raise AssertionError("no %r in the camera log:\n%s" % (text, env.log()[-4000:]))


def image(n=200000):
    return bytes((i * 97 + (i >> 11)) & 0xFF for i in range(n))


def test_upgrade_is_downloaded_reported_and_installed(env):
    img = image()
    with us.UpgradeServer(img, block_size=8192) as srv:
        env.up.command(srv.port, token="0123456789abcdefXYZ", terminal_id=0x10102,
                       package_id=5, version_id=6)
        downloaded = env.up.wait_report(status="1")
        installed = env.up.wait_report(status="11", since=downloaded.answer.seq)
        req = srv.start_requests[0]
    assert downloaded.params_keys == ["status", "currentSize", "totalSize", "comment"]
    assert (downloaded.current_size, downloaded.total_size, downloaded.comment) == (
        str(len(img)), str(len(img)), "")
    assert (installed.current_size, installed.total_size) == (str(len(img)), str(len(img)))
    # What the driver put in the protocol's command reached the server.
    assert req["token"] == b"0123456789abcdef"
    assert req["task_id"] == bytes([0x01, 0x02, 0x00, 0x05, 0x00, 0x06])
    assert req["extra"] == DEV_ID.encode()
    with open(os.path.join(env.dir, "installed.bin"), "rb") as fh:
        assert fh.read() == img
    assert not os.path.exists(os.path.join(env.dir, "firmware.ctx"))
    wait_log(env, "upgrade result reported to the platform")
    assert "upgrade_state state 0, stage 3, percent 100" in env.log()


@pytest.mark.parametrize("fault", [us.Faults(bad_check=True), us.Faults(bad_xor_block=3)])
def test_failed_download_is_not_reported_nor_handed_over(env, fault):
    with us.UpgradeServer(image(), block_size=8192, faults=fault) as srv:
        sent = env.up.command(srv.port)
        wait_log(env, "remote update failed")
    # An acknowledged command after it: everything the upgrade caused is in.
    env.cmds.roundtrip(1793, 1012)
    assert env.up.reports(sent.mark) == []
    assert "firmware downloaded and checked" not in env.log()
    assert os.listdir(env.dir) == []
