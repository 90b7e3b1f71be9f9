"""A test host program running the library against the simulated cloud, as
the integration tests drive it: its results file (one JSON event per line),
its log, commands on its standard input, and its threads and descriptors;
and the example camera (examples/camera/) run the same way."""

import glob
import json
import os
import subprocess
import time

import pytest

from conftest import REPO, host_program


class Camera:
    """The test host `program` started with the platform's address and
    credentials, the CA and the device identity, plus extra arguments."""

    def __init__(self, tmp_path, program, platform, ca_file, dev_id, model, firmware,
                 retry=1, extra=()):
        self.events_file = tmp_path / ("events-%d.jsonl" % time.monotonic_ns())
        self.log_file = tmp_path / ("camera-%d.log" % time.monotonic_ns())
        args = [host_program(program), "--results", str(self.events_file),
                "--ca-file", ca_file, "--retry-seconds", str(retry),
                "--platform-addr", platform.url, "--access-key", platform.access_key,
                "--access-secret", platform.access_secret, "--dev-id", dev_id,
                "--model", model, "--firmware", firmware] + list(extra)
        self._log = open(self.log_file, "w")
        env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=self._log,
                                     stderr=subprocess.STDOUT, text=True, env=env)

    def events(self, ev=None):
        if not self.events_file.exists():
            return []
        out = []
        for line in self.events_file.read_text().splitlines():
            try:
                e = json.loads(line)
            except ValueError:
                continue  # a line still being written
            if ev is None or e.get("ev") == ev:
                out.append(e)
        return out

    def log(self):
        if not self._log.closed:
            self._log.flush()
        return self.log_file.read_text(errors="replace")

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("camera exited (%s) waiting for %s\n%s"
                                     % (self.proc.returncode, what, self.log()[-4000:]))
            value = predicate()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s\n%s" % (what, self.log()[-4000:]))

    def access_changes(self):
        return [e["state"] for e in self.events("access")]

    def wait_online(self, times=1, timeout=20):
        self.wait(lambda: self.access_changes().count(1) >= times, timeout,
                  "online #%d" % times)

    def wait_offline(self, times=1, timeout=20):
        self.wait(lambda: self.access_changes().count(0) >= times, timeout,
                  "offline #%d" % times)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.proc.pid))

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()
        return self.proc.returncode


def example_camera_program():
    """Path of the example camera as built (the newest build tree's when
    ZARVO_BINARY_DIR is not set)."""
    d = os.environ.get("ZARVO_BINARY_DIR")
    candidates = [os.path.join(d, "examples", "zarvo_camera")] if d else sorted(
        glob.glob(os.path.join(REPO, "build", "*", "examples", "zarvo_camera")),
        key=os.path.getmtime, reverse=True)
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    pytest.skip("the example camera is not built")


class ExampleCamera:
    """The example camera pointed at the simulated platform pf, with its state
    file in tmp_path, its console off and the extra arguments. stop() ends it
    and fails the test when a sanitizer reported anything."""

    def __init__(self, tmp_path, pf, ca_file, dev_id, extra=()):
        self.log_file = tmp_path / "camera.log"
        self._log = open(self.log_file, "w")
        env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        self.proc = subprocess.Popen(
            [example_camera_program(), "--platform", pf.url, "--access-key", pf.access_key,
             "--access-secret", pf.access_secret, "--ca-file", ca_file,
             "--state-file", str(tmp_path / "state.txt"), "--dev-id", dev_id,
             "--console", "off"] + list(extra),
            stdout=self._log, stderr=subprocess.STDOUT, env=env)

    def log(self):
        if not self._log.closed:
            self._log.flush()
        return self.log_file.read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self._log.close()
        log = self.log_file.read_text(errors="replace")
        assert "Sanitizer" not in log and "runtime error" not in log, log[-4000:]
