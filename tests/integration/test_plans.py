"""Settings exchange and cloud plans end to end: the example camera (the one
the demo runs: it plays the H.264 test clip through the live and cloud
feeders and takes snapshots from a JPEG file) against the simulated cloud.

After login the camera reports its settings, its version, then fetches its
settings, in that order; a storage plan covering the present minute gives
cloud video from a key frame within one check period, contiguous; the end of
the plan gives exactly one section mark and no more cloud video; a capture
plan gives a cloud picture every interval; and the two plan commands answer,
except with "resolution" 3."""

import os
import time

import pytest

from camera import ExampleCamera
from conftest import REPO, load_sim

platform_mod = load_sim("platform")
settings_mod = load_sim("platform_settings")
gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")
gm = gateway_mod.gateway_media

CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
DEV_ID = "ZV00PLANS0001"
CHECK_SECS = 5
GOP_SECS = 1.0          # the clip has a key frame every 25 frames at 25 fps
SLACK = 3.0             # scheduling on a loaded machine
INTERVAL = 2            # capture interval of the tests, seconds


@pytest.fixture
def env(ca, tmp_path):
    settings = settings_mod.CameraSettings()
    now = settings_mod.periods_around(1, 60)
    settings.storage_plan(now, video_time=10)
    settings.capture_plan(now, interval=INTERVAL)
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=5).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type, settings=settings).start()
    cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID, ["--clip", CLIP, "--verbose"])
    try:
        pf.wait_requests(1, kind="get_settings", timeout=30)
        link = gw.wait_links(1, timeout=10)[-1]
        yield pf, gw, link, cam
    finally:
        cam.stop()
        pf.stop()
        gw.stop()


def clip_units():
    with open(CLIP, "rb") as f:
        return gm.split_annexb(f.read())


def cloud_video(gw, link):
    with gw.media.lock:
        return list(gw.media.link_media(link).video(gm.CLOUD_VIDEO).units)


def sections(gw, link):
    with gw.media.lock:
        return list(gw.media.link_media(link).sections)


def test_report_then_fetch_after_login_member_for_member(env):
    pf, gw, link, cam = env
    kinds = [r.kind for r in pf.requests()]
    after_login = kinds[kinds.index("addr") + 1:]
    assert after_login[:3] == ["set_settings", "version", "get_settings"], kinds
    report, = pf.requests("set_settings")
    fetch, = pf.requests("get_settings")
    assert report.signature_ok and fetch.signature_ok
    assert settings_mod.report_problems(report.json) == []
    token = pf.device(DEV_ID)[0]
    assert list(report.json.items())[:4] == [
        ("msgType", "MSG_P_THD_SET_CAMERA_SETTINGS_REQ"), ("deviceMacAddress", DEV_ID),
        ("deviceId", DEV_ID), ("deviceToken", token)]
    # The example camera's network is of connection type 1.
    assert list(report.json["camParam"].items()) == [
        ("connectionType", "3"), ("status", "Off"), ("wifiSSID", ""), ("sdcardStatus", 1),
        ("bodyDetectionStatus", ""), ("bodyDetectionSensitivity", 0), ("autoAlarmDuring", 0)]
    # The first report goes before any fetch: nothing is known yet.
    assert list(fetch.json.items()) == [
        ("msgType", "MSG_P_THD_GET_CAMERA_SETTINGS_REQ"), ("deviceMacAddress", DEV_ID),
        ("deviceId", DEV_ID), ("deviceToken", token)]
    assert report.time < fetch.time


def test_plan_records_from_a_key_frame_until_its_end_marks_the_section(env):
    pf, gw, link, cam = env
    fetched = pf.requests("get_settings")[0].time
    units = gw.media.wait_for(lambda: cloud_video(gw, link), CHECK_SECS + GOP_SECS + SLACK + 5,
                              "cloud video")
    first_arrival = time.monotonic()
    assert first_arrival - fetched <= CHECK_SECS + GOP_SECS + SLACK, first_arrival - fetched
    assert units[0].type in (7, 5), "cloud video starts with a key frame: %r" % units[:3]

    # A few seconds of recording, then a plan that no longer covers now.
    gw.media.wait_for(lambda: len(cloud_video(gw, link)) > 200, 20, "several seconds of cloud video")
    assert sections(gw, link) == []
    cmds = commands_mod.Commands(link)
    elsewhere = [((settings_mod.weekday(settings_mod.local_now()) + 3) % 7, "0:00", "23:59")]
    sent = cmds.send(1793, 1009, {
        "valueListNum": 1, "cloudStorageSwitch": 1, "resolution": 1, "bitRate": 1024, "videoTime": 10,
        "valueList": settings_mod.grouped(elsewhere, [0])})
    answer = cmds.wait_answer(sent)
    assert answer["msgContent"]["result"] == 0
    ended = gw.media.wait_for(lambda: sections(gw, link), CHECK_SECS + GOP_SECS + SLACK + 5,
                              "the section mark")
    at_mark = len(cloud_video(gw, link))
    assert ended == [(at_mark, gw.media.link_media(link).video(gm.CLOUD_VIDEO).frames)]
    time.sleep(CHECK_SECS + 2)   # two more checks outside the plan
    assert sections(gw, link) == ended, "exactly one section mark"
    assert len(cloud_video(gw, link)) == at_mark, "no cloud video after the mark"

    # Contiguous: the cloud video is a run of the looped clip from a key frame.
    clip = clip_units()
    got = [u.data for u in cloud_video(gw, link)]
    def looped(start):
        return [clip[(start + i) % len(clip)] for i in range(len(got))]
    assert any(got == looped(i) for i, u in enumerate(clip) if u == got[0]), len(got)
    with gw.media.lock:
        assert gw.media.link_media(link).problems == []

    # The gateway's recorder kept the section as a file that decodes whole.
    section, = gw.cloud.sections(link)
    assert section.starts_with_key_frame and section.units == at_mark
    assert gw.cloud.current(link) == [] and gw.cloud.empty_marks == 0
    probed = gm.probe(section.path, "h264")
    assert (probed["codec"], probed["frames"]) == ("h264", section.frames)


def test_capture_plan_sends_a_picture_every_interval(env):
    pf, gw, link, cam = env
    caps = gw.wait_for(lambda: len(gw.events.captures) >= 5 and gw.events.captures,
                              CHECK_SECS + 5 * INTERVAL + SLACK + 10, "five capture pictures")
    times = [c.time_ms / 1000.0 for c in caps[:5]]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert all(INTERVAL - 1.2 <= g <= INTERVAL + 1.2 for g in gaps), gaps
    for c in caps[:5]:
        assert c.read()[:2] == b"\xff\xd8"
    assert gw.events.problems == []


def test_plan_commands_answer_except_resolution_3(env):
    pf, gw, link, cam = env
    cmds = commands_mod.Commands(link)
    storage = {"valueListNum": 1, "cloudStorageSwitch": 1, "bitRate": 800, "videoTime": 10,
               "valueList": settings_mod.grouped([(1, "8:00", "9:00")], [0])}
    capture = {"valueListNum": 1, "captureSwitch": 1, "interval": 30,
               "valueList": settings_mod.grouped([(1, "8:00", "9:00")])}
    for sub, params in ((1009, storage), (1010, capture)):
        answers = cmds.roundtrip(1793, sub, dict(params, resolution=3))
        assert [a for a in answers if a.is_generic()] == [], (sub, answers)
        answers = cmds.roundtrip(1793, sub, dict(params, resolution=0))
        generic = [a for a in answers if a.is_generic()]
        assert len(generic) == 1, answers
        assert list(generic[0]["msgContent"].items()) == [("result", 0), ("subResponse", sub),
                                                          ("response", 1793)]
    assert "zarvo_resolution_to_protocol err" in cam.log()
    assert "cloud recording takes the sub stream" in cam.log()
