"""Simulated upgrade data server: serves one firmware image in blocks over
the upgrade protocol's own TCP framing, on 127.0.0.1, with faults on request.

Protocol (the server's side):
  short frame  type u8, len u8, xor u8, payload (len bytes)
  long frame   type u8, len u32 big-endian, xor u8, payload     (type 9 only)
  xor is the XOR of the payload bytes.
  6  start request   token 16, block code u16, task id 6, check algorithm u8,
                     0, extra length m, extra m bytes
  7  start response  file size u32, number of blocks u16, check text
  8  file request    task id 6, block number u16 (blocks count from 1)
  9  file transfer   block number u16, block data
  10 abnormal        one byte, then the abnormality code
The check text is the image's CRC-32 in upper-case hexadecimal without
leading zeros (algorithm 1) or its MD5 in lower-case hexadecimal (2).

    from upgrade_server import UpgradeServer, Faults
    srv = UpgradeServer(image, block_size=4096, faults=Faults(close_after=3))
    srv.start()                       # srv.port
    srv.wait_request(4, timeout=10)   # the device asked for block 4
    srv.stop()
    srv.start_requests, srv.file_requests, srv.bad_frames

Faults (all off by default):
  bad_xor_block=N        block N goes out with a wrong XOR
  bad_check=True         the start response carries a wrong check text
  abnormal=CODE          an abnormal message instead of the start response
  abnormal_block=(N, C)  an abnormal message with code C instead of block N
  wrong_block=N          block N is always sent with the number N + 1
  big_block=N            block N carries 8193 + bytes (the image is longer)
  long_announce=N        block N announces more bytes than a receive buffer
                         of 8208 bytes holds, and sends them
  close_after=N          the connection is closed once block N is sent
  stall_after=N          after block N the server reads but never answers
  stall_before=N         the server never answers the request for block N
  stall_mid_block=N      block N: half of its frame is sent, then nothing
Each fault applies to the first connection only unless every_connection is
set, so a device that comes back finds a healthy server.

Command line (for the demo):
  upgrade_server.py --image FILE [--port N] [--block-size N]
prints "upgrade server port N" and serves until interrupted.
"""

import argparse
import dataclasses
import hashlib
import socket
import struct
import sys
import threading
import time
import zlib

__all__ = ["UpgradeServer", "Faults", "refusing_port", "check_text", "RECV_BUF_LEN"]

START_REQUEST, START_RESPONSE, FILE_REQUEST, FILE_TRANSFER, ABNORMAL = 6, 7, 8, 9, 10
# What the device's block-loop receive buffer holds, and its staging buffer.
RECV_BUF_LEN = 8208
MAX_BLOCK = 8192


@dataclasses.dataclass
class Faults:
    bad_xor_block: int = 0
    bad_check: bool = False
    abnormal: int = None
    abnormal_block: tuple = None
    wrong_block: int = 0
    big_block: int = 0
    long_announce: int = 0
    close_after: int = 0
    stall_after: int = 0
    stall_before: int = 0
    stall_mid_block: int = 0
    every_connection: bool = False


def xor(data):
    """XOR of all bytes: the bytes as one big number, folded in halves."""
    n = len(data)
    if n == 0:
        return 0
    x = int.from_bytes(data, "little")
    width = 8 * n
    while width > 8:
        half = (width // 16) * 8 if width > 16 else 8
        x = (x >> half) ^ (x & ((1 << half) - 1))
        width -= half
    return x & 0xFF


def short_frame(type_, payload):
    return bytes([type_, len(payload), xor(payload)]) + payload


def long_frame(type_, payload, xor_value=None):
    x = xor(payload) if xor_value is None else xor_value
    return bytes([type_]) + struct.pack(">I", len(payload)) + bytes([x]) + payload


def check_text(image, alg):
    if alg == 2:
        return hashlib.md5(image).hexdigest()
    return "%X" % (zlib.crc32(image) & 0xFFFFFFFF)


def refusing_port():
    """A loopback port on which nothing listens (connections are refused)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class UpgradeServer:
    def __init__(self, image, block_size=4096, faults=None, check_override=None):
        if not 1 <= block_size <= MAX_BLOCK:
            raise ValueError("block size 1..%d" % MAX_BLOCK)
        self.image = bytes(image)
        self.block_size = block_size
        self.faults = faults or Faults()
        self.check_override = check_override
        self.port = None
        self.start_requests = []   # dicts: token, block_code, task_id, alg, zero, extra
        self.file_requests = []    # block numbers, in order, over every connection
        self.requests_by_conn = {}  # connection number (from 1) -> block numbers
        self.bad_frames = []       # what the device sent that breaks the framing
        self.connections = 0
        self.blocks_sent = 0
        self.partial_frames = 0    # frames cut off by stall_mid_block
        self._cond = threading.Condition()
        self._sock = None
        self._threads = []
        self._conns = []
        self._stop = threading.Event()

    # -- image ----------------------------------------------------------
    @property
    def block_total(self):
        return (len(self.image) + self.block_size - 1) // self.block_size

    def block(self, n):
        return self.image[(n - 1) * self.block_size:n * self.block_size]

    # -- life -----------------------------------------------------------
    def start(self, port=0):
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))
        self._sock.listen(4)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        t = threading.Thread(target=self._accept_loop, name="upgrade-accept", daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for c in list(self._conns):
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        for t in self._threads:
            t.join(timeout=5)
        if self._sock is not None:
            self._sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_request(self, block, timeout=10.0):
        """Waits until the device has asked for block (any connection)."""
        return self._wait(lambda: block in self.file_requests, timeout)

    def wait_connections(self, n, timeout=10.0):
        return self._wait(lambda: self.connections >= n, timeout)

    def wait_blocks_sent(self, n, timeout=10.0):
        return self._wait(lambda: self.blocks_sent >= n, timeout)

    def wait_partial_frame(self, timeout=10.0):
        return self._wait(lambda: self.partial_frames > 0, timeout)

    def _wait(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not pred():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
        return True

    def _note(self, fn):
        with self._cond:
            fn()
            self._cond.notify_all()

    # -- serving --------------------------------------------------------
    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self._note(lambda: setattr(self, "connections", self.connections + 1))
            number = self.connections
            faults = self.faults if (number == 1 or self.faults.every_connection) else Faults()
            self._conns.append(conn)
            t = threading.Thread(target=self._serve, args=(conn, faults, number), daemon=True)
            t.start()
            self._threads.append(t)

    def _read_exact(self, conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _read_frame(self, conn):
        head = self._read_exact(conn, 3)
        if head is None:
            return None, None
        payload = self._read_exact(conn, head[1])
        if payload is None:
            return None, None
        if xor(payload) != head[2]:
            self.bad_frames.append(("xor", head + payload))
        return head[0], payload

    def _serve(self, conn, faults, number):
        try:
            self._serve_conn(conn, faults, number)
        except OSError:
            pass
        finally:
            conn.close()

    def _serve_conn(self, conn, f, number):
        type_, p = self._read_frame(conn)
        if type_ is None:
            return
        if type_ != START_REQUEST or len(p) < 27 or len(p) != 27 + p[26]:
            self.bad_frames.append(("start", bytes([type_ or 0]) + (p or b"")))
            return
        req = {"token": p[0:16], "block_code": struct.unpack(">H", p[16:18])[0],
               "task_id": p[18:24], "alg": p[24], "zero": p[25], "extra": p[27:27 + p[26]]}
        self._note(lambda: self.start_requests.append(req))
        if f.abnormal is not None:
            conn.sendall(short_frame(ABNORMAL, bytes([0, f.abnormal])))
            return
        text = self.check_override if self.check_override is not None else check_text(self.image, req["alg"])
        if f.bad_check:
            text = check_text(self.image + b"\0", req["alg"])
        total = self.block_total
        if f.big_block:
            total = max(total, f.big_block)
        payload = struct.pack(">IH", len(self.image), total) + text.encode()
        conn.sendall(short_frame(START_RESPONSE, payload))
        stalled = False
        while not self._stop.is_set():
            type_, p = self._read_frame(conn)
            if type_ is None:
                return
            if type_ != FILE_REQUEST or len(p) != 8:
                self.bad_frames.append(("request", bytes([type_]) + p))
                continue
            if p[0:6] != req["task_id"]:
                self.bad_frames.append(("task", p))
            n = struct.unpack(">H", p[6:8])[0]
            def record():
                self.file_requests.append(n)
                self.requests_by_conn.setdefault(number, []).append(n)
            self._note(record)
            if f.stall_before == n:
                stalled = True
            if stalled:
                continue
            if f.abnormal_block and f.abnormal_block[0] == n:
                conn.sendall(short_frame(ABNORMAL, bytes([0, f.abnormal_block[1]])))
                continue
            data = self.block(n)
            sent_as = n + 1 if f.wrong_block == n else n
            if f.big_block == n:
                data = bytes((i * 7) & 0xFF for i in range(MAX_BLOCK + 1))
            body = struct.pack(">H", sent_as) + data
            if f.long_announce == n:
                body = struct.pack(">H", n) + bytes(RECV_BUF_LEN * 2)
            frame = long_frame(FILE_TRANSFER, body,
                               xor_value=(xor(body) ^ 0x5A) if f.bad_xor_block == n else None)
            if f.stall_mid_block == n:
                conn.sendall(frame[:len(frame) // 2])
                self._note(lambda: setattr(self, "partial_frames", self.partial_frames + 1))
                stalled = True
                continue
            conn.sendall(frame)
            self._note(lambda: setattr(self, "blocks_sent", self.blocks_sent + 1))
            if f.close_after == n:
                conn.shutdown(socket.SHUT_RDWR)
                return
            if f.stall_after == n:
                stalled = True


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--image", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--block-size", type=int, default=4096)
    a = ap.parse_args(argv)
    with open(a.image, "rb") as fh:
        image = fh.read()
    srv = UpgradeServer(image, block_size=a.block_size)
    srv.start(a.port)
    print("upgrade server port %d" % srv.port, flush=True)
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        srv.stop()


if __name__ == "__main__":
    sys.exit(main())
