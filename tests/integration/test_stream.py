"""Video and audio through the library to the simulated gateway: a test host
plays the clips of tests/data/ as a camera encoder through the live feeders;
the gateway's media tracker rebuilds the Annex-B stream from the RTP packets
and ffprobe reads it back. A link failure in the middle of a stream must
flush what was buffered, and streaming must resume at a key frame once live
view is switched on again on the new link."""

import os
import time

import pytest

import camera
from conftest import REPO, load_sim, sim_cloud

gateway_mod = load_sim("gateway")
gm = gateway_mod.gateway_media

HOST = "test_host_stream"
DATA = os.path.join(REPO, "tests", "data")
CLIPS = {"h264": os.path.join(DATA, "h264-720p25.h264"),
         "h265": os.path.join(DATA, "h265-720p25.h265")}
AUDIO = os.path.join(DATA, "tone-8k.alaw")
CLIP_FRAMES = 75
GOP = 25
FPS = 25
AUDIO_BYTES = 8000 // FPS     # one A-law frame per video frame
# Stream buffers of several seconds of the clips: a loaded test machine must
# not make the library drop frames, which it does rather than block.
BUF_LEN = 4 * 1024 * 1024
FRAME_CNT = 400
# Ping period asked at login. The first ping to reach the gateway shows that
# the sender has left its park loop, whose flush would drop frames fed earlier.
SPAN = 1


class Camera(camera.Camera):
    """The test host running the library and playing a clip."""

    def __init__(self, tmp_path, platform, ca_file, clip, extra=()):
        super().__init__(tmp_path, HOST, platform, ca_file, "ZV00STREAM01", "ZC-200",
                         "ZC200_V1.0.0_20261218", retry=1,
                         extra=["--clip", clip, "--audio", AUDIO, "--buf-len", str(BUF_LEN),
                                "--frame-cnt", str(FRAME_CNT)] + list(extra))

    def live_on(self):
        """Switches live view on; returns the access units fed before it."""
        count = len(self.events("live"))
        self.send("live 1")
        return self.wait(lambda: self.events("live")[count:], 5, "the live command")[0]["fed"]

    def drops(self):
        """The library's log lines about dropped media."""
        return [line for line in self.log().splitlines()
                if "drop" in line and "beacuse of not find idr" not in line]

    def wait_done(self, timeout):
        return self.wait(lambda: self.events("stream_done"), timeout, "the end of the stream")[0]


@pytest.fixture
def cloud(ca):
    with sim_cloud(ca, SPAN) as c:
        yield c


@pytest.fixture
def camera_factory(tmp_path, ca):
    cams = []

    def make(platform, clip, **kw):
        cam = Camera(tmp_path, platform, ca.ca_file, clip, **kw)
        cams.append(cam)
        return cam
    yield make
    for cam in cams:
        rc = cam.stop()
        log = cam.log_file.read_text(errors="replace")
        assert rc == 0 and "Sanitizer" not in log and "runtime error" not in log, log[-4000:]


def wait_sending(link):
    link.wait_for(lambda: link.pings >= 1, SPAN * 3 + 5, "the first ping")


def clip_units(codec):
    with open(CLIPS[codec], "rb") as f:
        return gm.split_annexb(f.read())


def clip_aus(codec):
    return gm.access_units(codec, clip_units(codec))


def tone():
    with open(AUDIO, "rb") as f:
        return f.read()


def looped_units(aus, first_au, n_units):
    """The first n_units NAL units of the looped clip from access unit first_au on."""
    out = []
    au = first_au
    while len(out) < n_units:
        out.extend(aus[au % len(aus)])
        au += 1
    return out[:n_units]


def probe(tmp_path, codec, data):
    path = tmp_path / ("received." + codec)
    path.write_bytes(data)
    return gm.probe(path, codec)


@pytest.mark.parametrize("codec", ["h264", "h265"])
def test_clip_arrives_byte_for_byte_and_decodes(cloud, camera_factory, tmp_path, codec):
    pf, gw = cloud
    cam = camera_factory(pf, CLIPS[codec])
    cam.wait_online()
    wait_sending(gw.links[-1])
    assert cam.live_on() == 0
    cam.send("stream")
    done = cam.wait_done(CLIP_FRAMES / FPS + 10)
    assert done["aus"] == CLIP_FRAMES and all(e["rc"] == 0 for e in cam.events("frame"))
    link = gw.links[-1]
    tracker = gw.media
    tracker.wait_for(lambda: tracker.link_media(link).video().frames >= CLIP_FRAMES and
                     tracker.link_media(link).audio().packets >= done["audio"],
                     10, "the whole clip at the gateway")
    media = tracker.link_media(link)
    video = media.video(gm.LIVE_VIDEO)
    assert media.problems == []
    assert video.codec == codec           # the login's video type
    # The first frame is an IDR frame, so every NAL unit of the clip counts.
    assert video.nal_units == clip_units(codec)
    assert video.pending_fragments == 0
    assert len(video.fragmented()) == sum(1 for u in clip_units(codec) if len(u) > 8192) > 0
    assert probe(tmp_path, codec, video.annexb()) == {
        "codec": "h264" if codec == "h264" else "hevc", "width": 1280, "height": 720,
        "frames": CLIP_FRAMES}
    # Audio flows from the first key frame on, one packet per video frame.
    audio = media.audio(gm.LIVE_AUDIO)
    assert done["audio"] == CLIP_FRAMES and done["audio_refused"] == 0
    assert audio.audio() == tone()[:CLIP_FRAMES * AUDIO_BYTES]
    assert {p[0] for p in audio.payloads} == {8}
    assert audio.seq_gaps == [] and media.video(gm.CLOUD_VIDEO).packets == 0


def test_parameter_sets_fed_apart_wait_for_the_first_idr_frame(cloud, camera_factory, tmp_path):
    """SPS and PPS in a frame of their own (frame_type 7) are dropped while the
    buffer waits for an IDR frame; everything from the first IDR frame on
    arrives."""
    pf, gw = cloud
    cam = camera_factory(pf, CLIPS["h264"], extra=["--framing", "split", "--speed", "4"])
    cam.wait_online()
    wait_sending(gw.links[-1])
    cam.live_on()
    cam.send("stream")
    done = cam.wait_done(CLIP_FRAMES / FPS + 10)
    frames = cam.events("frame")
    assert [f["type"] for f in frames[:3]] == [7, 5, 1]
    link = gw.links[-1]
    units = clip_units("h264")
    first_idr = next(i for i, u in enumerate(units) if gm.is_idr_unit("h264", u))
    tracker = gw.media
    tracker.wait_for(lambda: len(tracker.link_media(link).video().units) >=
                     len(units) - first_idr, 10, "the clip from its first IDR frame")
    media = tracker.link_media(link)
    assert media.problems == []
    assert media.video().nal_units == units[first_idr:]
    assert done["aus"] == CLIP_FRAMES
    got = probe(tmp_path, "h264", media.video().annexb())
    assert (got["codec"], got["width"], got["height"]) == ("h264", 1280, 720)
    # ffprobe finds the parameter sets at the second key frame and decodes
    # the first GOP with them (they do not change within the clip).
    assert got["frames"] == CLIP_FRAMES


def test_link_failure_flushes_and_resumes_at_the_next_key_frame(cloud, camera_factory):
    pf, gw = cloud
    codec = "h264"
    aus = clip_aus(codec)
    loops = 12
    cam = camera_factory(pf, CLIPS[codec], extra=["--loops", str(loops), "--speed", "2"])
    cam.wait_online()
    wait_sending(gw.links[-1])
    cam.live_on()
    cam.send("stream")
    link1 = gw.links[-1]
    tracker = gw.media
    tracker.wait_for(lambda: tracker.link_media(link1).video().frames >= 2 * GOP, 20,
                     "two GOPs on the first link")
    # The gateway stops reading: frames pile up in the library's buffer (and
    # are dropped there when it is full) until the link breaks.
    link1.set_fault("stop_reading")
    fed = len(cam.events("frame"))
    cam.wait(lambda: len(cam.events("frame")) >= fed + 2 * GOP, 20, "two more GOPs fed")
    link1.abort()
    cam.wait_online(times=2, timeout=30)
    link2 = gw.links[-1]
    assert link2 is not link1
    wait_sending(link2)
    fed_before_live = cam.live_on()
    tracker.wait_for(lambda: tracker.link_media(link2).video().frames >= GOP + 5, 30,
                     "a GOP on the second link")
    cam.send("stop")
    cam.wait_done(10)

    m1, m2 = tracker.link_media(link1), tracker.link_media(link2)
    assert m1.problems == [] and m2.problems == []
    # Link 1: the stream from the first frame on, possibly cut short inside a
    # NAL unit when the link broke.
    got1 = m1.video().nal_units
    assert len(got1) > 0 and got1 == looped_units(aus, 0, len(got1))
    # Link 2: nothing buffered before the failure; the first unit of the first
    # key frame fed once live view was on again, then every unit after it.
    first_key = ((fed_before_live + GOP - 1) // GOP) * GOP
    got2 = m2.video().nal_units
    starts = [first_key, first_key + GOP]   # the live command may just miss a key frame
    assert any(got2 == looped_units(aus, k, len(got2)) for k in starts), (
        "link 2 does not start at a key frame fed after live view came on (fed %d)"
        % fed_before_live)
    assert m2.video().frames >= GOP + 5


def test_cloud_recording_streams_until_switched_off_then_marks_the_section(cloud, camera_factory):
    pf, gw = cloud
    # No stored settings: no cloud plan takes over the switch this test drives.
    pf.set_answer("get_settings", {"errorCode": "0", "msgType": "MSG_P_THD_GET_CAMERA_SETTINGS_RSP"})
    aus = clip_aus("h264")
    cam = camera_factory(pf, CLIPS["h264"], extra=["--cloud", "1", "--loops", "2"])
    cam.wait_online()
    link = gw.links[-1]
    wait_sending(link)
    cam.send("cloud 1 10 0")
    cam.live_on()   # cloud audio follows the live audio gate
    cam.send("stream")
    cam.wait(lambda: len(cam.events("frame")) >= 2 * GOP + 10, 20, "two GOPs and more fed")
    cam.send("cloud 0 10 0")
    fed = cam.wait(lambda: cam.events("cloud 0 10 0"), 5, "the cloud command")[0]
    cam.wait_done(20)
    tracker = gw.media
    live_units = looped_units(aus, 0, 2 * len(clip_units("h264")))
    tracker.wait_for(lambda: tracker.link_media(link).sections and
                     len(tracker.link_media(link).video().units) >= len(live_units),
                     20, "a section mark and the whole live stream")
    media = tracker.link_media(link)
    assert media.problems == []
    got = media.video(gm.CLOUD_VIDEO).nal_units
    # Recording ends at the first key frame after the switch: one of the key
    # frames after the frames fed by then.
    stop_frames = [f["au"] for f in cam.events("frame") if f["key"] and f["t"] > fed["t"]][:2]
    assert any(got == looped_units(aus, 0, sum(len(aus[a % len(aus)]) for a in range(k)))
               for k in stop_frames), (len(got), stop_frames)
    assert media.sections == [(len(got), media.video(gm.CLOUD_VIDEO).frames)]
    assert media.audio(gm.CLOUD_AUDIO).packets > 0
    # Live view went on all along.
    assert media.video(gm.LIVE_VIDEO).nal_units == live_units, cam.drops()


def test_host_section_marks_while_streaming_across_link_kills(cloud, camera_factory):
    # A host thread marks sections while the feeder streams live and cloud
    # video over TLS: the marks go through the cloud buffer, so only the
    # sender writes on the link and every link's framing stays whole.
    pf, gw = cloud
    cam = camera_factory(pf, CLIPS["h264"], extra=["--cloud", "1", "--loops", "50"])
    cam.wait_online()
    wait_sending(gw.links[-1])
    cam.send("cloud 1 10 0")
    cam.live_on()
    cam.send("stream")
    cam.send("marks 20")
    tracker = gw.media
    links = []
    for n in range(1, 4):
        link = gw.links[-1]
        links.append(link)
        tracker.wait_for(lambda: len(tracker.link_media(link).sections) >= 5 and
                         tracker.link_media(link).video(gm.CLOUD_VIDEO).frames >= GOP, 20,
                         "marks and cloud video on link %d" % link.number)
        link.abort()
        cam.wait_online(times=n + 1, timeout=30)
        # The settings fetched at each login set the cloud status anew.
        wait_sending(gw.links[-1])
        cam.send("cloud 1 10 0")
    link = gw.links[-1]
    links.append(link)
    cam.live_on()
    tracker.wait_for(lambda: tracker.link_media(link).sections, 20, "marks on the last link")
    cam.send("stop")
    assert gw.stats()["bad_frames"] == 0
    for lk in links:
        assert tracker.link_media(lk).problems == [], lk
