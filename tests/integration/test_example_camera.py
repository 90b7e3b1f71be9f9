"""The example camera's media input against the simulated cloud: what it
reads from its --clip and --audio files reaches the gateway as it is in the
files, whatever their size."""

import contextlib
import os
import subprocess
import time

import pytest

from conftest import REPO, load_sim

platform_mod = load_sim("platform")
gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")
testca = load_sim("testca")
gm = gateway_mod.gateway_media

CLIP = os.path.join(REPO, "tests", "data", "h264-720p25.h264")
DEV_ID = "ZV0EXAMPLE001"
# G.711 at 8000 samples/s: bytes of one 25 fps frame's audio.
FRAME_AUDIO = 8000 // 25


def camera_program():
    d = os.environ.get("ZARVO_BINARY_DIR")
    path = os.path.join(d, "examples", "zarvo_camera") if d else ""
    if not os.access(path, os.X_OK):
        pytest.skip("example camera not built (set ZARVO_BINARY_DIR)")
    return path


@pytest.fixture(scope="module")
def ca():
    with testca.TestCA() as c:
        yield c


@contextlib.contextmanager
def run_camera(tmp_path, ca, extra):
    """Starts gateway, platform and the camera with the clip and extra; yields
    (gateway, link, log text function) once live view is switched on."""
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=5).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
    log_path = tmp_path / "camera.log"
    log = open(log_path, "w")
    env_vars = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
    proc = subprocess.Popen(
        [camera_program(), "--platform", pf.url, "--access-key", pf.access_key,
         "--access-secret", pf.access_secret, "--ca-file", ca.ca_file,
         "--state-file", str(tmp_path / "state.txt"), "--dev-id", DEV_ID, "--console", "off",
         "--clip", CLIP, "--status-interval", "60"] + list(extra),
        stdout=log, stderr=subprocess.STDOUT, env=env_vars)
    try:
        gw.wait_login(timeout=30)
        link = gw.wait_links(1)[-1]
        commands_mod.Commands(link).send(1815, -1, {"value": 1})
        yield gw, link, lambda: log_path.read_text(errors="replace")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        pf.stop()
        gw.stop()
        text = log_path.read_text(errors="replace")
        assert "Sanitizer" not in text and "runtime error:" not in text, text[-4000:]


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
