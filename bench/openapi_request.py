#!/usr/bin/python3
"""Time of one platform request against the local simulated platform.

Runs the integration test host (tests/integration/test_host_openapi) of a
build against sim/platform.py: it registers once, then makes the
gateway-address request 20 times and reports the median. The baseline, in
the same run, is the same signed POST made by Python's own HTTPS client over
a fresh connection each time; the figure is printed as a ratio to it.

  bench/openapi_request.py [BUILD_DIR] [--count N]

BUILD_DIR defaults to build/release; use an unsanitised build for figures.
"""

import argparse
import http.client
import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(REPO, "sim"))
import simpath  # noqa: E402


def load_platform():
    return simpath.load("platform")


def baseline_ms(sim_mod, sim, count):
    """Median time of the same request over Python's HTTPS client."""
    js = json.dumps({"msgType": "MSG_P_THD_GET_CAMERA_CHN_ADDR_REQ", "deviceMacAddress": "BENCH",
                     "deviceId": "BENCH", "deviceToken": "x" * 32}, indent="\t")
    body = "accessKey=%s&jsonObject=%s&signature=%s" % (
        sim.access_key, js, sim_mod.sign(sim.access_secret, sim.access_key, js))
    ctx = ssl.create_default_context(cafile=sim.ca_file)
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        conn = http.client.HTTPSConnection("127.0.0.1", sim.port, context=ctx, timeout=5)
        conn.request("POST", "/openapi", body=body.encode(),
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        conn.getresponse().read()
        conn.close()
        times.append((time.perf_counter() - t0) * 1000.0)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--count", type=int, default=20)
    args = parser.parse_args()
    host = os.path.join(args.build_dir, "tests", "integration", "test_host_openapi")
    if not os.access(host, os.X_OK):
        sys.exit("no test host at %s (build the tests of %s first)" % (host, args.build_dir))

    sim_mod = load_platform()
    with sim_mod.Platform() as sim, tempfile.TemporaryDirectory() as tmp:
        results = os.path.join(tmp, "results.jsonl")
        op = "repeat:%d:addr" % args.count
        subprocess.run([host, "--results", results, "--platform-addr", sim.url,
                        "--access-key", sim.access_key, "--access-secret", sim.access_secret,
                        "--dev-id", "BENCH", "--model", "BENCH", "--firmware", "BENCH",
                        "ca:" + sim.ca_file, "init", "reg", op],
                       check=True, stdout=subprocess.DEVNULL, timeout=300,
                       env=dict(os.environ, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1"))
        with open(results) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        rep = next(r for r in rows if r["op"] == op)
        if any(rc != 0 for rc in rep["rcs"]):
            sys.exit("requests failed: %r" % rep["rcs"])
        ours = statistics.median(rep["ms"])
        base = baseline_ms(sim_mod, sim, args.count)
    print("openapi request (gateway address, TLS to 127.0.0.1): median %.2f ms of %d, "
          "%.2f x python https baseline (%.2f ms)" % (ours, args.count, ours / base, base))


if __name__ == "__main__":
    main()
