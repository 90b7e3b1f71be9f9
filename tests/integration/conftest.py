"""Shared fixtures of the integration tests: paths of the test hosts, the
simulators of sim/ (loaded by path, since sim/platform.py shares its name
with a standard module) and a runner for test host programs."""

import contextlib
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import pytest

REPO = os.environ.get("ZARVO_SOURCE_DIR") or os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__))))
SIM_DIR = os.path.join(REPO, "sim")
sys.path.append(SIM_DIR)  # finds simpath, which keeps sim/ behind the standard library
import simpath  # noqa: E402

simpath.add_to_path()

# The simulator module sim/<name>.py, as module zarvo_sim_<name>.
load_sim = simpath.load


@pytest.fixture(scope="module")
def ca():
    """A test certificate authority (CA, server and client files), one per module."""
    with load_sim("testca").TestCA() as authority:
        yield authority


@pytest.fixture
def clip_dir():
    """A directory for alarm clips: the library takes one of at most 63
    characters, which a pytest tmp_path may exceed."""
    d = tempfile.mkdtemp(prefix="zarvo-clips-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@contextlib.contextmanager
def sim_cloud(ca, ping_pong_span, tls=True, platform_options=None, **gateway_options):
    """A gateway simulator (TLS or plain) asking for ping_pong_span, given
    gateway_options (such as faults), and the platform simulator that hands
    out its address, given platform_options (such as settings); yields
    (platform, gateway)."""
    gw = load_sim("gateway").GatewaySim(tls=tls, ca=ca, ping_pong_span=ping_pong_span,
                                        **gateway_options).start()
    try:
        pf = load_sim("platform").Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                                           link_type=gw.platform_type, **(platform_options or {})).start()
        try:
            yield pf, gw
        finally:
            pf.stop()
    finally:
        gw.stop()


def host_program(name):
    """Path of the test host tests/integration/<name>.cpp as built."""
    d = os.environ.get("ZARVO_IT_BIN_DIR")
    candidates = [os.path.join(d, name)] if d else sorted(
        glob.glob(os.path.join(REPO, "build", "*", "tests", "integration", name)),
        key=os.path.getmtime, reverse=True)
    for c in candidates:
        if os.access(c, os.X_OK):
            return c
    pytest.skip("test host %s is not built (set ZARVO_IT_BIN_DIR)" % name)


@dataclass
class HostRun:
    returncode: int
    stdout: str          # the library's log
    stderr: str
    results: list = field(default_factory=list)  # one dict per operation

    def result(self, op):
        """The result of the first operation named op."""
        for r in self.results:
            if r.get("op") == op:
                return r
        raise KeyError("no result for %r in %r" % (op, self.results))

    def rcs(self):
        return [r.get("rc") for r in self.results]

    def log_lines(self):
        return self.stdout.splitlines()


def run_host(program, args, ops, tmp_path, timeout=120):
    """Runs a test host with host options args and operations ops."""
    results = tmp_path / ("results-%d.jsonl" % len(list(tmp_path.glob("results-*.jsonl"))))
    cmd = [host_program(program), "--results", str(results)] + list(args) + list(ops)
    # The simulators are local: keep any proxy of the machine out of the way.
    env = dict(os.environ, no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          text=True, errors="replace", env=env)
    lines = results.read_text().splitlines() if results.exists() else []
    run = HostRun(proc.returncode, proc.stdout, proc.stderr, [json.loads(x) for x in lines if x])
    assert proc.returncode == 0, "host failed (%d)\nstdout:\n%s\nstderr:\n%s" % (
        proc.returncode, proc.stdout[-4000:], proc.stderr[-4000:])
    return run
