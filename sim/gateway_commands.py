"""Platform commands over the simulated gateway: send any command with its
envelope, wait for what the device answers and look at it member by member.

    from gateway_commands import Commands
    cmds = Commands(link)                       # a gateway.Link that is online
    sent = cmds.send(1793, 1012)                # envelope with a fresh session
    answer = cmds.wait_answer(sent)             # the text that echoes it
    answer.keys()                               # member names, in order
    answer["msgContent"]["result"]
    answers = cmds.roundtrip(1792, 85)          # everything the command caused

A device text is an Answer: carrier "app" (DevAppCmd) or "ipc"
(DevIpCamCmd), its type, the ids, the text, the parsed JSON with member order
kept (object_pairs_hook; a repeated member is recorded in .problems) and the
binary data with data_size.

Commands are handled one at a time, in order, so an acknowledged command
(1793/1012) works as a barrier: once its answer is in, every earlier command
has produced all it ever will. roundtrip() and barrier() use that instead of
waiting and hoping that nothing more comes.

For the demo, run_line(cmds, line) understands the short names of
DEMO_COMMANDS ("live-on", "sd-info", ...) and "cmd REQUEST SUB [JSON]".
"""

import collections
import itertools
import json
import os
import shlex
import struct
import sys
import threading
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE] + [_HERE]
from gateway_link import Z, pb  # noqa: E402

__all__ = ["Commands", "Answer", "Sent", "command_envelope", "ordered_json",
           "record_entries", "DEMO_COMMANDS", "run_line", "APP_JSON_TYPE"]

APP_JSON_TYPE = 33
ACK_REQUEST = (1793, 1012)
DEFAULT_TIMEOUT = 10.0
RECORD_ENTRY_LEN = 12

_sessions = itertools.count(5000)
_sessions_lock = threading.Lock()


def _next_session():
    with _sessions_lock:
        return next(_sessions)


class _Members(collections.OrderedDict):
    """A JSON object with its member order and any repeated member names."""

    def __init__(self, pairs=()):
        super().__init__()
        self.repeated = []
        for k, v in pairs:
            if k in self:
                self.repeated.append(k)
            self[k] = v


def ordered_json(text):
    """Parses text; objects keep their member order (and note repeats)."""
    return json.loads(text, object_pairs_hook=_Members)


def _repeats(value, path=""):
    out = []
    if isinstance(value, _Members):
        out += ["%s.%s repeated" % (path, k) for k in value.repeated]
        for k, v in value.items():
            out += _repeats(v, path + "." + k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            out += _repeats(v, "%s[%d]" % (path, i))
    return out


def command_envelope(request, sub_request=None, params=None, session=1, sequence=1,
                     timestamp=None, category="camera", extra_content=None,
                     omit=(), content=None):
    """The envelope as the platform writes it, as text. params None leaves
    "requestParams" out; extra_content adds members to "msgContent"; omit
    names top-level members to leave out; content replaces "msgContent"
    whole (any JSON value)."""
    if content is None:
        content = collections.OrderedDict([("request", request)])
        if sub_request is not None:
            content["subRequest"] = sub_request
        if params is not None:
            content["requestParams"] = params
        if extra_content:
            content.update(extra_content)
    env = collections.OrderedDict([
        ("msgCategory", category),
        ("msgSession", session),
        ("msgSequence", sequence),
        ("msgTimeStamp", int(time.time()) if timestamp is None else timestamp),
        ("msgContent", content),
    ])
    for name in omit:
        env.pop(name, None)
    return json.dumps(env)


def record_entries(data):
    """The (start, end, kind) entries of a recording-list packet."""
    if len(data) % RECORD_ENTRY_LEN:
        raise ValueError("packet of %d bytes is not a whole number of entries" % len(data))
    out = []
    for off in range(0, len(data), RECORD_ENTRY_LEN):
        start, end, kind, pad = struct.unpack_from(">IIHH", data, off)
        if pad:
            raise ValueError("entry at %d has padding %d" % (off, pad))
        out.append((start, end, kind))
    return out


class Sent:
    """A command as it went out: its session, sequence and the link mark from
    which its answers are looked for."""

    __slots__ = ("session", "sequence", "mark", "text", "record")

    def __init__(self, session, sequence, mark, text, record):
        self.session = session
        self.sequence = sequence
        self.mark = mark
        self.text = text
        self.record = record

    def __repr__(self):
        return "<Sent session %s sequence %s>" % (self.session, self.sequence)


class Answer:
    """One DevAppCmd or DevIpCamCmd the device sent."""

    def __init__(self, message):
        self.message = message              # the gateway record (gateway_link.Message)
        sub = message.sub
        self.carrier = "app" if message.type == Z.DevAppCmd else "ipc"
        self.type = sub.type
        self.src_device_id = sub.src_device_id
        self.has_dst = sub.HasField("dst_device_id")
        self.has_count = message.type == Z.DevAppCmd and (sub.HasField("count") or sub.HasField("id"))
        self.text = sub.msg if sub.HasField("msg") else None
        self.data = bytes(sub.data) if sub.HasField("data") else None
        self.data_size = sub.data_size if sub.HasField("data_size") else None
        self.problems = list(message.problems)
        self.json = None
        if self.text is not None:
            try:
                self.json = ordered_json(self.text)
            except ValueError:
                pass                        # not every text is JSON (live-resolution notice)
            else:
                self.problems += _repeats(self.json)

    @property
    def seq(self):
        return self.message.seq

    def keys(self):
        return list(self.json.keys()) if isinstance(self.json, dict) else []

    def __getitem__(self, key):
        return self.json[key]

    def get(self, key, default=None):
        return self.json.get(key, default) if isinstance(self.json, dict) else default

    @property
    def session(self):
        return self.get("msgSession")

    @property
    def sequence(self):
        return self.get("msgSequence")

    def is_generic(self):
        """The generic answer: DevAppCmd 33 whose content is result, subResponse, response."""
        content = self.get("msgContent")
        return (self.carrier == "app" and self.type == APP_JSON_TYPE and isinstance(content, dict)
                and list(content.keys()) == ["result", "subResponse", "response"])

    def __repr__(self):
        return "<Answer %s %d seq %d: %s>" % (self.carrier, self.type, self.seq,
                                             (self.text or "")[:80].replace("\n", " "))


class Commands:
    """Sends platform commands on one link and finds the device's texts."""

    def __init__(self, link, src_device_id="sim-app", dst_device_id=None):
        self.link = link
        self.src_device_id = src_device_id
        self.dst_device_id = dst_device_id

    # ---- sending ------------------------------------------------------------

    def send(self, request, sub_request=None, params=None, session=None, sequence=None,
             text=None, type=APP_JSON_TYPE, **envelope):
        """Sends a command (a DevAppCmd of type 33 by default) with a fresh
        session unless one is given; text sends that text as it is instead of
        an envelope. Returns a Sent."""
        session = _next_session() if session is None else session
        sequence = session if sequence is None else sequence
        if text is None:
            text = command_envelope(request, sub_request, params, session=session,
                                    sequence=sequence, **envelope)
        mark = self.link.mark()
        rec = self.link.send_app_cmd(text, type=type, src_device_id=self.src_device_id,
                                     dst_device_id=self.dst_device_id)
        return Sent(session, sequence, mark, text, rec)

    def send_ipc(self, text, type):
        """Sends a DevIpCamCmd (13 log-upload reply, 14 platform time)."""
        mark = self.link.mark()
        rec = self.link.send_ipcam_cmd(text, type=type)
        return Sent(None, None, mark, text, rec)

    # ---- looking ------------------------------------------------------------

    def answers(self, since=0, carrier=None, type=None):
        """Device texts received from link mark since on, in order."""
        out = []
        for m in self.link.messages(since=since):
            if m.type not in (Z.DevAppCmd, Z.DevIpCamCmd) or m.sub is None:
                continue
            a = Answer(m)
            if (carrier is None or a.carrier == carrier) and (type is None or a.type == type):
                out.append(a)
        return out

    def wait_for(self, predicate, since=0, timeout=DEFAULT_TIMEOUT, what="an answer"):
        """The first device text from mark since on for which predicate(answer)
        is true; raises TimeoutError."""
        def find():
            for a in self.answers(since):
                if predicate(a):
                    return a
            return None
        return self.link.wait_for(find, timeout, what)

    def wait_answer(self, sent, timeout=DEFAULT_TIMEOUT, carrier=None, type=None):
        """The first text after sent that echoes its session and sequence."""
        def echoes(a):
            return (a.session == sent.session and a.sequence == sent.sequence
                    and (carrier is None or a.carrier == carrier)
                    and (type is None or a.type == type))
        return self.wait_for(echoes, sent.mark, timeout,
                             "an answer to session %s" % sent.session)

    def barrier(self, since=0, timeout=DEFAULT_TIMEOUT):
        """Sends an acknowledged command and waits for its answer; returns the
        device texts from mark since up to it (the barrier's answer left out)."""
        ack = self.send(*ACK_REQUEST, params={})
        end = self.wait_for(lambda a: a.is_generic() and a.session == ack.session
                            and a["msgContent"]["response"] == ACK_REQUEST[0]
                            and a["msgContent"]["subResponse"] == ACK_REQUEST[1],
                            ack.mark, timeout, "the barrier's answer")
        return [a for a in self.answers(since) if a.seq < end.seq]

    def roundtrip(self, request, sub_request=None, params=None, timeout=DEFAULT_TIMEOUT, **kw):
        """Sends a command and returns every device text it produced."""
        sent = self.send(request, sub_request, params, **kw)
        return self.barrier(sent.mark, timeout)


# ---- the demo's short commands --------------------------------------------

DEMO_COMMANDS = collections.OrderedDict([
    ("live-on", (1815, -1, {"value": 1})),
    ("live-off", (1815, -1, {"value": 0})),
    ("sd-info", (1792, 85, None)),
    ("records", (1792, 1001, {"startDateTime": 0, "endDateTime": 2000000000})),
    ("osd", (1792, 1007, None)),
    ("params", (1792, 1011, {"getParams": ["motionDetect", "intrusionDetection",
                                           "crossBorderDetection", "imageDisplay"]})),
    ("venc", (1792, 1015, None)),
    ("rotate", (1793, 23, {"value": 180})),
    ("resolution-720", (1793, 30, {"value": 0})),
    ("resolution-1080", (1793, 30, {"value": 1})),
    ("set-osd", (1793, 1007, {"title": "zarvo demo", "titleLocation": 1, "titleShowStatus": 1,
                              "timeShowStatus": 1})),
    ("ack", (1793, 1012, None)),
    ("reboot", (1793, 1013, {})),
    ("format-sd", (1793, 1014, {})),
    ("upload-log", (4100, None, None)),
])


def run_line(cmds, line):
    """Runs one demo command line; returns the answers it produced, or a
    usage text (str) for a line it does not understand."""
    words = shlex.split(line)
    if not words:
        return []
    if words[0] in DEMO_COMMANDS:
        request, sub, params = DEMO_COMMANDS[words[0]]
        return cmds.roundtrip(request, sub, params)
    if words[0] == "cmd" and len(words) in (3, 4):
        try:
            request, sub = int(words[1]), int(words[2])
            params = json.loads(words[3]) if len(words) == 4 else None
        except ValueError as e:
            return "bad command: %s" % e
        return cmds.roundtrip(request, sub, params)
    return "commands: %s, cmd REQUEST SUB [JSON]" % ", ".join(DEMO_COMMANDS)
