#!/usr/bin/python3
"""Simulated access gateway: the cloud end of the camera's gateway link.

Listens on 127.0.0.1 (TLS or plain TCP), reads frames (a 4-byte big-endian
length, then one encoded ZARVOMessage), answers DevLoginReq with a
configurable DevLoginResp and every PING with a PONG of the same id, records
every message with a time stamp, and lets a test send DevAppCmd and
DevIpCamCmd texts. Each link has a thread of its own that does all of the
link's socket I/O; other threads hand it bytes through a queue.

Fault modes (FAULTS), switchable globally (GatewaySim.set_fault, or faults=
at construction) and per link (Link.set_fault, which overrides the global
setting for that link):

  refuse_login         answer logins with result 3
  omit_ping_pong_span  leave ping_pong_span out of the login answer
  silent               read and record, never answer
  close_after_login    answer the login, then close the link
  close_on_message     close the link on the next message, without answering
  stop_reading         stop reading once the login is answered (the socket
                       stays open, so the device's writes stall when the
                       socket buffers are full)
  oversize_frame       in place of an answer, announce a frame of
                       OVERSIZE_LENGTH bytes and send nothing more
  garbage              in place of an answer, send GARBAGE (not a frame)
  garbage_frame        in place of an answer, send a frame that does not
                       decode as ZARVOMessage
  wrong_ca             links accepted while it is on get a certificate from
                       another CA (global only)

The same faults are available at once on a link: Link.send_oversize_header,
Link.send_garbage, Link.send_raw, Link.close, Link.abort.

Command line (for the demo):
  gateway.py --port 0 [--plain] [--ping-pong-span N] [--ca-dir DIR]
prints {"port": ..., "ca_file": ..., ...} as one JSON line on stdout, then a
status line every few seconds, until SIGINT or SIGTERM. Logs go to stderr.
"""

import argparse
import itertools
import json
import os
import selectors
import signal
import socket
import ssl
import sys
import threading
import time
import traceback

# This directory goes behind the standard library on the search path (also
# when it is the script's own): a neighbour, platform.py, has the name of a
# standard module.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE] + [_HERE]
import gateway_cloud  # noqa: E402
import gateway_events  # noqa: E402
import gateway_media  # noqa: E402
import gateway_playback  # noqa: E402
import testca  # noqa: E402
from gateway_link import (  # noqa: E402
    DEFAULT_SRC_ID, FAULTS, FRAME_HEADER_LEN, GARBAGE,
    GARBAGE_FRAME_BODY, JOIN_TIMEOUT, MAX_FRAME_LEN, OVERSIZE_LENGTH, BadFrame, Link,
    LinkClosed, Message, Z, _check_fault, frame, log, pb)

__all__ = [
    "GatewaySim", "Link", "Message", "BadFrame", "LinkClosed", "FAULTS", "frame",
    "command_text", "platform_time_text", "log_reply_text", "pb", "Z", "GARBAGE",
    "GARBAGE_FRAME_BODY", "OVERSIZE_LENGTH", "MAX_FRAME_LEN", "FRAME_HEADER_LEN",
    "DEFAULT_SRC_ID", "DEFAULT_HOST", "media_status", "main",
]

DEFAULT_HOST = "127.0.0.1"

_sim_numbers = itertools.count(1)
_cert_cache = {}
_cert_cache_lock = threading.Lock()


def command_text(request, sub_request=None, params=None, session=1, sequence=1,
                 timestamp=None, category="camera", extra_content=None):
    """A JSON command envelope as the platform sends it in a DevAppCmd of type 33.
    params None leaves "requestParams" out; extra_content adds members to
    "msgContent" itself."""
    content = {"request": request}
    if sub_request is not None:
        content["subRequest"] = sub_request
    if params is not None:
        content["requestParams"] = params
    if extra_content:
        content.update(extra_content)
    return json.dumps({
        "msgCategory": category,
        "msgSession": session,
        "msgSequence": sequence,
        "msgTimeStamp": int(time.time()) if timestamp is None else timestamp,
        "msgContent": content,
    })


def platform_time_text(time_ms, category="zarvo"):
    """The platform-time answer (DevIpCamCmd type 14), time in ms since 1970."""
    return json.dumps({"msgCategory": category, "msgTimeStamp": time_ms})


def log_reply_text(response):
    """The reply to a log upload (DevIpCamCmd type 13)."""
    return json.dumps({"msgContent": {"response": response}})



class GatewaySim:
    """The simulated gateway. start() listens on host:port (0 picks a port);
    stop() closes every link and joins every thread."""

    def __init__(self, tls=True, ca=None, login_result=0, device_status=0,
                 ping_pong_span=30, sd_upload_mode=None, wakeup_data=None,
                 server_time="auto", faults=(), host=DEFAULT_HOST, port=0,
                 cert_label=None, recv_buffer=None, media_sink=None,
                 max_records=None, media_codec=None,
                 media_keep_bytes=gateway_media.DEFAULT_KEEP_BYTES, events_dir=None,
                 cloud_dir=None):
        """ca: a testca.TestCA to sign the certificate (default: a CA of its own).
        Login answer fields set to None are left out; server_time "auto" is the
        current time in ms. recv_buffer sets SO_RCVBUF of accepted sockets (a
        small one makes stop_reading stall the device sooner). Every media
        package goes to the media tracker .media (sim/gateway_media.py; codec
        media_codec, None for the login's video type; at most media_keep_bytes
        of NAL units and of audio kept per path), then to media_sink(link,
        message) when one is given. max_records keeps only the newest received
        records of each link (for long runs). Alarm events, alarm files and
        capture pictures go to .events (sim/gateway_events.py), which keeps
        files in events_dir (default: a temporary directory removed by stop()).
        Cloud video goes, section by section, to .cloud (sim/gateway_cloud.py),
        which keeps the sections as files in cloud_dir (same default)."""
        self.tls = tls
        self.host = host
        self._want_port = port
        self.port = None
        self.ca = ca
        self._own_ca = False
        # A label of its own, so that simulators sharing a CA directory never
        # overwrite each other's certificate files.
        self._cert_label = cert_label or "gateway-%d-%d" % (os.getpid(), next(_sim_numbers))
        self._other_ca = None
        self._ctx = None
        self._other_ctx = None
        self.recv_buffer = recv_buffer
        self.media = gateway_media.MediaTracker(codec=media_codec, keep_bytes=media_keep_bytes)
        # Playback links (login channel 1) are reassembled apart from live media.
        self.playback = gateway_playback.PlaybackTracker(codec=media_codec,
                                                         keep_bytes=media_keep_bytes)
        self.extra_media_sink = media_sink
        self.media_sink = self._take_media
        self.max_records = max_records
        self.lock = threading.Condition(threading.RLock())
        self.events = gateway_events.EventCollector(directory=events_dir, lock=self.lock)
        self.cloud = gateway_cloud.CloudRecorder(directory=cloud_dir, lock=self.media.lock)
        self.media.cloud_listener = self.cloud
        self._login = dict(login_result=login_result, device_status=device_status,
                           ping_pong_span=ping_pong_span, sd_upload_mode=sd_upload_mode,
                           wakeup_data=wakeup_data, server_time=server_time,
                           product_secret=None)
        self._faults = {}
        self.links = []
        self.login_order = []        # the link of each login request, in order
        self.handshake_failures = 0
        self._listener = None
        self._accept_thread = None
        self._wake_r = self._wake_w = None
        self._stopping = False
        for name in faults:
            self.set_fault(name)

    # ---- set-up -------------------------------------------------------------

    @property
    def address(self):
        return self.host

    @property
    def ca_file(self):
        return self.ca.ca_file if self.ca is not None else None

    @property
    def other_ca_file(self):
        """The CA of the wrong_ca certificate (once that fault has been used)."""
        return self._other_ca.ca_file if self._other_ca is not None else None

    @property
    def platform_type(self):
        """The platform type that tells the device to use this link: 1 TLS, 0 plain."""
        return 1 if self.tls else 0

    def _tls_context(self, ca, label):
        # One certificate per CA and host name serves every simulator of the process.
        with _cert_cache_lock:
            cached = _cert_cache.get((ca.ca_file, self.host))
            if cached is None or not all(os.path.exists(f) for f in cached):
                cached = ca.server_cert(label, self.host)
                _cert_cache[(ca.ca_file, self.host)] = cached
        cert, key = cached
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        return ctx

    def _ensure_other_ca(self):
        if self.tls and self._other_ctx is None:
            self._other_ca = testca.TestCA(name="zarvo-sim-other-ca")
            self._other_ctx = self._tls_context(self._other_ca, self._cert_label)

    def start(self):
        if self.tls:
            if self.ca is None:
                self.ca = testca.TestCA()
                self._own_ca = True
            self._ctx = self._tls_context(self.ca, self._cert_label)
            if self.fault("wrong_ca"):
                self._ensure_other_ca()
        lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.recv_buffer:
            lst.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.recv_buffer)
        lst.bind((self.host, self._want_port))
        lst.listen(32)
        lst.setblocking(False)
        self._listener = lst
        self.port = lst.getsockname()[1]
        self._wake_r, self._wake_w = socket.socketpair()
        self._accept_thread = threading.Thread(target=self._accept_loop,
                                               name="gateway-accept", daemon=True)
        self._accept_thread.start()
        log("listening on %s:%d (%s)", self.host, self.port, "TLS" if self.tls else "plain TCP")
        return self

    def stop(self):
        """Closes the listener and every link, joins all threads, removes own CAs."""
        if self._accept_thread is None:
            return
        with self.lock:
            self._stopping = True
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass
        self._accept_thread.join(JOIN_TIMEOUT)
        with self.lock:
            links = list(self.links)
        for link in links:
            link._request_close("close", 0.0, wait=False)
        stuck = []
        for link in links:
            if link._thread.ident is not None:
                link._thread.join(JOIN_TIMEOUT)
                if link._thread.is_alive():
                    stuck.append(link._thread.name)
        if self._accept_thread.is_alive():
            stuck.append(self._accept_thread.name)
        for s in (self._listener, self._wake_r, self._wake_w):
            s.close()
        self._accept_thread = None
        for ca, own in ((self.ca, self._own_ca), (self._other_ca, True)):
            if ca is not None and own:
                ca.cleanup()
        self.events.close()
        self.cloud.close()
        if stuck:
            raise RuntimeError("threads did not end: " + ", ".join(stuck))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        sel = selectors.DefaultSelector()
        sel.register(self._listener, selectors.EVENT_READ)
        sel.register(self._wake_r, selectors.EVENT_READ)
        try:
            while True:
                with self.lock:
                    if self._stopping:
                        return
                sel.select(1.0)
                while True:
                    try:
                        sock, peer = self._listener.accept()
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError as e:
                        log("accept failed: %s", e)
                        break
                    self._add_link(sock, peer)
        except Exception:
            log("accept loop: %s", traceback.format_exc())
        finally:
            sel.close()

    def _add_link(self, sock, peer):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ctx = None
        if self.tls:
            ctx = self._other_ctx if self.fault("wrong_ca") and self._other_ctx else self._ctx
        with self.lock:
            if self._stopping:
                sock.close()
                return
            link = Link(self, len(self.links) + 1, sock, peer, ctx)
            self.links.append(link)
            self.lock.notify_all()
        link._start()

    def _take_media(self, link, rec):
        if not self.playback.take(link, rec):
            self.media(link, rec)
        if self.extra_media_sink is not None:
            self.extra_media_sink(link, rec)

    # ---- settings -----------------------------------------------------------

    def set_fault(self, name, on=True):
        """Switches a fault for every link (links may override it)."""
        _check_fault(name)
        if name == "wrong_ca" and on:
            self._ensure_other_ca()
        with self.lock:
            self._faults[name] = bool(on)
            links = list(self.links)
        for link in links:
            link._wake()

    def fault(self, name):
        with self.lock:
            return self._faults.get(name, False)

    def configure(self, **login_fields):
        """Changes the login answer for the following logins (login_result,
        device_status, ping_pong_span, sd_upload_mode, wakeup_data, server_time),
        or the product secret a login must carry (product_secret; None, the
        default, accepts any: a login with another one is refused with
        result 3)."""
        with self.lock:
            for key, value in login_fields.items():
                if key not in self._login:
                    raise ValueError("unknown login answer field %r" % key)
                self._login[key] = value

    def login_settings(self):
        with self.lock:
            return dict(self._login)

    # ---- observation --------------------------------------------------------

    def online_links(self):
        with self.lock:
            return [link for link in self.links if link.online]

    def wait_for(self, predicate, timeout=10.0, what="a condition"):
        """Waits until predicate() (called under the lock) is truthy and returns
        its value; raises TimeoutError after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = predicate()
                if value:
                    return value
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("gateway simulator: no %s within %.1f s" % (what, timeout))
                self.lock.wait(remaining)

    def wait_links(self, n, timeout=10.0, online=True):
        """Waits for n links (online ones, or accepted ever); returns them."""
        def enough():
            links = [link for link in self.links if link.online or not online]
            return links if len(links) >= n else None
        return self.wait_for(enough, timeout, "%d %slinks" % (n, "online " if online else ""))

    def wait_login(self, timeout=10.0, count=1):
        """Waits for the count-th login request in all; returns its link."""
        return self.wait_for(
            lambda: self.login_order[count - 1] if len(self.login_order) >= count else None,
            timeout, "login number %d" % count)

    def stats(self):
        with self.lock:
            return {
                "links_online": sum(1 for link in self.links if link.online),
                "links_total": len(self.links),
                "logins": len(self.login_order),
                "messages_in": sum(link.messages_in for link in self.links),
                "messages_out": sum(link.messages_out for link in self.links),
                "pings": sum(link.pings for link in self.links),
                "bad_frames": sum(len(link.bad_frames) for link in self.links),
                "handshake_failures": self.handshake_failures,
            }


# Media kept per path by the command line, which may run for hours.
DEMO_MEDIA_KEEP_BYTES = 8 * 1024 * 1024


def media_status(media):
    """", live video 25.0 fps 812 kbit/s, ..." for each path that carried
    something within the tracker's window, and the media problems so far."""
    parts = []
    for kind in gateway_media.VIDEO_TYPES:
        fps, bps = media.rates(kind)
        if bps:
            parts.append("%s %.1f fps %.0f kbit/s" % (gateway_media.PATH_NAMES[kind], fps,
                                                       bps / 1000))
    for kind in gateway_media.AUDIO_TYPES:
        _, bps = media.rates(kind)
        if bps:
            parts.append("%s %.0f kbit/s" % (gateway_media.PATH_NAMES[kind], bps / 1000))
    problems = sum(m.problem_count for m in media.links())
    if problems:
        parts.append("%d media problems" % problems)
    return "".join(", " + p for p in parts)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated access gateway.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default=DEFAULT_HOST)
    parser.add_argument("--plain", action="store_true", help="plain TCP instead of TLS")
    parser.add_argument("--ping-pong-span", type=int, default=30)
    parser.add_argument("--login-result", type=int, default=0)
    parser.add_argument("--device-status", type=int, default=0)
    parser.add_argument("--ca-dir", help="share the CA in this directory (created if missing)")
    parser.add_argument("--ca-file", help="sign with this existing CA certificate")
    parser.add_argument("--ca-key", help="the key of --ca-file")
    parser.add_argument("--fault", action="append", default=[], choices=FAULTS)
    parser.add_argument("--status-interval", type=float, default=5.0)
    parser.add_argument("--max-records", type=int, default=2000,
                        help="received messages kept per link")
    parser.add_argument("--media-codec", choices=gateway_media.CODECS,
                        help="video codec of the media (default: the login's video type)")
    parser.add_argument("--events-dir", help="keep rebuilt alarm files and capture pictures here")
    parser.add_argument("--cloud-dir", help="keep the cloud-recording sections here")
    args = parser.parse_args(argv)
    if (args.ca_file is None) != (args.ca_key is None):
        parser.error("--ca-file and --ca-key go together")

    ca = None
    if args.ca_file:
        ca = testca.TestCA(ca_file=args.ca_file, key_file=args.ca_key, directory=args.ca_dir)
    elif args.ca_dir:
        os.makedirs(args.ca_dir, exist_ok=True)
        ca = testca.TestCA(directory=args.ca_dir, reuse=True)

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    sim = GatewaySim(tls=not args.plain, ca=ca, login_result=args.login_result,
                     device_status=args.device_status, ping_pong_span=args.ping_pong_span,
                     faults=args.fault, host=args.host, port=args.port,
                     max_records=args.max_records, media_codec=args.media_codec,
                     media_keep_bytes=DEMO_MEDIA_KEEP_BYTES, events_dir=args.events_dir,
                     cloud_dir=args.cloud_dir)
    sim.start()
    try:
        print(json.dumps({"port": sim.port, "host": sim.host, "tls": sim.tls,
                          "platform_type": sim.platform_type, "ca_file": sim.ca_file}),
              flush=True)
        while not stop.wait(args.status_interval):
            s = sim.stats()
            print("gateway: links online %d, logins %d, messages in %d, out %d, pings %d, "
                  "bad frames %d%s%s" % (s["links_online"], s["logins"], s["messages_in"],
                                         s["messages_out"], s["pings"], s["bad_frames"],
                                         media_status(sim.media),
                                         sim.events.status() + sim.cloud.status()),
                  flush=True)
            for entry in sim.playback.report():
                print("gateway: " + gateway_playback.describe(entry), flush=True)
    finally:
        sim.stop()
        if ca is not None:
            ca.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
