"""Alarm events through the library to the simulated cloud: a test host
raises picture events, video events with clips cut from the H.264 test clip,
and capture pictures. The platform records the alarm pushes; the gateway
decodes the events, rebuilds pictures and clips from their pieces
(sim/gateway_events.py), and ffprobe/ffmpeg read the rebuilt clips."""

import json
import os
import subprocess

import pytest

import camera
from conftest import REPO, load_sim, sim_cloud

gateway_mod = load_sim("gateway")

HOST = "test_host_events"
CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
FPS = 25
EVENT_MS = 1700000000000       # the host's first event time, + 1 s per event
ALARM_TYPES = {0: 0, 1: 1001, 2: 1003, 4: 1031, 8: 1032}
PIECE = 10240


class Camera(camera.Camera):
    def __init__(self, tmp_path, platform, ca_file, clip_dir):
        self.out = tmp_path / "sent"
        self.clip_dir = clip_dir
        self.out.mkdir(exist_ok=True)
        super().__init__(tmp_path, HOST, platform, ca_file, "ZV00EVENT001", "ZC-200",
                         "ZC200_V1.0.0_20261218", retry=1,
                         extra=["--out", str(self.out), "--clip", CLIP, "--clip-dir", str(self.clip_dir)])

    def run(self, line, timeout=60):
        """Sends one command and waits until the host has done it; its result."""
        ev = line.split()[0]
        count = len(self.events(ev))
        self.send(line)
        self.wait(lambda: self.events(line), timeout, line)
        return self.events(ev)[count]


@pytest.fixture
def cloud(ca):
    with sim_cloud(ca, 1) as c:
        yield c


@pytest.fixture
def cam(cloud, tmp_path, ca, clip_dir):
    pf, gw = cloud
    c = Camera(tmp_path, pf, ca.ca_file, clip_dir)
    c.wait_online()
    link = gw.links[-1]
    link.wait_for(lambda: link.pings >= 1, 10, "the first ping")
    yield c
    rc = c.stop()
    log = c.log_file.read_text(errors="replace")
    assert rc == 0 and "Sanitizer" not in log and "runtime error" not in log, log[-4000:]


def alarm_pushes(pf):
    return [(r.json["eventKey"], r.json["detectTime"]) for r in pf.requests("alarm")]


def test_picture_events_reach_platform_and_gateway(cloud, cam):
    """Each picture event is pushed to the platform with its alarm type, sent to
    the gateway with the whole picture, and its pieces rebuild the picture byte
    for byte; a refused host type sends its pieces only."""
    pf, gw = cloud
    ev = gw.events
    cases = [(1, 0), (2, 1), (4, 10239), (8, 10240), (0, 10241), (3, 20480), (1, 25000)]
    for host_type, size in cases:
        files = len(ev.pictures())
        events = len(ev.events)
        pushes = len(pf.requests("alarm"))
        r = cam.run("picture %d %d" % (host_type, size))
        assert r["rc"] == 0
        sent = open(r["path"], "rb").read()
        assert len(sent) == size
        if size:
            gw.wait_for(lambda: len(ev.pictures()) > files, 20, "the picture of %d bytes" % size)
            got = ev.pictures()[files]
            assert got.read() == sent, "picture of %d bytes" % size
            assert got.pieces == -(-size // PIECE) and got.time_ms == r["time_ms"]
        if host_type not in ALARM_TYPES:
            assert "event type not support" in cam.log()
            assert len(pf.requests("alarm")) == pushes and len(ev.events) == events
            continue
        pf.wait_requests(pushes + 1, "alarm", 20)
        assert alarm_pushes(pf)[-1] == (ALARM_TYPES[host_type], r["time_ms"])
        gw.wait_for(lambda: len(ev.events) > events, 20, "the event")
        event = ev.events[events]
        assert event.picture == sent
        assert (event.alarm_type, event.is_picture, event.is_record, event.pic_type) == (
            ALARM_TYPES[host_type], 1, 0, 1)
        assert event.time_ms == r["time_ms"]
    assert ev.problems == [] and gw.media.problems() == []
    assert len(ev.events) == 6 and len(ev.pictures()) == 6
    assert ev.status() == ", alarm events 6, alarm pictures 6"


def test_capture_pictures(cloud, cam):
    pf, gw = cloud
    ev = gw.events
    r = cam.run("capture 30000 1700000000000000")
    assert r["rc"] == 0
    gw.wait_for(lambda: ev.captures, 20, "the capture picture")
    assert open(ev.captures[0].path, "rb").read() == open(r["path"], "rb").read()
    assert ev.captures[0].time_ms == 1700000000000
    # Stamped before the clock was set: not sent.
    assert cam.run("capture 3000 1546271999999999")["rc"] == -1
    assert "IENC time is incorrect" in cam.log()
    assert ev.problems == [] and gw.media.problems() == []


def clip_writer_ready(cam):
    if cam.events("clip_dir")[0]["rc"] != 0:
        pytest.skip("the clip writer is not built")


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,width,height,nb_read_frames,duration",
                          "-of", "json", str(path)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)["streams"][0]


def test_ten_second_clip_is_rebuilt_and_decodes(cloud, cam):
    """250 frames of the test clip (looped) as a video event; lone SPS frames
    (frame_type 7) fed between them are not written. The clip the gateway
    rebuilds decodes without an error, frame for frame, and its file is gone
    from the camera."""
    pf, gw = cloud
    clip_writer_ready(cam)
    ev = gw.events
    r = cam.run("clip 1 250 extra", timeout=120)
    assert set(r["rcs"]) == {0} and r["written"] == 250
    gw.wait_for(lambda: ev.clips(), 60, "the rebuilt clip")
    clip = ev.clips()[0]
    event = gw.wait_for(lambda: ev.events, 10, "the event")[0]
    assert (event.is_picture, event.is_record, event.alarm_type) == (0, 1, 1001)
    assert clip.time_ms == event.time_ms
    info = ffprobe(clip.path)
    assert (info["codec_name"], info["width"], info["height"]) == ("h264", 1280, 720)
    assert int(info["nb_read_frames"]) == 250
    assert abs(float(info["duration"]) - 10.0) < 0.05
    dec = subprocess.run(["ffmpeg", "-v", "error", "-i", clip.path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=60)
    assert dec.returncode == 0 and dec.stdout == "" and dec.stderr == "", dec.stderr
    cam.wait(lambda: not os.listdir(cam.clip_dir), 20, "the sent clip removed")
    assert ev.problems == []


def test_replaced_clip_leaves_nothing_behind(cloud, cam):
    """A new stage 1 in the middle of a clip drops the unfinished one: one clip
    reaches the gateway, and no file or descriptor stays on the camera."""
    pf, gw = cloud
    clip_writer_ready(cam)
    ev = gw.events
    fds = cam.fds()
    r = cam.run("replaced 1 50", timeout=120)
    assert set(r["rcs"]) == {0}
    gw.wait_for(lambda: ev.clips(), 60, "the rebuilt clip")
    cam.wait(lambda: not os.listdir(cam.clip_dir), 20, "the clip directory empty")
    assert len(ev.clips()) == 1 and len(ev.events) == 2
    assert int(ffprobe(ev.clips()[0].path)["nb_read_frames"]) == 50
    assert cam.fds() == fds
    assert ev.problems == []


def test_gateway_collector_checks_the_piece_numbering(tmp_path):
    """The simulated gateway's own rules: pieces out of order drop the file,
    a short piece before the last and a text with members out of order are
    problems; a clean file is rebuilt."""
    ev = gateway_mod.gateway_events.EventCollector(directory=str(tmp_path / "files"))
    Z, pb = gateway_mod.Z, gateway_mod.pb

    class Link:
        number = 1

    def piece(no, total, data, file_type=1, order=("msgTimeStamp", "msgSequence", "msgSession")):
        obj = {order[0]: 5, order[1]: 1, order[2]: 2, "msgCategory": "camera",
               "msgContent": {"requestParams": {"totalPackets": total, "currentPacketNo": no,
                                                "fileType": file_type}}}
        obj = {k: obj[k] for k in list(order) + ["msgCategory", "msgContent"]}
        cmd = pb.DevIpCamCmd(type=9, src_device_id="d", msg=json.dumps(obj), data_size=len(data), data=data)
        msg = Z(message_type=Z.DevIpCamCmd, dev_ipcam_cmd=cmd)
        assert ev.take(Link, gateway_mod.Message(0, "in", msg, msg.SerializeToString()))

    piece(1, 3, b"a" * PIECE)
    piece(3, 3, b"c")                        # piece 2 missing
    assert ev.files == [] and "out of order" in ev.problems[-1]
    piece(1, 2, b"a" * 100)                  # short before the last
    piece(2, 2, b"b")
    assert "carries 100 bytes" in ev.problems[-1] and len(ev.files) == 1
    piece(1, 1, b"x", order=("msgTimeStamp", "msgSession", "msgSequence"))
    assert "members" in ev.problems[-1]
    ev.problems.clear()
    piece(1, 2, b"p" * PIECE, file_type=0)
    piece(1, 1, b"\xff\xd8j")                # a picture between the pieces of a clip
    piece(2, 2, b"q", file_type=0)
    assert ev.problems == []
    assert [f.read() for f in ev.files[-2:]] == [b"\xff\xd8j", b"p" * PIECE + b"q"]
    assert ev.files[-1].path.endswith(".mp4") and ev.counts()["clips"] == 1
