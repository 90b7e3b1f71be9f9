"""The features of the example camera together across link resets: live
video and audio, cloud recording from a storage plan, a motion event with
its picture and clip, and platform commands, all going on while the gateway
resets the link several times. After each reset the camera logs in again,
live video resumes on the new link, cloud recording starts again, and the
commands sent on the new link are answered; at the end the camera stops on
SIGTERM with exit code 0 and without a sanitizer report."""

import json
import os
import signal
import subprocess
import time

import pytest

from camera import ExampleCamera
from conftest import REPO, load_sim, sim_cloud

settings_mod = load_sim("platform_settings")
gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")
gm = gateway_mod.gateway_media

CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
AUDIO = os.path.join(REPO, "tests", "data", "tone-8k.alaw")
DEV_ID = "ZV0INTERPLAY1"
GOP = 25
RESETS = 3
# The example camera's lines once it is done with a clip: handed over (whole
# or with frames lost while offline), or not sent.
FIRST_CLIP_DONE = ("frames ended", "clip NOT sent", "but no clip")
# Every wait is for a condition; the bound only keeps a broken build from
# hanging. ThreadSanitizer slows the camera several times over.
WAIT = 90 if "thread" in os.environ.get("ZARVO_SANITIZE", "") else 40


@pytest.fixture
def env(ca, tmp_path, clip_dir):
    settings = settings_mod.CameraSettings()
    settings.storage_plan(settings_mod.periods_around(1, 60), video_time=10)
    with sim_cloud(ca, 5, platform_options={"settings": settings}) as (pf, gw):
        cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID,
                            ["--clip", CLIP, "--audio", AUDIO, "--clip-dir", clip_dir,
                             "--status-interval", "60", "--buf-len", str(4 * 1024 * 1024),
                             "--frame-cnt", "400"])
        try:
            yield pf, gw, cam
        finally:
            cam.stop()


def media_of(gw, link):
    with gw.media.lock:
        m = gw.media.link_media(link)
        return (m.video(gm.LIVE_VIDEO).frames, m.video(gm.CLOUD_VIDEO).frames,
                m.audio(gm.LIVE_AUDIO).packets, list(m.problems))


def wait_media(gw, link, what, index, count):
    return gw.media.wait_for(lambda: media_of(gw, link)[index] >= count, WAIT,
                             "%s on link %d" % (what, link.number))


def check_commands(cmds, title):
    """Sets the OSD title and reads it back: both commands are answered."""
    sent = cmds.send(1793, 1007, {"title": title, "titleLocation": 1, "titleShowStatus": 1,
                                  "timeShowStatus": 1})
    answer = cmds.wait_answer(sent, timeout=WAIT)
    assert answer["msgContent"]["result"] == 0, answer
    sent = cmds.send(1792, 1007)
    answer = cmds.wait_answer(sent, timeout=WAIT)
    assert title in answer.text, answer
    sent = cmds.send(1792, 85)
    cmds.wait_answer(sent, timeout=WAIT)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                          "-of", "json", str(path)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    s = json.loads(out.stdout)["streams"][0]
    return s["codec_name"], s["width"], s["height"], int(s["nb_read_frames"])


def first_live_unit(gw, link):
    with gw.media.lock:
        units = gw.media.link_media(link).video(gm.LIVE_VIDEO).units
        return units[0].type if units else None


def wait_log(cam, texts):
    """Waits for a line of the camera's with one of texts."""
    deadline = time.monotonic() + WAIT
    while not any(t in cam.log() for t in texts):
        assert cam.proc.poll() is None and time.monotonic() < deadline, (
            "none of %r in the camera's log\n%s" % (texts, cam.log()[-4000:]))
        time.sleep(0.1)


def motion_event(gw, cam):
    """Raises a motion event; the event as the gateway got it (with the
    snapshot, before the clip is recorded)."""
    ev = gw.events
    count = len(ev.events)
    cam.proc.send_signal(signal.SIGUSR1)
    event = gw.wait_for(lambda: ev.events[count:], WAIT, "the motion event")[0]
    assert (event.alarm_type, event.is_record) == (1001, 1) and event.picture[:2] == b"\xff\xd8"
    return event


def test_features_survive_link_resets(env):
    pf, gw, cam = env
    ev = gw.events
    links = []
    for n in range(RESETS + 1):
        link = gw.wait_login(timeout=WAIT, count=n + 1)
        links.append(link)
        cmds = commands_mod.Commands(link)
        # Live view is off on a new link until the platform asks again.
        cmds.send(1815, -1, {"value": 1})
        wait_media(gw, link, "live video", 0, 2 * GOP)
        wait_media(gw, link, "live audio", 2, GOP)
        # The plan is fetched anew at each login and recording starts again.
        wait_media(gw, link, "cloud video", 1, GOP)
        check_commands(cmds, "interplay %d" % n)
        if n == 0:
            # Its clip is recorded while the resets below go on.
            motion_event(gw, cam)
        if n < RESETS:
            link.abort()
    # On the last link, once the camera is done with the first clip (frames
    # fed while offline are lost from it), an event whose clip arrives whole
    # and decodes.
    wait_log(cam, FIRST_CLIP_DONE)
    event = motion_event(gw, cam)
    clip = gw.wait_for(lambda: [c for c in ev.clips() if c.time_ms == event.time_ms], WAIT + 20,
                       "the clip of the last motion event")[0]
    assert ffprobe(clip.path) == ("h264", 1280, 720, 250)
    pf.wait_requests(2, "alarm", WAIT)
    # Live video starts at a key frame (SPS or IDR) on every link, and no
    # link carried a broken packet or frame.
    assert all(first_live_unit(gw, link) in (7, 5) for link in links), [
        first_live_unit(gw, link) for link in links]
    for link in links:
        assert media_of(gw, link)[3] == [], link
    assert gw.stats()["bad_frames"] == 0 and ev.problems == []

    cam.stop()
    assert cam.proc.returncode == 0, cam.log()[-4000:]
