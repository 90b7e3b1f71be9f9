"""Playback over the second gateway link: a test host opens the playback link
while its live video keeps flowing on the main link, pushes the H.264 test
clip through it and closes it again. The simulated gateway reassembles the
playback link's video apart from the live video (sim/gateway_playback.py)
and ffprobe decodes it. Also: the platform's playback commands reach the
host's slots, the set-up's retries against a gateway that cannot be reached
or refuses the login, a playback link failing in the middle of a recording,
and a stop racing with pushes on another thread."""

import os
import socket

import pytest

import camera
from conftest import REPO, load_sim

platform_mod = load_sim("platform")
gateway_mod = load_sim("gateway")
gm = gateway_mod.gateway_media
gp = gateway_mod.gateway_playback

HOST = "test_host_playback"
CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
CLIP_FRAMES = 75
SPAN = 1
RETRIES = 6
T0 = 3600000          # playback time of the first frame, ms
STEP = 40


class Camera(camera.Camera):
    def __init__(self, tmp_path, platform, ca_file):
        super().__init__(tmp_path, HOST, platform, ca_file, "ZV00PLAYBK01", "ZC-200",
                         "ZC200_V1.0.0_20261218", retry=1, extra=["--clip", CLIP])

    def do(self, line, ev, timeout=60):
        """Sends a command and returns the event it answers with."""
        count = len(self.events(ev))
        self.send(line)
        return self.wait(lambda: self.events(ev)[count:], timeout, "%s to finish" % line)[0]


@pytest.fixture
def env(tmp_path, ca):
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=SPAN).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
    cam = Camera(tmp_path, pf, ca.ca_file)
    cam.wait_online()
    main = gw.wait_login()
    main.wait_for(lambda: main.pings >= 1, SPAN * 3 + 5, "the first ping")
    cam.send("live 1")
    cam.send("feed")
    yield pf, gw, cam, main
    rc = cam.stop()
    log = cam.log_file.read_text(errors="replace")
    pf.stop()
    gw.stop()
    assert rc == 0 and "Sanitizer" not in log and "runtime error" not in log, log[-4000:]


def live_frames(gw, link):
    return gw.media.link_media(link).video().frames


def clip_units():
    with open(CLIP, "rb") as f:
        return gm.split_annexb(f.read())


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_recording_arrives_over_the_second_link_while_live_video_flows(env, tmp_path):
    pf, gw, cam, main = env
    gw.media.wait_for(lambda: live_frames(gw, main) >= 10, 20, "live video")
    assert cam.do("setup", "setup")["rc"] == 0
    pb = gw.wait_links(2)[-1]
    assert pb is not main and gp.is_playback_link(pb) and not gp.is_playback_link(main)
    assert pb.wait_login().sub.channel_id == 1
    live_before = live_frames(gw, main)
    push = cam.do("push %d %d %d" % (CLIP_FRAMES, T0, STEP), "push")
    assert (push["sent"], push["first_error"]) == (CLIP_FRAMES, -1)
    gw.playback.wait_for(lambda: gw.playback.video(pb).frames >= CLIP_FRAMES, 20,
                         "the recording at the gateway")
    video = gw.playback.video(pb)
    media = gw.playback.media.link_media(pb)
    assert media.problems == []
    # The clip begins with its first IDR frame: every unit arrives, byte for byte.
    units = clip_units()
    assert gm.is_idr_unit("h264", next(u for u in units if gm.nal_type("h264", u) in (1, 5)))
    assert video.nal_units == units and video.pending_fragments == 0
    path = tmp_path / "playback.h264"
    path.write_bytes(video.annexb())
    assert gm.probe(path, "h264") == {"codec": "h264", "width": 1280, "height": 720,
                                      "frames": CLIP_FRAMES}
    [report] = gw.playback.report()
    assert (report["link"], report["frames"], report["first_time_ms"], report["last_time_ms"]) == (
        pb.number, CLIP_FRAMES, T0, T0 + (CLIP_FRAMES - 1) * STEP)
    # The live video went on on the main link and saw none of the playback.
    gw.media.wait_for(lambda: live_frames(gw, main) >= live_before + 10, 20,
                      "more live video")
    assert gw.media.link_media(pb).paths == {} and gw.media.problems() == []

    assert cam.do("stop", "stop")["rc"] == 0
    assert pb.wait_closed() == "closed by the device"
    live_after_stop = live_frames(gw, main)
    gw.media.wait_for(lambda: live_frames(gw, main) >= live_after_stop + 10, 20,
                      "live video after the stop")
    assert main.online and len(gw.login_order) == 2
    # A push on the closed link fails.
    assert cam.do("push 1 0 40", "push")["first_error"] == 0


def test_a_second_setup_after_stop_logs_in_again_and_main_keeps_channel_zero(env):
    pf, gw, cam, main = env
    for round_ in range(2):
        assert cam.do("setup", "setup")["rc"] == 0
        assert cam.do("push 3 0 40", "push")["sent"] == 3
        assert cam.do("stop", "stop")["rc"] == 0
    assert [link.wait_login().sub.channel_id for link in gw.login_order] == [0, 1, 1]
    # The main link breaks and logs in again: still channel 0.
    main.abort()
    cam.wait_online(times=2, timeout=30)
    again = gw.wait_login(count=4)
    assert again.logins[0].sub.channel_id == 0


def test_playback_commands_reach_the_host(env):
    pf, gw, cam, main = env
    main.send_app_cmd(gateway_mod.command_text(
        gp.PLAYBACK_REQUEST, gp.START_SUB_REQUEST, gp.start_params(1546272000, 1546275600, speed=4)))
    main.send_app_cmd(gateway_mod.command_text(
        gp.PLAYBACK_REQUEST, gp.CONTROL_SUB_REQUEST, gp.control_params(2, speed=4, drag_s=1546273000)))
    # Out of the table: refused, the host is not called.
    main.send_app_cmd(gateway_mod.command_text(
        gp.PLAYBACK_REQUEST, gp.START_SUB_REQUEST, gp.start_params(1, 2, speed=9)))
    mark = main.mark()
    main.send_app_cmd(gateway_mod.command_text(
        gp.PLAYBACK_REQUEST, gp.START_SUB_REQUEST, gp.start_params(1, 2, speed=0)))
    cam.wait(lambda: len(cam.events("playback_request")) >= 2, 10, "two playback requests")
    req = [{k: e[k] for k in ("flag", "speed", "start", "end")} for e in cam.events("playback_request")]
    assert req == [{"flag": 1, "speed": 3, "start": 1546272000000000, "end": 1546275600000000},
                   {"flag": 1, "speed": 0, "start": 1000000, "end": 2000000}]
    [ctl] = cam.events("playback_control")
    assert (ctl["flag"], ctl["control"], ctl["speed"], ctl["drag"]) == (1, 2, 4, 1546273000000000)
    assert "playSpeed 9 out of range 0 to 7" in cam.log()
    # No answer of the library's own.
    assert [m for m in main.messages("DevAppCmd", since=mark)] == []


@pytest.mark.parametrize("failure", ["unreachable", "login_refused"])
def test_setup_retries_six_times_then_fails(env, failure):
    pf, gw, cam, main = env
    pf.clear()
    logins_before = len(gw.login_order)
    if failure == "unreachable":
        # The first try goes to the address the camera holds, whose link now
        # fails its handshake; the platform names a closed port for the rest.
        gw.set_fault("wrong_ca")
        pf.set_gateway("127.0.0.1", closed_port())
    else:
        gw.set_fault("refuse_login")
    setup = cam.do("setup", "setup", timeout=120)
    assert setup["rc"] == -1
    assert len(pf.requests("addr")) == RETRIES
    log = cam.log()
    assert log.count("playback setup ssl connect err") == 1
    if failure == "unreachable":
        assert gw.handshake_failures == 1
        assert log.count("mbedtls_net_connect [127.0.0.1") == RETRIES
    else:
        assert len(gw.login_order) - logins_before == RETRIES + 1
        assert all(link.logins[0].sub.channel_id == 1 for link in gw.login_order[logins_before:])
    # The main session never noticed.
    assert main.online and cam.access_changes() == [1]
    assert cam.do("push 1 0 40", "push")["first_error"] == 0


def test_a_link_failing_mid_recording_fails_the_push_not_the_session(env):
    pf, gw, cam, main = env
    assert cam.do("setup", "setup")["rc"] == 0
    pb = gw.wait_links(2)[-1]
    assert cam.do("push 10 0 40", "push")["sent"] == 10
    pb.abort()
    pb.wait_closed()
    push = cam.do("push %d 400 40" % CLIP_FRAMES, "push")
    assert push["first_error"] >= 0 and push["rc"] != 0
    assert cam.do("stop", "stop")["rc"] == 0
    live = live_frames(gw, main)
    gw.media.wait_for(lambda: live_frames(gw, main) >= live + 10, 20, "live video after the failure")
    assert main.online and cam.access_changes() == [1] and len(gw.login_order) == 2


def test_stop_while_another_thread_pushes(env):
    pf, gw, cam, main = env
    for _ in range(3):
        assert cam.do("setup", "setup")["rc"] == 0
        race = cam.do("race 300", "race")
        assert race["rc"] == 0 and race["sent"] > 0
    assert all(link.wait_closed() for link in gw.login_order[1:])
    assert main.online and cam.access_changes() == [1]
