"""The example camera's media input against the simulated cloud: what it
reads from its --clip and --audio files reaches the gateway as it is in the
files, whatever their size."""

import contextlib
import os
import time

import pytest

from camera import ExampleCamera
from conftest import REPO, load_sim

platform_mod = load_sim("platform")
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
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=5).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
    cam = ExampleCamera(tmp_path, pf, ca.ca_file, DEV_ID, ["--clip", CLIP, "--status-interval", "60"] + list(extra))
    try:
        gw.wait_login(timeout=30)
        link = gw.wait_links(1)[-1]
        commands_mod.Commands(link).send(1815, -1, {"value": 1})
        yield gw, link, cam.log
    finally:
        try:
            cam.stop()
        finally:
            pf.stop()
            gw.stop()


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
