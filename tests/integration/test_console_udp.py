"""The debug console of a running library, over real UDP on port 6666: the
groups it lists, the time group and the library's own group.
"""
# ctest-resource-lock: console_udp_port

import socket
import time

import pytest

import camera
from conftest import load_sim

platform_mod = load_sim("platform")
gateway_mod = load_sim("gateway")
testca = load_sim("testca")

CONSOLE = ("127.0.0.1", 6666)


@pytest.fixture(scope="module")
def running(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("console")
    with testca.TestCA() as ca:
        gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=5).start()
        pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                                   link_type=gw.platform_type).start()
        # Loopback only: the console is bound to 127.0.0.1.
        cam = camera.Camera(tmp, "test_host_session", pf, ca.ca_file, "ZV00CONSOLE1", "ZC-300",
                            "ZC300_V1", extra=["--console", "1"])
        try:
            cam.wait(lambda: 1 in cam.access_changes(), 20, "online")
            yield cam
        finally:
            cam.stop()
            pf.stop()
            gw.stop()


def ask(line, quiet=0.5, timeout=5.0):
    """Sends one command line; returns the answer datagrams' texts."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.sendto(line.encode(), CONSOLE)
        out = []
        deadline = time.monotonic() + timeout
        s.settimeout(timeout)
        while time.monotonic() < deadline:
            try:
                data, _ = s.recvfrom(2048)
            except socket.timeout:
                break
            assert data.endswith(b"\0") and data.count(b"\0") == 1, data
            out.append(data[:-1].decode())
            s.settimeout(quiet)  # the rest of the answer follows at once
        return out
    finally:
        s.close()


def test_help_lists_the_groups(running):
    answer = "".join(ask("help"))
    assert "\r\ntime\r\n" in answer
    assert "\r\nzarvo\r\n" in answer


def test_time_get_info(running):
    answer = "".join(ask("time get-info"))
    assert answer, "no answer"
    assert "Module info is not matched" not in answer and "The cmd is not matched" not in answer


@pytest.mark.parametrize("line,expected", [
    ("zarvo get-ver", ["\r\nZarvo ver:Svn_69649_unstor_strped\r\n"]),
    ("zarvo get-fifo-lost-data-cnt", ["\r\nfifo lost data cnt 0, byte 0\r\n"]),
    ("zarvo zarvo-test", ["\r\nthe %dth node, start,end[%d,%d]\r\n" % (i, s, e) for i, (s, e) in
                          enumerate([(0, 5), (7, 8), (10, 12), (14, 16), (18, 20), (22, 24)])]),
    ("zarvo stream-debug", ["\r\nInvalid para count(0)\r\n"]),
    ("zarvo stream-debug 3", []),
    ("nosuch help", ["\r\nModule info is not matched, get help info input: help\r\n"]),
])
def test_library_group(running, line, expected):
    assert ask(line, timeout=2.0 if not expected else 5.0) == expected


def test_group_help_lists_ten_commands(running):
    answer = ask("zarvo help")
    assert len(answer) == 10
    assert answer[6] == "\r\nzarvo openapi-send-alarm <type 1001|1003|1031|1032>\r\n"
    assert answer[8] == "\r\nzarvo stream-debug <free_all:1/dump:2>\r\n"


def test_addr_changed_from_the_console_reconnects(running):
    before = running.access_changes().count(1)
    assert ask("zarvo addr-changed") == ["run zarvo_notice_platform_addr_changed function"]
    running.wait(lambda: running.access_changes().count(1) > before, 20, "back online")
