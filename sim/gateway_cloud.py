"""Cloud recording as the simulated gateway sees it: the cloud video
(MediaPackage type 4) of each link reassembled into sections, each section
ended by a section mark (type 0), and kept as an Annex-B file.

The media tracker (sim/gateway_media.py) checks and reassembles the RTP
packets; it hands every completed cloud-video NAL unit and every section
mark to the recorder (MediaTracker.cloud_listener). Capture pictures
(type 5) are kept by the event collector (sim/gateway_events.py).

    rec = sim.cloud                 # shares the media tracker's lock
    sim.media.wait_for(lambda: rec.sections(), timeout=30)
    s = rec.sections()[0]
    s.path, s.units, s.frames, s.first_ms, s.last_ms, s.starts_with_key_frame
    rec.recording(), rec.status(), rec.marks, rec.empty_marks
"""

import os
import shutil
import tempfile
import threading
import time

# Cloud video counts as running while a unit arrived this recently (seconds).
RECENT_SECS = 3.0
MAX_SECTIONS = 1000
# NAL unit types that open a key frame: H.264 SPS, PPS, IDR; H.265 VPS, SPS,
# PPS, IDR_W_RADL, IDR_N_LP.
KEY_START_TYPES = {"h264": (7, 8, 5), "h265": (32, 33, 34, 19, 20)}
START_CODE = b"\x00\x00\x00\x01"


def _nal_type(codec, nal):
    if not nal:
        return -1
    return (nal[0] >> 1) & 0x3F if codec == "h265" else nal[0] & 0x1F


class Section:
    """One section of cloud video: the units between two marks."""

    def __init__(self, link, number, codec, path):
        self.link = link
        self.number = number
        self.codec = codec
        self.path = path
        self.units = 0
        self.frames = 0
        self.bytes = 0
        self.first_ms = None
        self.last_ms = None
        self.first_type = None
        self.closed = False
        self.last_arrival = None
        self._file = open(path, "wb")

    @property
    def starts_with_key_frame(self):
        return self.first_type in KEY_START_TYPES.get(self.codec, ())

    @property
    def seconds(self):
        if self.first_ms is None:
            return 0.0
        return (self.last_ms - self.first_ms) / 1000.0

    def _add(self, nal, ipcam_time):
        if self.first_type is None:
            self.first_type = _nal_type(self.codec, nal)
        if ipcam_time != self.last_ms or self.first_ms is None:
            self.frames += 1
        if self.first_ms is None:
            self.first_ms = ipcam_time
        self.last_ms = ipcam_time
        self.units += 1
        self.bytes += len(nal)
        self.last_arrival = time.monotonic()
        self._file.write(START_CODE + bytes(nal))

    def _close(self):
        self.closed = True
        self._file.close()

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def __repr__(self):
        return "<cloud section %d of link %d: %d units, %d frames, %.1f s%s>" % (
            self.number, self.link, self.units, self.frames, self.seconds,
            "" if self.closed else ", open")


class CloudRecorder:
    def __init__(self, directory=None, lock=None):
        """directory: where section files go (created if missing); None makes
        a temporary one, removed by close()."""
        self.lock = lock or threading.Condition(threading.RLock())
        self._own_dir = directory is None
        self._directory = directory
        self._open = {}          # link number -> Section being recorded
        self._done = []          # closed sections, oldest first
        self._count = 0
        self.marks = 0
        self.empty_marks = 0     # marks with no cloud video before them

    @property
    def directory(self):
        with self.lock:
            if self._directory is None:
                self._directory = tempfile.mkdtemp(prefix="zarvo-cloud-")
            os.makedirs(self._directory, exist_ok=True)
            return self._directory

    # ---- intake (from the media tracker) ----------------------------------------

    def unit(self, link_number, codec, nal, ipcam_time):
        with self.lock:
            section = self._open.get(link_number)
            if section is None:
                self._count += 1
                path = os.path.join(self.directory, "cloud-%d-%d.%s" % (link_number, self._count, codec))
                section = self._open[link_number] = Section(link_number, self._count, codec, path)
            section._add(nal, ipcam_time)
            self.lock.notify_all()

    def mark(self, link_number):
        with self.lock:
            self.marks += 1
            section = self._open.pop(link_number, None)
            if section is None:
                self.empty_marks += 1
            else:
                section._close()
                self._done.append(section)
                del self._done[:-MAX_SECTIONS]
            self.lock.notify_all()

    # ---- observation --------------------------------------------------------

    def sections(self, link=None):
        """Closed sections (of one link or link number), oldest first."""
        number = getattr(link, "number", link)
        with self.lock:
            return [s for s in self._done if number is None or s.link == number]

    def current(self, link=None):
        """The sections being recorded (not yet ended by a mark)."""
        number = getattr(link, "number", link)
        with self.lock:
            return [s for n, s in sorted(self._open.items()) if number is None or n == number]

    def recording(self):
        """True while cloud video of an open section arrived in the last
        RECENT_SECS seconds."""
        now = time.monotonic()
        with self.lock:
            return any(s.last_arrival is not None and now - s.last_arrival <= RECENT_SECS
                       for s in self._open.values())

    def status(self):
        """", cloud recording on (section 2, 12.0 s), 1 cloud section" for the
        status lines ("" before any cloud video)."""
        with self.lock:
            if not self._count and not self.marks:
                return ""
            parts = []
            if self.recording():
                s = max(self._open.values(), key=lambda x: x.last_arrival or 0)
                parts.append("cloud recording on (section %d, %.1f s)" % (s.number, s.seconds))
            else:
                parts.append("cloud recording off")
            done = len(self._done)
            if done:
                parts.append("%d cloud section%s" % (done, "" if done == 1 else "s"))
            return "".join(", " + p for p in parts)

    def close(self):
        with self.lock:
            for s in self._open.values():
                s._close()
            if self._own_dir and self._directory is not None:
                shutil.rmtree(self._directory, ignore_errors=True)
                self._directory = None


class Narrator:
    """Lines for the demo's log about cloud recording and capture pictures:
    poll() returns what happened since the last call."""

    def __init__(self, recorder, events=None):
        self.recorder = recorder
        self.events = events
        self._told_open = set()    # section numbers told as started
        self._told_done = 0
        self._told_captures = 0

    def poll(self):
        lines = []
        for s in self.recorder.current():
            if s.number not in self._told_open:
                self._told_open.add(s.number)
                lines.append("cloud recording started on gateway link %d (section %d, %s)" % (
                    s.link, s.number, "from a key frame" if s.starts_with_key_frame else "NOT at a key frame"))
        done = self.recorder.sections()
        for s in done[self._told_done:]:
            self._told_open.add(s.number)
            lines.append("cloud section %d ended by its section mark: %.1f s, %d frames, kept as %s"
                         % (s.number, s.seconds, s.frames, s.path))
        self._told_done = len(done)
        if self.events is not None:
            with self.events.lock:
                count = self.events.counts()["captures"]
                newest = self.events.captures[-1] if self.events.captures else None
            if count > self._told_captures and newest is not None:
                lines.append("capture picture %d (%d bytes) kept as %s" % (count, newest.size, newest.path))
            self._told_captures = count
        return lines
