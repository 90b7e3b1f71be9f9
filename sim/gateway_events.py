"""Alarm events, alarm files and capture pictures seen by the simulated gateway.

The camera sends three kinds of message for them:

  DevIpCamCmd type 4   an alarm event: msg is a JSON text
                         {"msgTimeStamp", "msgSession", "msgSequence",
                          "msgCategory": "camera",
                          "msgContent": {"requestParams": {"alarmType",
                              "channel", "isPicture", "picType", "isRecord"}}}
                       and data the whole picture (a JPEG when picType is 1)
  DevIpCamCmd type 9   one piece of an alarm file: msg is a JSON text
                         {"msgTimeStamp", "msgSequence", "msgSession",
                          "msgCategory": "camera",
                          "msgContent": {"requestParams": {"totalPackets",
                              "currentPacketNo", "fileType"}}}
                       and data at most 10240 bytes of the file (fileType 1 a
                       JPEG picture, 0 an MP4 clip); every piece but the last
                       carries exactly 10240 bytes
  MediaPackage type 5  a cloud-capture picture: data the whole JPEG,
                       ipcam_time its time in milliseconds

The collector (GatewaySim.events) decodes the events, rebuilds each file from
its pieces (per link and fileType, pieces numbered 1 to totalPackets in
order) and keeps rebuilt files and capture pictures as files in a directory
(its own temporary one, made at the first file, unless one is given). Whatever breaks a rule goes into
problems; a file whose pieces break the numbering is dropped.

    ev = sim.events                  # shares the gateway's lock: sim.wait_for works
    sim.wait_for(lambda: ev.clips(), timeout=30)
    ev.events[0].json, ev.events[0].picture, ev.events[0].alarm_type
    ev.pictures()[0].path, ev.clips()[0].path, ev.captures[0].path
    ev.problems, ev.counts(), ev.status()
"""

import json
import os
import shutil
import tempfile
import threading

EVENT_TYPE = 4
FILE_TYPE = 9
CAPTURE_PACKAGE = 5
MEDIA_PACKAGE_MESSAGE = 3
IPCAM_CMD_MESSAGE = 7
PIECE_LEN = 10240
FILE_CLIP = 0
FILE_PICTURE = 1
FILE_KINDS = {FILE_CLIP: ("clip", "mp4"), FILE_PICTURE: ("picture", "jpg")}

EVENT_KEYS = ["msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "msgContent"]
FILE_KEYS = ["msgTimeStamp", "msgSequence", "msgSession", "msgCategory", "msgContent"]
EVENT_PARAMS = ["alarmType", "channel", "isPicture", "picType", "isRecord"]
FILE_PARAMS = ["totalPackets", "currentPacketNo", "fileType"]
ALARM_TYPES = (0, 1001, 1003, 1031, 1032)
JPEG_START = b"\xff\xd8"
# Bounds for long runs: records kept in memory (files stay on disk).
MAX_RECORDS = 1000
MAX_PROBLEMS = 1000


class AlarmEvent:
    """One type-4 event as it arrived."""

    def __init__(self, link, text, obj, picture):
        self.link = link
        self.text = text
        self.json = obj
        self.picture = picture
        params = obj.get("msgContent", {}).get("requestParams", {}) if isinstance(obj, dict) else {}
        self.params = params
        self.time_ms = obj.get("msgTimeStamp") if isinstance(obj, dict) else None
        self.alarm_type = params.get("alarmType")
        self.is_picture = params.get("isPicture")
        self.is_record = params.get("isRecord")
        self.pic_type = params.get("picType")

    def __repr__(self):
        return "<event alarmType %s, %s, %d picture bytes>" % (
            self.alarm_type, "clip" if self.is_record else "picture", len(self.picture))


class RebuiltFile:
    """An alarm file put together from all of its pieces."""

    def __init__(self, link, file_type, time_ms, pieces, path, size):
        self.link = link
        self.file_type = file_type
        self.kind = FILE_KINDS[file_type][0]
        self.time_ms = time_ms
        self.pieces = pieces
        self.path = path
        self.size = size

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def __repr__(self):
        return "<%s %s: %d bytes in %d pieces>" % (self.kind, self.path, self.size, self.pieces)


class CapturePicture:
    def __init__(self, link, time_ms, path, size):
        self.link = link
        self.time_ms = time_ms
        self.path = path
        self.size = size

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()


class _Assembly:
    """The pieces of one file received so far."""

    def __init__(self, total, time_ms):
        self.total = total
        self.time_ms = time_ms
        self.next_no = 1
        self.data = bytearray()


def _keys(obj):
    return list(obj.keys()) if isinstance(obj, dict) else None


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class EventCollector:
    def __init__(self, directory=None, lock=None):
        """directory: where rebuilt files and capture pictures go (created if
        missing); None makes a temporary one, removed by close(). lock: a
        threading.Condition shared with the gateway (default: its own)."""
        self.lock = lock or threading.Condition(threading.RLock())
        self._own_dir = directory is None
        self._directory = directory
        self.events = []
        self.files = []
        self.captures = []
        self.problems = []
        self._assemblies = {}     # (link number, fileType) -> _Assembly
        self._counts = {"events": 0, "pictures": 0, "clips": 0, "captures": 0, "pieces": 0}
        self._names = 0
        self._serial = 0

    # ---- intake -------------------------------------------------------------

    def take(self, link, rec):
        """Looks at one received message; True when it was one of ours."""
        msg = rec.msg
        sub = rec.sub
        if sub is None:
            return False
        if msg.message_type == IPCAM_CMD_MESSAGE and sub.type in (EVENT_TYPE, FILE_TYPE):
            with self.lock:
                if sub.type == EVENT_TYPE:
                    self._take_event(link, sub)
                else:
                    self._take_piece(link, sub)
                self.lock.notify_all()
            return True
        if msg.message_type == MEDIA_PACKAGE_MESSAGE and sub.package_type == CAPTURE_PACKAGE:
            with self.lock:
                self._take_capture(link, sub)
                self.lock.notify_all()
            return True
        return False

    def _problem(self, text):
        self.problems.append(text)
        del self.problems[:-MAX_PROBLEMS]

    def _keep(self, records, item):
        self._serial += 1
        item.serial = self._serial    # order of arrival over all records
        records.append(item)
        del records[:-MAX_RECORDS]

    def _data_of(self, sub, what):
        data = bytes(sub.data) if sub.HasField("data") else b""
        size = sub.data_size if sub.HasField("data_size") else 0
        if size != len(data):
            self._problem("%s: data_size %d for %d data bytes" % (what, size, len(data)))
        return data

    def _text_of(self, sub, what, keys, param_keys):
        text = sub.msg if sub.HasField("msg") else ""
        try:
            obj = json.loads(text)
        except ValueError as e:
            self._problem("%s: text is not JSON (%s)" % (what, e))
            return text, None
        if _keys(obj) != keys:
            self._problem("%s: members %s, want %s" % (what, _keys(obj), keys))
        if not isinstance(obj, dict) or obj.get("msgCategory") != "camera":
            self._problem("%s: msgCategory is not \"camera\"" % what)
        content = obj.get("msgContent") if isinstance(obj, dict) else None
        params = content.get("requestParams") if isinstance(content, dict) else None
        if _keys(content) != ["requestParams"] or _keys(params) != param_keys:
            self._problem("%s: requestParams members %s, want %s" % (what, _keys(params), param_keys))
            return text, None
        for key in ["msgTimeStamp", "msgSession", "msgSequence"]:
            if not _is_int(obj.get(key)):
                self._problem("%s: %s is not a whole number" % (what, key))
        for key in param_keys:
            if not _is_int(params.get(key)):
                self._problem("%s: %s is not a whole number" % (what, key))
                return text, None
        return text, obj

    def _take_event(self, link, sub):
        self._counts["events"] += 1
        what = "alarm event %d" % self._counts["events"]
        picture = self._data_of(sub, what)
        text, obj = self._text_of(sub, what, EVENT_KEYS, EVENT_PARAMS)
        if obj is None:
            return
        event = AlarmEvent(link.number, text, obj, picture)
        p = event.params
        if event.alarm_type not in ALARM_TYPES:
            self._problem("%s: alarmType %s unknown" % (what, event.alarm_type))
        if p["channel"] != 0:
            self._problem("%s: channel %s" % (what, p["channel"]))
        if (p["isPicture"], p["isRecord"]) not in ((1, 0), (0, 1)):
            self._problem("%s: isPicture %s with isRecord %s" % (what, p["isPicture"], p["isRecord"]))
        # Pictures too short to carry a JPEG marker say nothing either way.
        if p["picType"] == 1 and len(picture) >= len(JPEG_START) and not picture.startswith(JPEG_START):
            self._problem("%s: picType 1 but the picture is no JPEG" % what)
        self._keep(self.events, event)

    def _take_piece(self, link, sub):
        self._counts["pieces"] += 1
        what = "file piece %d" % self._counts["pieces"]
        data = self._data_of(sub, what)
        text, obj = self._text_of(sub, what, FILE_KEYS, FILE_PARAMS)
        if obj is None:
            return
        p = obj["msgContent"]["requestParams"]
        file_type, total, number = p["fileType"], p["totalPackets"], p["currentPacketNo"]
        if file_type not in FILE_KINDS:
            self._problem("%s: fileType %s unknown" % (what, file_type))
            return
        if len(data) > PIECE_LEN or not 1 <= number <= total:
            self._problem("%s: piece %d of %d with %d bytes" % (what, number, total, len(data)))
            return
        key = (link.number, file_type)
        asm = self._assemblies.get(key)
        if number == 1:
            if asm is not None:
                self._problem("%s: a new %s starts before the last one ended (piece %d of %d)"
                              % (what, FILE_KINDS[file_type][0], asm.next_no - 1, asm.total))
            asm = self._assemblies[key] = _Assembly(total, obj["msgTimeStamp"])
        elif asm is None or number != asm.next_no or total != asm.total:
            self._problem("%s: piece %d of %d out of order (expected %s)"
                          % (what, number, total, "%d of %d" % (asm.next_no, asm.total) if asm else "piece 1"))
            self._assemblies.pop(key, None)
            return
        if number < total and len(data) != PIECE_LEN:
            self._problem("%s: piece %d of %d carries %d bytes, not %d"
                          % (what, number, total, len(data), PIECE_LEN))
        asm.data += data
        asm.next_no += 1
        if number == total:
            del self._assemblies[key]
            self._finish_file(link.number, file_type, asm)

    @property
    def directory(self):
        """The directory of the files (made at the first file)."""
        with self.lock:
            if self._directory is None:
                self._directory = tempfile.mkdtemp(prefix="zarvo-events-")
            os.makedirs(self._directory, exist_ok=True)
            return self._directory

    def _file_path(self, kind, link_number, time_ms, ext):
        self._names += 1
        return os.path.join(self.directory, "%s-%d-%s-%d.%s" % (kind, link_number, time_ms, self._names, ext))

    def _finish_file(self, link_number, file_type, asm):
        kind, ext = FILE_KINDS[file_type]
        path = self._file_path(kind, link_number, asm.time_ms, ext)
        with open(path, "wb") as f:
            f.write(asm.data)
        self._counts[kind + "s"] += 1
        self._keep(self.files, RebuiltFile(link_number, file_type, asm.time_ms, asm.total, path, len(asm.data)))

    def _take_capture(self, link, sub):
        self._counts["captures"] += 1
        data = bytes(sub.data)
        if not data.startswith(JPEG_START):
            self._problem("capture picture %d of %d bytes is no JPEG" % (self._counts["captures"], len(data)))
        time_ms = sub.ipcam_time if sub.HasField("ipcam_time") else 0
        path = self._file_path("capture", link.number, time_ms, "jpg")
        with open(path, "wb") as f:
            f.write(data)
        self._keep(self.captures, CapturePicture(link.number, time_ms, path, len(data)))

    # ---- observation --------------------------------------------------------

    def pictures(self):
        with self.lock:
            return [f for f in self.files if f.file_type == FILE_PICTURE]

    def clips(self):
        with self.lock:
            return [f for f in self.files if f.file_type == FILE_CLIP]

    def counts(self):
        """events, pictures, clips, captures and pieces received so far, and
        problems."""
        with self.lock:
            c = dict(self._counts)
            c["problems"] = len(self.problems)
            return c

    def status(self):
        """", alarm events 2, alarm pictures 2, alarm clips 1, capture
        pictures 3" (only what arrived), for the status lines."""
        c = self.counts()
        parts = ["%s %d" % (name, c[key]) for key, name in (
            ("events", "alarm events"), ("pictures", "alarm pictures"), ("clips", "alarm clips"),
            ("captures", "capture pictures"), ("problems", "event problems")) if c[key]]
        return "".join(", " + p for p in parts)

    def close(self):
        """Removes the directory when the collector made it itself."""
        with self.lock:
            if self._own_dir and self._directory is not None:
                shutil.rmtree(self._directory, ignore_errors=True)
                self._directory = None


class EventReporter:
    """Lines for the command line about what the collector received since the
    last poll(): each event and each rebuilt file with its path (capture
    pictures are told by sim/gateway_cloud.py's Narrator)."""

    def __init__(self, collector):
        self.collector = collector
        self._told = 0    # serial of the newest record told

    def poll(self):
        c = self.collector
        with c.lock:
            events = [e for e in c.events if e.serial > self._told]
            files = [f for f in c.files if f.serial > self._told]
            self._told = max([self._told] + [r.serial for r in events + files])
        lines = []
        for e in events:
            lines.append("alarm event on gateway link %d: alarmType %s, %s, picture of %d bytes, "
                         "time %s ms" % (e.link, e.alarm_type, "with a clip" if e.is_record else "picture only",
                                         len(e.picture), e.time_ms))
        for f in files:
            lines.append("rebuilt alarm %s %s (%d bytes from %d pieces)" % (f.kind, f.path, f.size, f.pieces))
        return lines
