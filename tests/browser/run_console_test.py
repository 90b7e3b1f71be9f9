#!/usr/bin/python3
"""Runs the browser test of the web console: starts the simulated cloud
(sim/cloud.py with its console and live view switched on at every login) and
the example camera against it (debug console off: its UDP port is shared),
then the Playwright script console.test.mjs in Debian's chromium, and stops
both on every way out.

    run_console_test.py --camera PATH --out DIR

The screenshot lands in DIR/console.png, the cloud's and the camera's logs
beside it."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
START_TIMEOUT = 30.0
TEST_TIMEOUT = 240.0


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def first_line(path, proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path) as f:
            line = f.readline()
        if line.endswith("\n"):
            return json.loads(line)
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    raise SystemExit("browser test: the simulated cloud did not start (see %s)" % path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--camera", required=True, help="the example camera program")
    parser.add_argument("--out", required=True, help="directory for the screenshot and logs")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)
    if shutil.which("chromium") is None:
        raise SystemExit("browser test: no chromium on PATH (scripts/install-deps installs it)")
    if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        raise SystemExit("browser test: playwright-core is not installed in %s "
                         "(scripts/install-deps installs it)" % HERE)
    cloud_log = os.path.join(args.out, "cloud.log")
    camera_log = os.path.join(args.out, "camera.log")
    state_file = os.path.join(args.out, "camera-state.txt")
    if os.path.exists(state_file):
        os.remove(state_file)
    # The camera keeps the upgrade directory in a 48-byte field: a short path, not one
    # under the build tree (whose length depends on where the tree is checked out).
    upgrade_dir = tempfile.mkdtemp(prefix="zarvo-browser-upgrade.", dir="/tmp")
    env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
    cloud = camera = None
    try:
        with open(cloud_log, "w") as out, open(os.path.join(args.out, "cloud-simulators.log"),
                                               "w") as err:
            cloud = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(SOURCE, "sim", "cloud.py"),
                 "--access-key", "browser-key", "--access-secret", "browser-secret",
                 "--ping-pong-span", "2", "--status-interval", "1", "--live-on",
                 "--console-port", "0"], stdout=out, stderr=err, env=env)
        info = first_line(cloud_log, cloud, START_TIMEOUT)
        with open(camera_log, "w") as out:
            camera = subprocess.Popen(
                [args.camera, "--platform", info["platform_url"], "--access-key", "browser-key",
                 "--access-secret", "browser-secret", "--ca-file", info["ca_file"],
                 "--state-file", state_file, "--console", "off", "--status-interval", "1",
                 "--upgrade-dir", upgrade_dir,
                 "--clip", os.path.join(SOURCE, "tests", "data", "h264-720p25.h264"),
                 "--audio", os.path.join(SOURCE, "tests", "data", "tone-8k.alaw")],
                stdout=out, stderr=subprocess.STDOUT, env=env)
        screenshot = os.path.join(args.out, "console.png")
        started = time.monotonic()
        rc = subprocess.run(["node", os.path.join(HERE, "console.test.mjs"), info["console_url"],
                             screenshot], cwd=HERE, env=env, timeout=TEST_TIMEOUT).returncode
        print("browser test: %s in %.1f s, screenshot %s" % (
            "passed" if rc == 0 else "FAILED", time.monotonic() - started, screenshot))
        if rc != 0:
            for path in (camera_log, cloud_log):
                with open(path, errors="replace") as f:
                    print("--- last lines of %s\n%s" % (path, "".join(f.readlines()[-15:])))
        return rc
    finally:
        stop(camera)
        stop(cloud)
        shutil.rmtree(upgrade_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
