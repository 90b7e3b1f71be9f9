"""One link of the simulated gateway: framing, message records and the
link's I/O thread, which answers logins and pings and plays the fault modes
(see gateway.py for the list and for the simulator that owns the links).
"""

import json
import os
import selectors
import socket
import ssl
import struct
import sys
import threading
import time
import traceback

# This directory goes behind the standard library on the search path (also
# when it is the script's own): a neighbour, platform.py, has the name of a
# standard module.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE] + [_HERE]
import proto  # noqa: E402

pb = proto.messages()
Z = pb.ZARVOMessage

FRAME_HEADER_LEN = 4
# Device frames have no length limit of their own; this only keeps a corrupt
# length from making the simulator buffer without end.
MAX_FRAME_LEN = 64 * 1024 * 1024
OVERSIZE_LENGTH = 20000
# Raw bytes that are no frame: read as a length they announce ~3.7 GB.
GARBAGE = b"\xde\xad\xbe\xef" * 8
# A frame whose body is a truncated varint: it never decodes.
GARBAGE_FRAME_BODY = b"\xff" * 8
HANDSHAKE_TIMEOUT = 10.0
CLOSE_FLUSH_TIMEOUT = 2.0
JOIN_TIMEOUT = 5.0
READ_CHUNK = 65536
READ_BUDGET = 1024 * 1024     # bytes read per loop pass before writes get a turn
TLS_WRITE_CHUNK = 16384
DEFAULT_SRC_ID = "sim-app"
APP_CMD_JSON_TYPE = 33
IPC_CMD_PLATFORM_TIME = 14
REFUSED_LOGIN_RESULT = 3

FAULTS = (
    "refuse_login",
    "omit_ping_pong_span",
    "silent",
    "close_after_login",
    "close_on_message",
    "stop_reading",
    "oversize_frame",
    "garbage",
    "garbage_frame",
    "wrong_ca",
)
GLOBAL_ONLY_FAULTS = ("wrong_ca",)

_log_lock = threading.Lock()


def log(fmt, *args):
    with _log_lock:
        sys.stderr.write("gateway-sim: " + (fmt % args if args else fmt) + "\n")
        sys.stderr.flush()


def _check_fault(name):
    if name not in FAULTS:
        raise ValueError("unknown fault %r (known: %s)" % (name, ", ".join(FAULTS)))


def frame(body):
    """A frame on the link: 4-byte big-endian length, then the body."""
    return len(body).to_bytes(FRAME_HEADER_LEN, "big") + body



class LinkClosed(ConnectionError):
    pass


class Message:
    """One message that crossed a link, in either direction."""

    __slots__ = ("seq", "time", "wall_time", "direction", "type", "msg", "raw",
                 "problems")

    def __init__(self, seq, direction, msg, raw, problems=()):
        self.seq = seq                  # position in the link's record, from 0
        self.time = time.monotonic()
        self.wall_time = time.time()
        self.direction = direction      # "in" (from the device) or "out"
        self.msg = msg                  # decoded ZARVOMessage, None for raw bytes sent
        self.type = msg.message_type if msg is not None else None
        self.raw = raw                  # frame body (or the raw bytes sent)
        self.problems = list(problems)  # schema problems of a received envelope

    @property
    def type_name(self):
        return "raw" if self.type is None else proto.type_name(self.type)

    @property
    def sub(self):
        """The sub-message matching message_type, or None."""
        return None if self.msg is None else proto.sub_message(self.msg)

    def json(self):
        """The JSON text of a DevAppCmd or DevIpCamCmd, parsed."""
        return json.loads(self.sub.msg)

    def __repr__(self):
        return "<Message %d %s %s %d bytes>" % (self.seq, self.direction, self.type_name,
                                                len(self.raw))


class BadFrame:
    """A received frame that did not decode."""

    __slots__ = ("time", "raw", "error")

    def __init__(self, raw, error):
        self.time = time.monotonic()
        self.raw = raw
        self.error = error

    def __repr__(self):
        return "<BadFrame %d bytes: %s>" % (len(self.raw), self.error)


class Link:
    """One accepted connection. Records live in .received, .sent, .bad_frames,
    .logins (the DevLoginReq records); read them under sim.lock or through the
    wait helpers."""

    def __init__(self, sim, number, sock, peer, tls_context):
        self.sim = sim
        self.number = number
        self.peer = peer
        self.tls = tls_context is not None
        self.opened_at = time.monotonic()
        self.online = False          # handshake done and not yet closed
        self.closed = False
        self.close_reason = None
        self.handshake_error = None
        self.logged_in = False       # a login was accepted (result 0 with a span)
        self.received = []
        self.sent = []
        self.bad_frames = []
        self.logins = []
        self.pings = 0
        self.pongs = 0
        self.media = {}              # package_type -> [packages, data bytes]
        self._seq = 0
        self._first_seq = 0          # seq of received[0] once old records are dropped
        self._faults = {}
        self._conn = sock
        self._tls_context = tls_context
        self._out = bytearray()
        self._retry_chunk = None     # TLS write to repeat unchanged after WANT_WRITE
        self._inbuf = bytearray()
        self._close_request = None   # None, "close" or "abort"
        self._close_deadline = 0.0
        self._login_answered = False
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._thread = threading.Thread(target=self._run, name="gateway-link-%d" % number,
                                        daemon=True)

    def __repr__(self):
        return "<Link %d %s %s>" % (self.number, "tls" if self.tls else "tcp",
                                    "online" if self.online else "closed" if self.closed
                                    else "opening")

    # ---- faults -------------------------------------------------------------

    def set_fault(self, name, on=True):
        """Switches a fault for this link; on=None follows the global setting again."""
        _check_fault(name)
        if name in GLOBAL_ONLY_FAULTS:
            raise ValueError("%s is chosen when a link is accepted; set it on the simulator"
                             % name)
        with self.sim.lock:
            if on is None:
                self._faults.pop(name, None)
            else:
                self._faults[name] = bool(on)
        self._wake()

    def fault(self, name):
        with self.sim.lock:
            if name in self._faults:
                return self._faults[name]
            return self.sim.fault(name)

    # ---- counters and waits -------------------------------------------------

    @property
    def messages_in(self):
        return self._first_seq + len(self.received)

    @property
    def messages_out(self):
        return sum(1 for m in self.sent if m.msg is not None)

    def mark(self):
        """The seq the next received message gets; pass it as since= to wait
        for messages that arrive after this point."""
        with self.sim.lock:
            return self._first_seq + len(self.received)

    def wait_for(self, predicate, timeout=10.0, what="a condition"):
        return self.sim.wait_for(predicate, timeout, "link %d: %s" % (self.number, what))

    def messages(self, message_type=None, since=0):
        """Received messages (of one type, from seq since on)."""
        t = None if message_type is None else proto.type_value(message_type)
        with self.sim.lock:
            return [m for m in self.received
                    if m.seq >= since and (t is None or m.type == t)]

    def wait_message(self, message_type, timeout=10.0, since=0, predicate=None):
        """The first received message of a type (from seq since on, matching
        predicate); raises TimeoutError."""
        t = proto.type_value(message_type)

        def find():
            for m in self.received:
                if m.seq >= since and m.type == t and (predicate is None or predicate(m)):
                    return m
            return None
        return self.wait_for(find, timeout, "a %s message" % proto.type_name(t))

    def wait_login(self, timeout=10.0):
        """The first DevLoginReq record of this link."""
        return self.wait_for(lambda: self.logins[0] if self.logins else None, timeout,
                             "a login")

    def wait_closed(self, timeout=10.0):
        """The close reason once the link is closed."""
        return self.wait_for(lambda: self.close_reason if self.closed else None, timeout,
                             "the link to close")

    def problems(self):
        """Everything the device sent that does not fit the schema, as texts."""
        with self.sim.lock:
            out = ["frame %d bytes: %s" % (len(b.raw), b.error) for b in self.bad_frames]
            out += ["%r: %s" % (m, p) for m in self.received for p in m.problems]
            return out

    # ---- sending ------------------------------------------------------------

    def send_message(self, msg):
        """Queues a ZARVOMessage; returns its record."""
        body = msg.SerializeToString()
        with self.sim.lock:
            self._check_open()
            rec = Message(len(self.sent), "out", msg, body)
            self.sent.append(rec)
            self._out += frame(body)
            self.sim.lock.notify_all()
        self._wake()
        return rec

    def send_app_cmd(self, text, type=APP_CMD_JSON_TYPE, src_device_id=DEFAULT_SRC_ID,
                     dst_device_id=None, data=None):
        """Sends a DevAppCmd (a JSON command is type 33) carrying text."""
        cmd = pb.DevAppCmd(type=type, src_device_id=src_device_id)
        if dst_device_id is not None:
            cmd.dst_device_id = dst_device_id
        if text is not None:
            cmd.msg = text
        if data is not None:
            cmd.data_size = len(data)
            cmd.data = data
        return self.send_message(Z(message_type=Z.DevAppCmd, dev_app_cmd=cmd))

    def send_ipcam_cmd(self, text, type=IPC_CMD_PLATFORM_TIME, src_device_id=DEFAULT_SRC_ID,
                       dst_device_id=None, data=None):
        """Sends a DevIpCamCmd (13 log-upload reply, 14 platform time) carrying text."""
        cmd = pb.DevIpCamCmd(type=type, src_device_id=src_device_id)
        if dst_device_id is not None:
            cmd.dst_device_id = dst_device_id
        if text is not None:
            cmd.msg = text
        if data is not None:
            cmd.data_size = len(data)
            cmd.data = data
        return self.send_message(Z(message_type=Z.DevIpCamCmd, dev_ipcam_cmd=cmd))

    def send_server_cmd(self, type, **fields):
        return self.send_message(Z(message_type=Z.DevServerCmd,
                                   dev_server_cmd=pb.DevServerCmd(type=type, **fields)))

    def send_raw(self, data):
        """Queues bytes as they are, framed or not."""
        with self.sim.lock:
            self._check_open()
            self.sent.append(Message(len(self.sent), "out", None, bytes(data)))
            self._out += data
        self._wake()

    def send_oversize_header(self, length=OVERSIZE_LENGTH, body=b""):
        """Announces a frame of length bytes, followed only by body."""
        self.send_raw(length.to_bytes(FRAME_HEADER_LEN, "big") + body)

    def send_garbage(self, data=GARBAGE):
        self.send_raw(data)

    def close(self, wait=True):
        """Closes the link once queued bytes are out (at most CLOSE_FLUSH_TIMEOUT)."""
        self._request_close("close", CLOSE_FLUSH_TIMEOUT, wait)

    def abort(self, wait=True):
        """Resets the connection at once."""
        self._request_close("abort", 0.0, wait)

    def _check_open(self):
        if self.closed or self._close_request is not None:
            raise LinkClosed("link %d is closed (%s)" % (self.number, self.close_reason))

    def _request_close(self, how, flush_timeout, wait):
        with self.sim.lock:
            if self._close_request != "abort":
                self._close_request = how
                self._close_deadline = time.monotonic() + flush_timeout
        self._wake()
        if wait and threading.current_thread() is not self._thread:
            self._thread.join(JOIN_TIMEOUT + flush_timeout)

    def _wake(self):
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass  # pipe full (a wake-up is pending anyway) or already closed

    # ---- the link thread ----------------------------------------------------

    def _start(self):
        self._thread.start()

    def _run(self):
        reason = "closed"
        try:
            reason = self._loop()
        except Exception:  # a link must never take the simulator down
            reason = "internal error"
            log("link %d: %s", self.number, traceback.format_exc())
        finally:
            self._finish(reason)

    def _reading(self):
        return not (self._login_answered and self.fault("stop_reading"))

    def _loop(self):
        sel = selectors.DefaultSelector()
        try:
            sel.register(self._wake_r, selectors.EVENT_READ)
            self._conn.setblocking(False)
            if self.tls:
                reason = self._handshake(sel)
                if reason:
                    return reason
            with self.sim.lock:
                self.online = True
                self.sim.lock.notify_all()
            log("link %d from %s:%d online (%s)", self.number, self.peer[0], self.peer[1],
                self._conn.version() if self.tls else "plain TCP")
            registered = 0
            read_wants_write = False
            while True:
                with self.sim.lock:
                    request, deadline = self._close_request, self._close_deadline
                    pending = bool(self._out) or self._retry_chunk is not None
                if request == "abort":
                    return "aborted by the simulator"
                if request == "close" and (not pending or time.monotonic() >= deadline):
                    return "closed by the simulator"
                reading = self._reading()
                events = selectors.EVENT_READ if reading else 0
                if pending or read_wants_write:
                    events |= selectors.EVENT_WRITE
                if events != registered:
                    if not events:
                        sel.unregister(self._conn)
                    elif not registered:
                        sel.register(self._conn, events)
                    else:
                        sel.modify(self._conn, events)
                    registered = events
                busy = self.tls and reading and self._conn.pending() > 0
                for key, _ in sel.select(0 if busy else 0.5):
                    if key.fileobj is self._wake_r:
                        self._drain_wake()
                if reading:
                    reason, read_wants_write = self._read_some()
                    if reason:
                        return reason
                if pending:
                    reason = self._write_some()
                    if reason:
                        return reason
        finally:
            sel.close()

    def _handshake(self, sel):
        # wrap_socket takes over the descriptor: only the wrapped socket is used from here.
        self._conn = self._tls_context.wrap_socket(self._conn, server_side=True,
                                                   do_handshake_on_connect=False)
        deadline = time.monotonic() + HANDSHAKE_TIMEOUT
        sel.register(self._conn, selectors.EVENT_READ)
        try:
            while True:
                with self.sim.lock:
                    if self._close_request is not None:
                        return "closed by the simulator during the handshake"
                try:
                    self._conn.do_handshake()
                    return None
                except ssl.SSLWantReadError:
                    sel.modify(self._conn, selectors.EVENT_READ)
                except ssl.SSLWantWriteError:
                    sel.modify(self._conn, selectors.EVENT_WRITE)
                except (ssl.SSLError, OSError) as e:
                    return self._handshake_failed(str(e) or type(e).__name__)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return self._handshake_failed("handshake time-out")
                for key, _ in sel.select(min(remaining, 0.5)):
                    if key.fileobj is self._wake_r:
                        self._drain_wake()
        finally:
            sel.unregister(self._conn)

    def _handshake_failed(self, error):
        with self.sim.lock:
            self.handshake_error = error
            self.sim.handshake_failures += 1
        log("link %d: TLS handshake failed: %s", self.number, error)
        return "handshake failed: " + error

    def _drain_wake(self):
        try:
            while self._wake_r.recv(4096):
                pass
        except (BlockingIOError, InterruptedError):
            pass

    def _read_some(self):
        """Reads what is there and handles complete frames.
        Returns (close reason or None, read wants write)."""
        budget = READ_BUDGET
        while budget > 0 and self._reading():
            try:
                data = self._conn.recv(READ_CHUNK)
            except (ssl.SSLWantReadError, BlockingIOError, InterruptedError):
                return None, False
            except ssl.SSLWantWriteError:
                return None, True
            except (ssl.SSLError, OSError) as e:
                return "read failed: %s" % (str(e) or type(e).__name__), False
            if not data:
                return "closed by the device", False
            budget -= len(data)
            self._inbuf += data
            reason = self._take_frames()
            if reason:
                return reason, False
            with self.sim.lock:
                if self._close_request is not None:
                    return None, False
        return None, False

    def _take_frames(self):
        buf = self._inbuf
        pos = 0
        reason = None
        while len(buf) - pos >= FRAME_HEADER_LEN:
            n = int.from_bytes(buf[pos:pos + FRAME_HEADER_LEN], "big")
            if n > MAX_FRAME_LEN:
                raw = bytes(buf[pos:pos + FRAME_HEADER_LEN])
                self._record_bad(raw, "frame length %d above %d" % (n, MAX_FRAME_LEN))
                reason = "unreadable frame length %d" % n
                pos = len(buf)
                break
            if len(buf) - pos < FRAME_HEADER_LEN + n:
                break
            body = bytes(buf[pos + FRAME_HEADER_LEN:pos + FRAME_HEADER_LEN + n])
            pos += FRAME_HEADER_LEN + n
            self._on_frame(body)
            with self.sim.lock:
                if self._close_request is not None:
                    break
        del buf[:pos]
        return reason

    def _record_bad(self, raw, error):
        with self.sim.lock:
            self.bad_frames.append(BadFrame(raw, error))
            self.sim.lock.notify_all()
        log("link %d: bad frame (%d bytes): %s", self.number, len(raw), error)

    def _on_frame(self, body):
        msg = Z()
        try:
            msg.ParseFromString(body)
        except Exception as e:  # DecodeError, or anything the runtime throws on junk
            self._record_bad(body, "does not decode: %s" % (str(e) or type(e).__name__))
            return
        missing = msg.FindInitializationErrors()
        if missing:
            # A strict decoder refuses these outright, as the device's does.
            self._record_bad(body, "missing required fields: " + ", ".join(missing))
            return
        problems = proto.envelope_problems(msg)
        max_records = self.sim.max_records
        with self.sim.lock:
            rec = Message(self._first_seq + len(self.received), "in", msg, body, problems)
            self.received.append(rec)
            if max_records and len(self.received) > max_records:
                drop = len(self.received) - max_records
                del self.received[:drop]
                self._first_seq += drop
            if rec.type == Z.DevLoginReq:
                self.logins.append(rec)
                self.sim.login_order.append(self)
            elif rec.type == Z.PING:
                self.pings += 1
            self.sim.lock.notify_all()
        if problems:
            log("link %d: %r: %s", self.number, rec, "; ".join(problems))
        if rec.type in (Z.MediaPackage, Z.AlarmMediaPackage) and rec.sub is not None:
            self._on_media(rec)
        events = getattr(self.sim, "events", None)
        if events is not None:
            events.take(self, rec)
        self._react(rec)

    def _on_media(self, rec):
        # Media and alarm-media packages are only counted here; a media sink
        # given to the simulator (RTP reassembly, clip files) gets each one.
        sub = rec.sub
        key = sub.package_type if rec.type == Z.MediaPackage else ("alarm", sub.package_type)
        with self.sim.lock:
            entry = self.media.setdefault(key, [0, 0])
            entry[0] += 1
            entry[1] += len(sub.data)
        sink = self.sim.media_sink
        if sink is not None:
            try:
                sink(self, rec)
            except Exception:
                log("link %d: media sink failed: %s", self.number, traceback.format_exc())

    def _react(self, rec):
        if self.fault("close_on_message"):
            self._request_close("close", 0.0, wait=False)
            return
        answers = rec.type in (Z.DevLoginReq, Z.PING)
        if not answers or self.fault("silent") or rec.sub is None:
            return
        if self.fault("oversize_frame"):
            self.send_oversize_header()
        elif self.fault("garbage"):
            self.send_garbage()
        elif self.fault("garbage_frame"):
            self.send_raw(frame(GARBAGE_FRAME_BODY))
        elif rec.type == Z.DevLoginReq:
            self._answer_login(rec.sub)
        else:
            self.send_message(Z(message_type=Z.PONG, pong=pb.Pong(id=rec.sub.id)))
            with self.sim.lock:
                self.pongs += 1

    def _answer_login(self, req):
        cfg = self.sim.login_settings()
        wrong_secret = cfg["product_secret"] is not None and req.product_secret != cfg["product_secret"]
        if wrong_secret:
            log("link %d: login with product secret %r refused", self.number, req.product_secret)
        resp = pb.DevLoginResp(result=REFUSED_LOGIN_RESULT if self.fault("refuse_login") or wrong_secret
                               else cfg["login_result"])
        if cfg["device_status"] is not None:
            resp.device_status = cfg["device_status"]
        if cfg["ping_pong_span"] is not None and not self.fault("omit_ping_pong_span"):
            resp.ping_pong_span = cfg["ping_pong_span"]
        if cfg["sd_upload_mode"] is not None:
            resp.sd_upload_mode = cfg["sd_upload_mode"]
        if cfg["wakeup_data"] is not None:
            resp.wakeup_data = cfg["wakeup_data"]
        server_time = cfg["server_time"]
        if server_time == "auto":
            server_time = str(int(time.time() * 1000))
        if server_time is not None:
            resp.server_time = server_time
        self.send_message(Z(message_type=Z.DevLoginResp, dev_login_resp=resp))
        with self.sim.lock:
            self._login_answered = True
            if resp.result == 0 and resp.HasField("ping_pong_span"):
                self.logged_in = True
            self.sim.lock.notify_all()
        if self.fault("close_after_login"):
            self._request_close("close", CLOSE_FLUSH_TIMEOUT, wait=False)

    def _write_some(self):
        while True:
            with self.sim.lock:
                chunk = self._retry_chunk
                if chunk is None:
                    if not self._out:
                        return None
                    chunk = bytes(self._out[:TLS_WRITE_CHUNK if self.tls else READ_CHUNK])
            try:
                n = self._conn.send(chunk)
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError,
                    InterruptedError):
                if self.tls:
                    self._retry_chunk = chunk
                return None
            except (ssl.SSLError, OSError) as e:
                return "write failed: %s" % (str(e) or type(e).__name__)
            with self.sim.lock:
                self._retry_chunk = None
                del self._out[:n]

    def _finish(self, reason):
        if reason == "aborted by the simulator":
            try:
                self._conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      struct.pack("ii", 1, 0))
            except OSError:
                pass
        elif self.tls and self.online:
            try:
                self._conn.unwrap()  # sends close_notify; the answer is not awaited
            except (ssl.SSLError, OSError, ValueError):
                pass
        for s in (self._conn, self._wake_r, self._wake_w):
            try:
                s.close()
            except OSError:
                pass
        with self.sim.lock:
            was_online = self.online
            self.online = False
            self.closed = True
            self.close_reason = reason
            self.sim.lock.notify_all()
        if was_online:
            log("link %d closed: %s", self.number, reason)
