#!/usr/bin/python3
"""Time to come online, and to come back after the gateway closes the link.

Runs the session test host (tests/integration/test_host_session) of a build
against the simulated platform and gateway on loopback and prints:
  - the time from zarvo_start to online;
  - the median and worst time from a gateway-side close to online again,
    over 20 closes.

  bench/session_online.py [BUILD_DIR] [--closes N]

BUILD_DIR defaults to build/release; use an unsanitised build for figures.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(REPO, "sim"))
import simpath  # noqa: E402

load = simpath.load


def events(path):
    out = []
    if os.path.exists(path):
        for line in open(path).read().splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def wait_access(path, count, timeout=60):
    """Polls the host's events until access state 1 was reported count times."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ons = [e for e in events(path) if e.get("ev") == "access" and e.get("state") == 1]
        if len(ons) >= count:
            return ons[count - 1]
        time.sleep(0.005)
    raise SystemExit("camera did not come online (#%d)" % count)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--closes", type=int, default=20)
    args = ap.parse_args()
    host = os.path.join(args.build, "tests", "integration", "test_host_session")
    if not os.access(host, os.X_OK):
        raise SystemExit("no test host at %s: build the tests first" % host)

    testca, platform, gateway = load("testca"), load("platform"), load("gateway")
    tmp = tempfile.mkdtemp(prefix="zarvo-bench-")
    with testca.TestCA() as ca:
        gw = gateway.GatewaySim(tls=True, ca=ca, ping_pong_span=30).start()
        pf = platform.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
        ev = os.path.join(tmp, "events.jsonl")
        log = open(os.path.join(tmp, "camera.log"), "w")
        proc = subprocess.Popen([host, "--results", ev, "--ca-file", ca.ca_file,
                                 "--platform-addr", pf.url, "--access-key", pf.access_key,
                                 "--access-secret", pf.access_secret, "--dev-id", "ZVBENCH01",
                                 "--model", "ZC-BENCH", "--firmware", "bench"],
                                stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                text=True, env=dict(os.environ, no_proxy="127.0.0.1"))
        try:
            online = wait_access(ev, 1)
            started = next(e for e in events(ev) if e.get("ev") == "started")
            first = online["t"] - started["t"]
            times = []
            for i in range(args.closes):
                time.sleep(0.5)
                t0 = time.monotonic()
                gw.links[-1].close()
                wait_access(ev, i + 2)
                times.append(time.monotonic() - t0)
            print("start to online: %.2f s" % first)
            print("gateway close to online again over %d closes: median %.2f s, worst %.2f s"
                  % (len(times), statistics.median(times), max(times)))
        finally:
            proc.stdin.write("quit\n")
            proc.stdin.flush()
            proc.wait(10)
            pf.stop()
            gw.stop()


if __name__ == "__main__":
    main()
