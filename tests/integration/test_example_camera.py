"""The example camera's media input against the simulated cloud: what it
reads from its --clip and --audio files reaches the gateway as it is in the
files, whatever their size; and its motion events when the camera is
offline."""

import contextlib
import json
import os
import re
import signal
import subprocess
import tempfile
import time

import pytest

from camera import ExampleCamera
from conftest import REPO, load_sim, sim_cloud

gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")
gm = gateway_mod.gateway_media

CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
DEV_ID = "ZV0EXAMPLE001"
# G.711 at 8000 samples/s: bytes of one 25 fps frame's audio.
FRAME_AUDIO = 8000 // 25


@contextlib.contextmanager
def run_camera(tmp_path, ca, extra):
    """Starts gateway, platform and the camera with the clip and extra; yields
    (gateway, link, log text function) once live view is switched on."""
    with sim_cloud(ca, 5) as (pf, gw):
        cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID, ["--clip", CLIP, "--status-interval", "60"] + list(extra))
        try:
            gw.wait_login(timeout=30)
            link = gw.wait_links(1)[-1]
            commands_mod.Commands(link).send(1815, -1, {"value": 1})
            yield gw, link, cam.log
        finally:
            cam.stop()


def live_audio(gw, link):
    with gw.media.lock:
        return gw.media.link_media(link).audio(gm.LIVE_AUDIO).audio()


@pytest.mark.parametrize("size", [
    FRAME_AUDIO // 3,           # shorter than one frame of audio
    FRAME_AUDIO * 4,            # whole frames
])
def test_live_audio_is_the_file_looped(tmp_path, ca, size):
    samples = bytes((i * 37 + 11) & 0xFF for i in range(size))
    audio = tmp_path / "audio.alaw"
    audio.write_bytes(samples)
    with run_camera(tmp_path, ca, ["--audio", str(audio)]) as (gw, link, log):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and len(live_audio(gw, link)) < 4 * FRAME_AUDIO:
            time.sleep(0.1)
        got = live_audio(gw, link)
        assert len(got) >= 4 * FRAME_AUDIO, log()[-4000:]
        # Every byte received is a byte of the file, in its looped order.
        looped = samples * (len(got) // size + 2)
        assert got in looped


# ---- motion events while the camera is offline ------------------------------

CLIP_ENDED = re.compile(r"motion event: clip of (\d+) frames ended")


def wait_log(cam, text, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        log = cam.log()
        if (text.search(log) if hasattr(text, "search") else text in log):
            return log
        assert cam.proc.poll() is None, "camera exited waiting for %s\n%s" % (what, log[-4000:])
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s\n%s" % (what, cam.log()[-4000:]))


@contextlib.contextmanager
def event_camera(tmp_path, ca, faults=()):
    """Gateway (with faults), platform and the camera with the clip and a
    clip directory; yields (gateway, camera)."""
    # The library takes a short clip directory only.
    with sim_cloud(ca, 5, faults=faults) as (pf, gw), \
            tempfile.TemporaryDirectory(prefix="zvclip-") as clip_dir:
        cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID,
                            ["--clip", CLIP, "--clip-dir", clip_dir, "--status-interval", "60"])
        try:
            yield gw, cam
        finally:
            cam.stop()


def test_event_raised_offline_is_reported_not_sent(tmp_path, ca):
    """The library refuses a clip's start while the camera is offline: the
    camera says the event was not sent."""
    with event_camera(tmp_path, ca, faults=["refuse_login"]) as (gw, cam):
        wait_log(cam, "streaming ", 30, "the encoder")
        cam.proc.send_signal(signal.SIGUSR1)
        log = wait_log(cam, "motion event NOT sent: the camera is offline", 30, "the refused event")
        assert "motion event: alarm pushed" not in log and "the library uploads it" not in log
        assert gw.events.events == [] and gw.events.clips() == []


def test_clip_ended_offline_is_kept_and_sent_once_back_online(tmp_path, ca):
    """The camera goes offline in the middle of a clip, so the library
    refuses its end: the camera reports the clip as not sent, keeps it, and
    ends it once it is back online; the clip then reaches the gateway and
    decodes, with the frames the camera reported."""
    with event_camera(tmp_path, ca) as (gw, cam):
        gw.wait_login(timeout=30)
        link = gw.wait_links(1)[-1]
        cam.proc.send_signal(signal.SIGUSR1)
        wait_log(cam, "recording a 10-second clip", 30, "the clip started")
        # Offline long before the 10 seconds of the clip are over: a closed
        # link is seen at once, and the gateway refuses to log it in again.
        gw.set_fault("refuse_login")
        link.close()
        log = wait_log(cam, "clip of", 60, "the end of the clip")
        assert "NOT sent: the camera is offline; it is kept" in log, log[-4000:]
        assert not CLIP_ENDED.search(log), log[-4000:]
        assert gw.events.clips() == []

        gw.set_fault("refuse_login", False)
        log = wait_log(cam, CLIP_ENDED, 90, "the clip ended once back online")
        frames = int(CLIP_ENDED.search(log).group(1))
        gw.wait_for(lambda: gw.events.clips(), 60, "the rebuilt clip")
        clip = gw.events.clips()[0]
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=nb_read_frames", "-of", "json", clip.path],
                             capture_output=True, text=True, timeout=60)
        assert out.returncode == 0 and out.stderr == "", out.stderr
        assert int(json.loads(out.stdout)["streams"][0]["nb_read_frames"]) == frames
        assert len(gw.events.clips()) == 1 and gw.events.problems == []
