"""The whole library in a test host against the simulated cloud: start-up to
online, the gateway's fault modes, address changes, stored registrations,
refused logins, and recovery without leaking threads or descriptors."""

import time

import pytest

import camera
from conftest import load_sim, sim_cloud

gateway_mod = load_sim("gateway")
pb = gateway_mod.pb

HOST = "test_host_session"
DEV_ID = "ZV00SESSION01"
MODEL = "ZC-200"
FIRMWARE = "ZC200_V1.0.0_20261218"
SPAN = 2  # ping period the gateway asks for, in seconds


class Camera(camera.Camera):
    """The session test host with this file's device identity."""

    def __init__(self, tmp_path, platform, ca_file, retry=1, extra=()):
        super().__init__(tmp_path, HOST, platform, ca_file, DEV_ID, MODEL, FIRMWARE,
                         retry=retry, extra=extra)


@pytest.fixture
def cloud(ca):
    with sim_cloud(ca, SPAN) as c:
        yield c


@pytest.fixture
def camera_factory(tmp_path, ca):
    cams = []

    def make(platform, **kw):
        cam = Camera(tmp_path, platform, ca.ca_file, **kw)
        cams.append(cam)
        return cam
    yield make
    for cam in cams:
        cam.stop()


def login_fields(link):
    return link.wait_login(timeout=15).sub


def test_comes_online_registers_and_pings(cloud, camera_factory):
    pf, gw = cloud
    cam = camera_factory(pf)
    cam.wait_online(timeout=20)
    # Registration, then the gateway address, then the version report.
    kinds = [r.kind for r in pf.requests()]
    assert kinds[:2] == ["reg", "addr"], kinds
    state = cam.events("platform_state")
    assert state and state[0]["registered"] == 1 and state[0]["token"]
    assert state[0]["token_len"] == len(state[0]["token"]) + 1
    link = gw.links[-1]
    req = login_fields(link)
    assert req.product_key == MODEL
    assert req.product_secret == "907518"
    assert req.device_mac == DEV_ID
    assert req.device_token == state[0]["token"]
    assert req.unified_id == state[0]["unified_id"]
    assert req.channel_id == 0
    assert req.HasField("video_type")
    # Pings at the gateway's period keep the session up.
    start = link.mark()
    link.wait_for(lambda: len(link.messages(pb.ZARVOMessage.PING, since=start)) >= 2,
                  timeout=SPAN * 3 + 5, what="two pings")
    assert cam.access_changes() == [1]
    assert "Network begin avilable" in cam.log()


def test_stored_registration_skips_registration(cloud, camera_factory):
    pf, gw = cloud
    first = camera_factory(pf)
    first.wait_online()
    reg = first.events("platform_state")[0]
    first.stop()
    pf.clear()
    cam = camera_factory(pf, extra=["--registered", "1", "--token", reg["token"],
                                    "--unified-id", reg["unified_id"],
                                    "--platform-type", str(reg["platform_type"])])
    cam.wait_online()
    kinds = [r.kind for r in pf.requests()]
    assert "reg" not in kinds and kinds[0] == "addr", kinds


def test_refused_login_is_logged_once_and_reported(cloud, camera_factory):
    pf, gw = cloud
    gw.set_fault("refuse_login")
    cam = camera_factory(pf, retry=1)
    gw.wait_login(timeout=20, count=3)
    cam.wait(lambda: len([e for e in cam.events("platform_state") if e["registered"] == 0]) >= 3,
             15, "three failed logins reported")
    log = cam.log()
    assert log.count("zarvo_login with error code") == 1
    assert "dev_login_resp->result data 3, err!" in log
    gw.set_fault("refuse_login", False)
    cam.wait_online(timeout=20)


@pytest.mark.parametrize("fault", ["omit_ping_pong_span", "wrong_ca"])
def test_login_faults_retry_until_fixed(cloud, camera_factory, fault):
    pf, gw = cloud
    gw.set_fault(fault)
    cam = camera_factory(pf, retry=1)
    if fault == "wrong_ca":
        gw.wait_for(lambda: gw.handshake_failures >= 2, timeout=20, what="refused handshakes")
        assert cam.log().count("mbedtls_ssl_handshake") >= 1
    else:
        gw.wait_login(timeout=20, count=2)
        assert "Msg has no ping_pong_span" in cam.log()
    assert cam.access_changes() == []
    gw.set_fault(fault, False)
    cam.wait_online(timeout=20)


@pytest.mark.parametrize("fault", ["close_after_login", "silent", "oversize_frame", "garbage",
                                   "stop_reading"])
def test_session_faults_reconnect(cloud, camera_factory, fault):
    pf, gw = cloud
    cam = camera_factory(pf, retry=1)
    cam.wait_online()
    for i in range(3):
        link = gw.links[-1]
        link.set_fault(fault)  # this link only; the next one is healthy
        if fault == "close_after_login":
            link.close()
        elif fault in ("oversize_frame", "garbage"):
            pass  # acts on the answer to the next ping
        cam.wait_offline(times=i + 1, timeout=SPAN * 3 + 15)
        cam.wait_online(times=i + 2, timeout=20)
        assert gw.links[-1] is not link
    # Each ended session handed the network back to the host.
    assert len(cam.events("network_recover")) >= 3
    assert cam.access_changes() == [1, 0] * 3 + [1]


def test_link_lost_during_settings_exchange_is_reported_at_once(cloud, camera_factory):
    # Right after the login the supervisor exchanges settings and version
    # with the platform; here each of the three requests runs into the
    # camera's transfer time-out. A link lost meanwhile is offline at once,
    # not only once the last of those requests has been sent.
    pf, gw = cloud
    for kind in ("set_settings", "version", "get_settings"):
        pf.set_fault(kind, "delay", seconds=30)
    cam = camera_factory(pf, retry=1)
    pf.wait_requests(1, "set_settings", timeout=20)
    cam.wait_online()
    gw.links[-1].close()
    cam.wait_offline(timeout=30)
    assert pf.requests("get_settings") == [], "offline only after the exchange"
    pf.clear_faults()
    cam.wait_online(times=2, timeout=40)
    assert cam.access_changes() == [1, 0, 1]


def test_addr_changed_reconnects_at_once(cloud, camera_factory):
    pf, gw = cloud
    cam = camera_factory(pf, retry=10)
    cam.wait_online()
    addr_requests = len(pf.requests("addr"))
    t0 = time.monotonic()
    cam.send("addr-changed")
    cam.wait_offline(timeout=2)
    cam.wait_online(times=2, timeout=8)
    assert time.monotonic() - t0 < 8  # no 10-second pause on this path
    assert len(pf.requests("addr")) == addr_requests + 1


def test_recovery_leaks_no_threads_or_descriptors(cloud, camera_factory):
    pf, gw = cloud
    cam = camera_factory(pf, retry=1)
    cam.wait_online()
    time.sleep(1)
    threads, fds = cam.threads(), cam.fds()
    for i in range(5):
        gw.links[-1].close()
        cam.wait_online(times=i + 2, timeout=20)
    time.sleep(1.5)
    assert cam.threads() == threads
    assert cam.fds() <= fds


def test_worker_thread_start_failures_are_retried_until_online(cloud, camera_factory):
    # Thread starts refused with EAGAIN (memory pressure): the supervisor logs
    # each, reports it through the access state, and tries again after the
    # pause until the camera comes online.
    pf, gw = cloud
    cam = camera_factory(pf, retry=1, extra=["--fail-thread-starts", "3"])
    cam.wait_online(timeout=20)
    changes = cam.access_changes()
    assert changes[0] == 2 and changes[-1] == 1, changes
    log = cam.log()
    assert log.count("Thread create failed with error code 11") == 3, log[-3000:]
    assert "not started, retry in 1 s" in log


def test_wifi_ssid_written_after_start_goes_into_the_next_report(cloud, camera_factory):
    pf, gw = cloud
    cam = camera_factory(pf, retry=1)
    cam.wait_online()
    assert pf.wait_requests(1, "set_settings")[-1].json["camParam"]["wifiSSID"] == ""
    # The host learns its Wi-Fi name once the library runs and writes it in
    # the platform parameters; the next session's settings report carries it.
    cam.send("wifi-ssid HomeNet-5G")
    cam.send("addr-changed")
    cam.wait_offline(timeout=5)
    cam.wait_online(times=2, timeout=15)
    pf.wait_requests(2, "set_settings")
    assert pf.requests("set_settings")[-1].json["camParam"]["wifiSSID"] == "HomeNet-5G"
