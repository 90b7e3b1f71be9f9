#!/usr/bin/python3
"""Download throughput of the upgrade protocol over loopback.

Serves one image from the simulated upgrade server (sim/upgrade_server.py,
8192-byte blocks) to the protocol test host (tests/integration/
test_host_upgrade) of a build, and prints its MB/s as a ratio to a plain TCP
read of the same bytes from a Python server in the same run (the same
Python runtime sends both, so the ratio shows what the block protocol, the
per-block context save and the check cost). The files go to /dev/shm, as
a camera keeps them in tmpfs. A second line compares with a bare Python
client running the same block exchange and storing nothing, which shows how
much of the time the stop-and-wait protocol (one 8 KiB block per round trip)
and the Python peer take. The best of several rounds counts.

  bench/upgrade_download.py [BUILD_DIR] [--mib N] [--rounds N]

BUILD_DIR defaults to build/release; use an unsanitised build for figures.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(REPO, "sim"))
import simpath  # noqa: E402


def plain_tcp_read(image):
    """Seconds to send image over one loopback connection and read it all."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)

    def send():
        conn, _ = srv.accept()
        conn.sendall(image)
        conn.close()

    t = threading.Thread(target=send)
    t.start()
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    got = 0
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", srv.getsockname()[1])) as c:
        while True:
            n = c.recv_into(view)
            if n == 0:
                break
            got += n
    elapsed = time.monotonic() - t0
    t.join()
    srv.close()
    assert got == len(image)
    return elapsed


def bare_protocol_client(us, image):
    """Seconds for a Python client that runs the block exchange with the same
    server and stores nothing: what the stop-and-wait protocol itself allows."""
    with us.UpgradeServer(image, block_size=8192) as srv:
        c = socket.create_connection(("127.0.0.1", srv.port))
        t0 = time.monotonic()
        task = bytes(range(1, 7))
        c.sendall(us.short_frame(6, b"t" * 16 + b"\x00\x10" + task + b"\x01\x00\x00"))
        c.recv(2048)
        buf = bytearray(8208)
        view = memoryview(buf)
        for n in range(1, srv.block_total + 1):
            c.sendall(us.short_frame(8, task + n.to_bytes(2, "big")))
            want = 8 + len(srv.block(n))
            got = 0
            while got < want:
                got += c.recv_into(view[got:want])
        elapsed = time.monotonic() - t0
        c.close()
    return elapsed


def protocol_download(us, host, image, work):
    ver, ctx, res = (os.path.join(work, n) for n in ("fw.bin", "fw.ctx", "res.jsonl"))
    for p in (ver, ctx, res):
        if os.path.exists(p):
            os.remove(p)
    with us.UpgradeServer(image, block_size=8192) as srv:
        t0 = time.monotonic()
        subprocess.run([host, "--results", res, "--ver", ver, "--ctx", ctx,
                        "--port", str(srv.port), "--task", "0a0b0c0d0e0f"],
                       check=True, stdout=subprocess.DEVNULL, timeout=600)
        elapsed = time.monotonic() - t0
    r = json.loads(open(res).read().splitlines()[-1])
    assert r["rc"] == 0 and r["written"] == len(image), r
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--mib", type=int, default=32)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    host = os.path.join(a.build, "tests", "integration", "test_host_upgrade")
    if not os.access(host, os.X_OK):
        sys.exit("no %s (build with tests)" % host)
    us = simpath.load("upgrade_server")
    image = os.urandom(a.mib * 1024 * 1024)
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=base) as work:
        t_plain = min(plain_tcp_read(image) for _ in range(a.rounds))
        t_proto = min(protocol_download(us, host, image, work) for _ in range(a.rounds))
        t_bare = min(bare_protocol_client(us, image) for _ in range(a.rounds))
    mb = len(image) / 1e6
    print("upgrade download of %d MiB: %.0f MB/s, plain TCP read %.0f MB/s: ratio %.2f"
          % (a.mib, mb / t_proto, mb / t_plain, t_plain / t_proto))
    print("  the same block exchange by a client that stores nothing: %.0f MB/s: ratio %.2f"
          % (mb / t_bare, t_bare / t_proto))


if __name__ == "__main__":
    main()
