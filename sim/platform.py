#!/usr/bin/python3
"""Simulated device-management platform: the HTTPS end of the camera's
platform requests.

Listens on 127.0.0.1 only, over TLS with a server certificate for 127.0.0.1
from a throw-away test CA. Every request is an HTTP POST whose body is the
signed form the camera sends, taken exactly as it arrives (nothing is
URL-decoded):

    accessKey=<key>&jsonObject=<JSON text>&signature=<32 upper-case hex digits>

The signature is the MD5 of <secret> "accessKey=" <key> "jsonObject=" <JSON
text>, checked against the access key and secret the platform was given.
The JSON text's "msgType" names one of seven request kinds (KINDS); each is
answered with a configurable JSON object. The defaults let a camera register
(a device token, a unified id and link type 1) and learn a gateway address.
A request with a bad key or signature is answered with errorCode
SIGNATURE_ERROR_CODE, an unknown msgType with UNKNOWN_REQUEST_CODE.

Every request is recorded (PlatformRequest): the raw body, the JSON text, the
decoded object with its member order, the key, the signature and whether it
was valid. The settings fetch is answered with the camera settings of
.settings (sim/platform_settings.py), which tests and the demo change while
the platform runs.

Fault modes, per request kind (set_fault(kind, name, ...), kind "*" for all):
  error_code   answer with errorCode `code` (default "1001")
  msg_type     answer with msgType `msg_type` (default "MSG_P_WRONG_RSP")
  size         pad the answer to exactly `size` bytes (default 5120)
  delay        wait `seconds` (default 7) before answering
  close        close the connection without answering
and for the whole server: use_foreign_certificate(True) serves a certificate
from another CA.

Command line (for the demo):
  platform.py [--port 0] [--access-key K] [--access-secret S]
              [--gateway-addr A] [--gateway-port P] [--link-type N]
              [--ca-dir DIR | --ca-file F --ca-key K] [--verbose]
prints {"url": ..., "port": ..., "ca_file": ..., ...} as one JSON line on
stdout and runs until SIGINT or SIGTERM; with --verbose every request is
printed on stderr.
"""

import os
import sys

# This file's name is also a standard module's: keep its directory behind the
# standard library on the search path (before anything else is imported),
# and reach testca through it.
_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE] + [_HERE]

import argparse  # noqa: E402
import collections  # noqa: E402
import hashlib  # noqa: E402
import json  # noqa: E402
import secrets  # noqa: E402
import signal  # noqa: E402
import ssl  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer  # noqa: E402

import platform_settings  # noqa: E402
import testca  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_ACCESS_KEY = "zarvo-sim-access-key"
DEFAULT_ACCESS_SECRET = "zarvo-sim-access-secret"
SIGNATURE_ERROR_CODE = "1002"
UNKNOWN_REQUEST_CODE = "1003"
MAX_BODY = 64 * 1024        # larger request bodies are refused unread
ANSWER_LIMIT = 5120         # the camera's answer buffer

# kind: (request msgType, answer msgType)
KINDS = collections.OrderedDict([
    ("reg", ("MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_REQ", "MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_RSP")),
    ("addr", ("MSG_P_THD_GET_CAMERA_CHN_ADDR_REQ", "MSG_P_THD_GET_CAMERA_CHN_ADDR_RSP")),
    ("get_settings", ("MSG_P_THD_GET_CAMERA_SETTINGS_REQ", "MSG_P_THD_GET_CAMERA_SETTINGS_RSP")),
    ("set_settings", ("MSG_P_THD_SET_CAMERA_SETTINGS_REQ", "MSG_P_THD_SET_CAMERA_SETTINGS_RSP")),
    ("version", ("MSG_P_THD_SET_CAMERA_INFO_REQ", "MSG_P_THD_SET_CAMERA_INFO_RSP")),
    ("alarm", ("MSG_P_PUSH_NOTIFICATION_REQ", "MSG_P_PUSH_NOTIFICATION_RSP")),
    ("event", ("MSG_P_PUSH_EVENT_NOTIFICATION_REQ", "MSG_P_PUSH_EVENT_NOTIFICATION_RSP")),
])
KIND_OF_MSG_TYPE = {req: kind for kind, (req, _) in KINDS.items()}

FAULTS = {
    "error_code": {"code": "1001"},
    "msg_type": {"msg_type": "MSG_P_WRONG_RSP"},
    "size": {"size": ANSWER_LIMIT},
    "delay": {"seconds": 7.0},
    "close": {},
}


def sign(secret, key, json_text):
    """The signature of a request, as the camera computes it."""
    data = (secret + "accessKey=" + key + "jsonObject=" + json_text).encode("utf-8")
    return hashlib.md5(data).hexdigest().upper()


def parse_body(raw):
    """Splits a request body into (key, json_text, signature); raises
    ValueError when it does not have the camera's form."""
    text = raw.decode("utf-8")
    head = "accessKey="
    if not text.startswith(head):
        raise ValueError("body does not start with accessKey=")
    j = text.find("&jsonObject=")
    s = text.rfind("&signature=")
    if j < 0 or s < 0 or s < j:
        raise ValueError("body lacks &jsonObject= or &signature=")
    return text[len(head):j], text[j + len("&jsonObject="):s], text[s + len("&signature="):]


class PlatformRequest:
    """One request as the platform received it."""

    def __init__(self, seq, path, headers, raw_body):
        self.seq = seq
        self.time = time.monotonic()
        self.path = path
        self.headers = headers          # list of (name, value) in order
        self.raw_body = raw_body        # bytes, exactly as received
        self.access_key = None
        self.json_text = None           # the JSON text between the markers
        self.json = None                # OrderedDict, member order kept
        self.signature = None
        self.signature_ok = False
        self.kind = None                # a key of KINDS, or None
        self.error = None               # why the body could not be read
        self.answer = None              # bytes sent back, or None
        self.fault = None               # the fault applied, if any

    @property
    def msg_type(self):
        return self.json.get("msgType") if isinstance(self.json, dict) else None

    @property
    def keys(self):
        """The request's member names in the order they were sent."""
        return list(self.json.keys()) if isinstance(self.json, dict) else []

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def as_dict(self):
        return {"seq": self.seq, "kind": self.kind, "path": self.path,
                "signature_ok": self.signature_ok, "error": self.error,
                "fault": self.fault, "json": self.json,
                "raw_body": self.raw_body.decode("utf-8", "replace")}

    def __repr__(self):
        return "<PlatformRequest %d %s sig=%s>" % (self.seq, self.kind or self.error, self.signature_ok)


def _ordered(obj):
    return collections.OrderedDict(obj.items() if isinstance(obj, dict) else obj)


def _encode(obj):
    return json.dumps(obj, separators=(",", ":")).encode("utf-8")


def _padded(obj, size):
    """obj as JSON of exactly size bytes, grown by a "pad" member."""
    grown = _ordered(obj)
    grown["pad"] = ""
    base = len(_encode(grown))
    if size < base:
        raise ValueError("answer is already %d bytes, more than %d" % (base, size))
    grown["pad"] = "x" * (size - base)
    data = _encode(grown)
    assert len(data) == size
    return data


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, platform):
        self.platform = platform
        super().__init__((HOST, platform._want_port), _Handler)

    def get_request(self):
        sock, addr = super().get_request()
        # The handshake runs on the connection's own thread (in setup()).
        ctx = self.platform._current_context()
        return ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        self.platform._note_connection_error(sys.exc_info()[1])


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"   # so that "Expect: 100-continue" is answered
    timeout = 15

    def setup(self):
        self.request.settimeout(self.timeout)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            self.server.platform._note_handshake_failure(e)
            raise
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self._send(405, b'{"error":"POST only"}')

    def do_POST(self):
        platform = self.server.platform
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self._send(413, b'{"error":"body too large"}')
            return
        raw = self.rfile.read(length) if length else b""
        req = platform._receive(self.path, list(self.headers.items()), raw)
        fault, answer = platform._answer(req)
        if fault is not None and fault[0] == "close":
            self.close_connection = True
            return
        if fault is not None and fault[0] == "delay":
            if platform._stopping.wait(fault[1]["seconds"]):
                self.close_connection = True
                return
        try:
            self._send(200, answer)
        except OSError:
            pass  # the camera gave up waiting

    def _send(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True


class Platform:
    """The simulated platform. start() returns it; stop() ends it.

    Answers: answer_for(kind) is the object a kind is answered with;
    update_answer(kind, **members) changes or adds members, remove_member()
    drops one, set_answer(kind, obj) replaces the whole object and
    set_raw_answer(kind, data) sends data as it is. reset_answers() restores
    the defaults. set_gateway(addr, port) and the registration defaults
    (link_type, token and unified id per device) are the usual knobs.

    Records: requests() lists what arrived, wait_requests(n) waits for it,
    clear() forgets it."""

    def __init__(self, access_key=DEFAULT_ACCESS_KEY, access_secret=DEFAULT_ACCESS_SECRET,
                 gateway_addr=HOST, gateway_port=8443, link_type=1, ca=None, port=0,
                 cert_label="platform", settings=None):
        """ca: a testca.TestCA that signs the certificate (default: a CA of its
        own, removed at stop()). settings: the camera settings the fetch is
        answered with (sim/platform_settings.py; default: plans off)."""
        self.settings = settings or platform_settings.CameraSettings()
        self.access_key = access_key
        self.access_secret = access_secret
        self.gateway_addr = gateway_addr
        self.gateway_port = gateway_port
        self.link_type = link_type
        self.ca = ca
        self._own_ca = ca is None
        self._other_ca = None
        self._cert_label = cert_label
        self._want_port = port
        self.port = None
        self._ctx = None
        self._other_ctx = None
        self._foreign = False
        self._lock = threading.Condition()
        self._requests = []
        self._answers = {}
        self._raw_answers = {}
        self._faults = {}
        self._devices = {}              # device id: (token, unified id)
        self.handshake_failures = []
        self.connection_errors = []
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # ---- life cycle ---------------------------------------------------------

    @property
    def ca_file(self):
        return self.ca.ca_file if self.ca is not None else None

    @property
    def other_ca_file(self):
        """The CA of the foreign certificate, once it has been made."""
        return self._other_ca.ca_file if self._other_ca is not None else None

    @property
    def url(self):
        return "https://%s:%d/openapi" % (HOST, self.port)

    def _context(self, ca):
        cert, key = ca.server_cert(self._cert_label, HOST)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(cert, key)
        return ctx

    def _current_context(self):
        with self._lock:
            return self._other_ctx if self._foreign else self._ctx

    def start(self):
        if self.ca is None:
            self.ca = testca.TestCA()
        self._ctx = self._context(self.ca)
        self._server = _Server(self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name="platform-sim", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(10)
            self._server = None
        if self._own_ca and self.ca is not None:
            self.ca.cleanup()
        if self._other_ca is not None:
            self._other_ca.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def use_foreign_certificate(self, on=True):
        """Serve a certificate from another CA to the connections that follow."""
        if on and self._other_ctx is None:
            self._other_ca = testca.TestCA(name="zarvo-sim-other-ca")
            self._other_ctx = self._context(self._other_ca)
        with self._lock:
            self._foreign = on

    # ---- answers ------------------------------------------------------------

    @staticmethod
    def _check_kind(kind):
        if kind not in KINDS:
            raise KeyError("unknown request kind %r (one of %s)" % (kind, ", ".join(KINDS)))

    def device(self, device_id):
        """(token, unified id) issued to a device id, made on first use."""
        with self._lock:
            if device_id not in self._devices:
                self._devices[device_id] = (secrets.token_hex(16),
                                            "UID%012d" % (len(self._devices) + 1))
            return self._devices[device_id]

    def _default_answer(self, kind, req):
        answer = collections.OrderedDict([("errorCode", "0"), ("msgType", KINDS[kind][1])])
        if kind == "reg":
            token, unified = self.device(str(req.json.get("deviceId", "")))
            answer.update([("deviceToken", token), ("unifiedId", unified),
                           ("linkZarvoType", self.link_type)])
        elif kind == "addr":
            answer.update([("serverAddr", self.gateway_addr),
                           ("serverPort", str(self.gateway_port))])
        elif kind == "get_settings":
            answer["camRW"] = self.settings.cam_rw()
        return answer

    def set_gateway(self, addr, port):
        """The gateway address answered from now on; port may be any value
        (it is sent as a string)."""
        with self._lock:
            self.gateway_addr = addr
            self.gateway_port = port

    def answer_for(self, kind, req=None):
        """The answer object for kind (for req, when the default needs it)."""
        self._check_kind(kind)
        with self._lock:
            if kind in self._answers:
                return collections.OrderedDict(self._answers[kind])
        if req is None:
            req = PlatformRequest(0, "", [], b"")
            req.json = {}
        return self._default_answer(kind, req)

    def set_answer(self, kind, obj):
        """Answer kind with obj (a dict or a list of pairs, order kept)."""
        self._check_kind(kind)
        with self._lock:
            self._answers[kind] = _ordered(obj)
            self._raw_answers.pop(kind, None)

    def update_answer(self, kind, **members):
        """Change or add members of kind's answer (defaults made per request
        are fixed at their current values)."""
        obj = self.answer_for(kind)
        obj.update(members)
        self.set_answer(kind, obj)

    def remove_member(self, kind, key):
        obj = self.answer_for(kind)
        obj.pop(key, None)
        self.set_answer(kind, obj)

    def set_raw_answer(self, kind, data):
        """Answer kind with these bytes as they are."""
        self._check_kind(kind)
        with self._lock:
            self._raw_answers[kind] = bytes(data)

    def reset_answers(self):
        with self._lock:
            self._answers.clear()
            self._raw_answers.clear()

    # ---- faults -------------------------------------------------------------

    def set_fault(self, kind, name, **params):
        """Apply fault name to every following request of kind ("*": all)."""
        if name not in FAULTS:
            raise KeyError("unknown fault %r (one of %s)" % (name, ", ".join(FAULTS)))
        if kind != "*":
            self._check_kind(kind)
        unknown = set(params) - set(FAULTS[name])
        if unknown:
            raise TypeError("fault %s takes %s, not %s" % (name, list(FAULTS[name]), sorted(unknown)))
        merged = dict(FAULTS[name])
        merged.update(params)
        with self._lock:
            self._faults[kind] = (name, merged)

    def clear_faults(self):
        with self._lock:
            self._faults.clear()
            self._foreign = False

    # ---- records ------------------------------------------------------------

    def requests(self, kind=None):
        with self._lock:
            return [r for r in self._requests if kind is None or r.kind == kind]

    def wait_requests(self, count, kind=None, timeout=10.0):
        """Waits until count requests (of kind) have arrived; returns them."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                got = [r for r in self._requests if kind is None or r.kind == kind]
                if len(got) >= count:
                    return got
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d %s requests after %.1f s"
                                       % (len(got), count, kind or "", timeout))
                self._lock.wait(left)

    def clear(self):
        with self._lock:
            self._requests.clear()
            self.handshake_failures.clear()
            self.connection_errors.clear()

    # ---- the server side ----------------------------------------------------

    def _receive(self, path, headers, raw):
        with self._lock:
            req = PlatformRequest(len(self._requests) + 1, path, headers, raw)
        try:
            req.access_key, req.json_text, req.signature = parse_body(raw)
            req.json = json.loads(req.json_text, object_pairs_hook=collections.OrderedDict)
            if not isinstance(req.json, dict):
                raise ValueError("jsonObject is not an object")
        except ValueError as e:  # UnicodeDecodeError and JSONDecodeError included
            req.error = str(e)
        if req.error is None:
            req.signature_ok = (req.access_key == self.access_key and
                                req.signature == sign(self.access_secret, req.access_key, req.json_text))
            req.kind = KIND_OF_MSG_TYPE.get(req.json.get("msgType"))
        return req

    def _answer(self, req):
        """(fault or None, answer bytes) for req; records req."""
        fault = None
        if req.error is not None:
            data = _encode({"errorCode": UNKNOWN_REQUEST_CODE, "msgType": "", "error": req.error})
        elif req.kind is None:
            data = _encode({"errorCode": UNKNOWN_REQUEST_CODE, "msgType": ""})
        elif not req.signature_ok:
            data = _encode({"errorCode": SIGNATURE_ERROR_CODE, "msgType": KINDS[req.kind][1]})
        else:
            with self._lock:
                fault = self._faults.get(req.kind) or self._faults.get("*")
                raw = self._raw_answers.get(req.kind)
            if raw is not None:
                data = raw
                obj = None
            else:
                obj = self.answer_for(req.kind, req)
            if fault is not None and obj is not None:
                name, params = fault
                if name == "error_code":
                    obj["errorCode"] = params["code"]
                elif name == "msg_type":
                    obj["msgType"] = params["msg_type"]
            if obj is not None:
                if fault is not None and fault[0] == "size":
                    data = _padded(obj, fault[1]["size"])
                else:
                    data = _encode(obj)
        req.fault = fault[0] if fault is not None else None
        req.answer = None if req.fault == "close" else data
        with self._lock:
            self._requests.append(req)
            self._lock.notify_all()
        if self.on_request is not None:
            self.on_request(req)
        return fault, data

    on_request = None  # called with every PlatformRequest (the command line prints them)

    def _note_handshake_failure(self, error):
        with self._lock:
            self.handshake_failures.append(str(error))
            self._lock.notify_all()

    def _note_connection_error(self, error):
        with self._lock:
            self.connection_errors.append(repr(error))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated device-management platform (HTTPS).")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--access-key", default=DEFAULT_ACCESS_KEY)
    parser.add_argument("--access-secret", default=DEFAULT_ACCESS_SECRET)
    parser.add_argument("--gateway-addr", default=HOST, help="serverAddr of the gateway-address answer")
    parser.add_argument("--gateway-port", default="8443", help="serverPort of the gateway-address answer")
    parser.add_argument("--link-type", type=int, default=1, help="linkZarvoType: 1 TLS, other plain")
    parser.add_argument("--ca-dir", help="share the CA in this directory (created if missing)")
    parser.add_argument("--ca-file", help="sign with this existing CA certificate")
    parser.add_argument("--ca-key", help="the key of --ca-file")
    parser.add_argument("--verbose", action="store_true", help="print every request on stderr")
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

    sim = Platform(access_key=args.access_key, access_secret=args.access_secret,
                   gateway_addr=args.gateway_addr, gateway_port=args.gateway_port,
                   link_type=args.link_type, ca=ca, port=args.port)
    if args.verbose:
        sim.on_request = lambda req: print("platform: " + json.dumps(req.as_dict()),
                                           file=sys.stderr, flush=True)
    sim.start()
    try:
        print(json.dumps({"url": sim.url, "host": HOST, "port": sim.port, "ca_file": sim.ca_file,
                          "access_key": sim.access_key}), flush=True)
        while not stop.wait(1.0):
            pass
    finally:
        sim.stop()
        if ca is not None:
            ca.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
