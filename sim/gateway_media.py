"""Media seen by the simulated gateway: RTP inside MediaPackage messages.

The tracker is the gateway's media sink (GatewaySim.media, fed through the
media_sink(link, message) hook). For every link it keeps one path per
package type and checks each package as a receiver of the camera's stream
has to read it:

  0  cloud section mark   data_size 0, empty data, ipcam_time 0
  1  live audio           one G.711 RTP packet (payload type 0 or 8)
  2  live video           one RTP packet, H.264 (RFC 6184) or H.265 (RFC 7798)
  3  cloud audio          as 1
  4  cloud video          as 2
  5  cloud picture        a whole JPEG

Every RTP header is checked: version 2, no padding, extension or CSRCs,
payload type (96 for video), SSRC 10, consecutive sequence numbers on each
video path of a link (the device's counters run on across links; a gap in
audio is only recorded in seq_gaps, since the device skips the number of an
audio frame too long to send), the marker on the last packet of each NAL
unit (and only there; never on audio), and the 90 kHz time stamp
(90 x ipcam_time, low 32 bits). Video payloads are single NAL unit packets or fragmentation units;
fragments carry 1 to 8192 bytes, only the first has the start bit, only the
last the end bit, a unit that fits one packet is never fragmented and no
more fragments are used than the 8192-byte limit needs. Aggregation packets
are not part of this stream and count as faults.

Video is reassembled into NAL units (path.nal_units) and an Annex-B byte
stream with 4-byte start codes (path.annexb()); frames are counted by RTP
time stamp. Audio payloads are kept as they came (path.payloads,
path.audio()). Whatever breaks a rule goes into the link's problems list
with the path and sequence number; the stream goes on.

    tracker = MediaTracker(codec=None)      # None: the codec from the login
    media = tracker.link_media(link)        # or tracker.links()
    media.video(LIVE_VIDEO).nal_units, media.audio(LIVE_AUDIO).audio()
    media.problems, tracker.problems(), tracker.rates()
"""

import collections
import threading
import time

SECTION_MARK = 0
LIVE_AUDIO = 1
LIVE_VIDEO = 2
CLOUD_AUDIO = 3
CLOUD_VIDEO = 4
CLOUD_PICTURE = 5
VIDEO_TYPES = (LIVE_VIDEO, CLOUD_VIDEO)
AUDIO_TYPES = (LIVE_AUDIO, CLOUD_AUDIO)
PATH_NAMES = {
    SECTION_MARK: "section mark",
    LIVE_AUDIO: "live audio",
    LIVE_VIDEO: "live video",
    CLOUD_AUDIO: "cloud audio",
    CLOUD_VIDEO: "cloud video",
    CLOUD_PICTURE: "cloud picture",
}

RTP_VERSION = 2
RTP_HEADER_LEN = 12
RTP_SSRC = 10
VIDEO_PAYLOAD_TYPE = 96
AUDIO_PAYLOAD_TYPES = {0: "pcmu", 8: "pcma"}
RTP_CLOCK_PER_MS = 90
MAX_FRAGMENT = 8192           # payload bytes of one RTP packet
MAX_AUDIO_PAYLOAD = 1488
MAX_MESSAGE = 10240           # a frame's length prefix plus the message
SEQ_MOD = 1 << 16
TS_MOD = 1 << 32

H264_FU_A = 28
H264_UNUSED = {0: "type 0", 24: "STAP-A", 25: "STAP-B", 26: "MTAP16", 27: "MTAP24",
               29: "FU-B", 30: "type 30", 31: "type 31"}
H265_FU = 49
H265_UNUSED = {48: "aggregation packet", 50: "PACI packet"}
# login video_type -> codec
CODEC_BY_VIDEO_TYPE = {1: "h264", 2: "h265"}
CODECS = ("h264", "h265")
CODEC_NAMES = {"h264": "H.264", "h265": "H.265"}

START_CODE = b"\x00\x00\x00\x01"
JPEG_START = b"\xff\xd8"
# Bounds for long runs (the demo): NAL bytes kept per path, problems and
# pictures kept per link. Counters go on beyond them.
DEFAULT_KEEP_BYTES = 64 * 1024 * 1024
MAX_PROBLEMS = 1000
MAX_PICTURES = 16
RATE_WINDOW = 5.0             # seconds of arrivals behind rates()


def split_annexb(data):
    """The NAL units of an Annex-B byte stream, without their start codes.

    A start code is 00 00 01, or 00 00 00 01 when a zero byte precedes it;
    each unit runs to the next start code. Bytes before the first start code
    are not a unit."""
    data = bytes(data)
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i)
        i = data.find(b"\x00\x00\x01", i + 3)
    units = []
    for n, s in enumerate(starts):
        end = len(data)
        if n + 1 < len(starts):
            end = starts[n + 1]
            if end > s + 3 and data[end - 1] == 0:
                end -= 1   # the zero byte of a 4-byte start code
        units.append(data[s + 3:end])
    return units


def nal_type(codec, nal):
    """The NAL unit type in the header of nal."""
    if codec == "h265":
        return (nal[0] >> 1) & 0x3F
    return nal[0] & 0x1F


def annexb(units):
    return b"".join(START_CODE + u for u in units)


class RtpPacket:
    __slots__ = ("version", "padding", "extension", "csrc_count", "marker",
                 "payload_type", "seq", "timestamp", "ssrc", "payload")

    def __init__(self, data):
        b0, b1 = data[0], data[1]
        self.version = b0 >> 6
        self.padding = (b0 >> 5) & 1
        self.extension = (b0 >> 4) & 1
        self.csrc_count = b0 & 0x0F
        self.marker = b1 >> 7
        self.payload_type = b1 & 0x7F
        self.seq = int.from_bytes(data[2:4], "big")
        self.timestamp = int.from_bytes(data[4:8], "big")
        self.ssrc = int.from_bytes(data[8:12], "big")
        self.payload = data[RTP_HEADER_LEN:]


class _Path:
    """What is common to the RTP paths of a link: counts and sequence numbers."""

    def __init__(self, package_type):
        self.package_type = package_type
        self.name = PATH_NAMES[package_type]
        self.packets = 0
        self.bytes = 0            # MediaPackage data bytes (whole RTP packets)
        self.gap_count = 0
        self.first_seq = None
        self.last_seq = None
        self.seq_gaps = []        # (expected, got), the first MAX_PROBLEMS

    def _sequence(self, seq):
        """Returns the gap (expected, got) when seq does not follow the last one."""
        gap = None
        if self.last_seq is None:
            self.first_seq = seq
        elif seq != (self.last_seq + 1) % SEQ_MOD:
            gap = ((self.last_seq + 1) % SEQ_MOD, seq)
            self.gap_count += 1
            if len(self.seq_gaps) < MAX_PROBLEMS:
                self.seq_gaps.append(gap)
        self.last_seq = seq
        return gap


class NalUnit:
    __slots__ = ("data", "type", "timestamp", "ipcam_time", "fragments")

    def __init__(self, data, type_, timestamp, ipcam_time, fragments):
        self.data = data
        self.type = type_
        self.timestamp = timestamp
        self.ipcam_time = ipcam_time
        self.fragments = fragments  # payload sizes of its fragments; () if single

    def __repr__(self):
        return "<NAL type %d, %d bytes%s>" % (
            self.type, len(self.data),
            ", fragments %s" % (list(self.fragments),) if self.fragments else "")


class VideoPath(_Path):
    def __init__(self, package_type, codec, keep_bytes):
        super().__init__(package_type)
        self.codec = codec
        self.keep_bytes = keep_bytes
        self.kept_bytes = 0
        self.truncated = False       # units beyond keep_bytes were counted, not kept
        self.units = []              # NalUnit records in arrival order
        self.nal_count = 0
        self.frames = 0              # runs of one RTP time stamp
        self._last_ts = None
        self._fu = None              # the fragmented unit being rebuilt
        self.on_unit = None          # called with (nal, ipcam_time) for every unit

    @property
    def nal_units(self):
        """The reassembled NAL units kept (header included, no start code)."""
        return [u.data for u in self.units]

    def annexb(self):
        return annexb(u.data for u in self.units)

    def fragmented(self):
        """Fragment payload sizes of each fragmented unit, in order."""
        return [u.fragments for u in self.units if u.fragments]

    @property
    def pending_fragments(self):
        """Fragments of a unit whose end fragment has not arrived (yet)."""
        return 0 if self._fu is None else len(self._fu["sizes"])

    def _add_unit(self, nal, ts, ipcam_time, fragments):
        self.nal_count += 1
        if self.on_unit is not None:
            self.on_unit(nal, ipcam_time)
        if ts != self._last_ts:
            self.frames += 1
            self._last_ts = ts
        if self.truncated or self.kept_bytes + len(nal) > self.keep_bytes:
            self.truncated = True
            return
        self.kept_bytes += len(nal)
        self.units.append(NalUnit(bytes(nal), nal_type(self.codec, nal), ts, ipcam_time,
                                  tuple(fragments)))


class AudioPath(_Path):
    def __init__(self, package_type, keep_bytes):
        super().__init__(package_type)
        self.keep_bytes = keep_bytes
        self.kept_bytes = 0
        self.truncated = False
        self.payloads = []           # (payload type, timestamp, samples)

    def _add(self, payload_type, timestamp, samples):
        if self.truncated or self.kept_bytes + len(samples) > self.keep_bytes:
            self.truncated = True
            return
        self.kept_bytes += len(samples)
        self.payloads.append((payload_type, timestamp, bytes(samples)))

    def audio(self):
        """Every sample byte received, in order."""
        return b"".join(p[2] for p in self.payloads)


class LinkMedia:
    """The media of one link."""

    def __init__(self, number):
        self.number = number
        self.paths = {}
        self.sections = []           # (cloud video NAL units, frames) before each mark
        self.pictures = []           # the newest JPEG pictures (bytes)
        self.picture_count = 0
        self.problems = []
        self.problem_count = 0

    def video(self, package_type=LIVE_VIDEO):
        """The video path of a package type (an empty one when none arrived)."""
        path = self.paths.get(package_type)
        return path if path is not None else VideoPath(package_type, None, 0)

    def audio(self, package_type=LIVE_AUDIO):
        """The audio path of a package type (an empty one when none arrived)."""
        path = self.paths.get(package_type)
        return path if path is not None else AudioPath(package_type, 0)

    def problem(self, text):
        self.problem_count += 1
        if len(self.problems) < MAX_PROBLEMS:
            self.problems.append("link %d: %s" % (self.number, text))

    def summary(self):
        out = {"link": self.number, "problems": self.problem_count,
               "sections": len(self.sections), "pictures": self.picture_count}
        for t, path in sorted(self.paths.items()):
            entry = {"packets": path.packets, "bytes": path.bytes, "seq_gaps": path.gap_count}
            if isinstance(path, VideoPath):
                entry.update(codec=path.codec, frames=path.frames, nal_units=path.nal_count,
                             pending_fragments=path.pending_fragments)
            else:
                entry.update(payloads=len(path.payloads))
            out[path.name] = entry
        return out


class MediaTracker:
    """The media sink of the simulated gateway (call it with link, message)."""

    def __init__(self, codec=None, keep_bytes=DEFAULT_KEEP_BYTES, window=RATE_WINDOW,
                 time_stamps_follow_ipcam_time=True):
        """codec: "h264", "h265", None (the link's login video_type decides,
        H.264 when it has none) or a dict package type -> codec. Without
        time_stamps_follow_ipcam_time the RTP time stamps are not compared
        with ipcam_time (a playback link stamps them by its own clock)."""
        self.lock = threading.Condition(threading.RLock())
        self._codec = codec
        self.keep_bytes = keep_bytes
        self.window = window
        self.time_stamps_follow_ipcam_time = time_stamps_follow_ipcam_time
        self._links = {}               # link number -> LinkMedia
        # Gets every cloud-video unit, unit(link number, codec, nal,
        # ipcam_time), and every section mark, mark(link number)
        # (sim/gateway_cloud.py); None: nobody.
        self.cloud_listener = None
        self._arrivals = collections.deque()   # (time, package type, bytes, new frame)

    # ---- settings and observation ---------------------------------------------

    def set_codec(self, codec):
        """The codec of links that send their first media from now on."""
        with self.lock:
            self._codec = codec

    def link_media(self, link):
        """The LinkMedia of a link (or link number); read it under self.lock,
        or after the media has stopped."""
        number = link if isinstance(link, int) else link.number
        with self.lock:
            media = self._links.get(number)
            if media is None:
                media = self._links[number] = LinkMedia(number)
            return media

    def links(self):
        with self.lock:
            return [self._links[n] for n in sorted(self._links)]

    def problems(self):
        with self.lock:
            return [p for n in sorted(self._links) for p in self._links[n].problems]

    def wait_for(self, predicate, timeout=10.0, what="a condition"):
        """Waits until predicate() (called under the lock) is truthy; returns it."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = predicate()
                if value:
                    return value
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("gateway media: no %s within %.1f s" % (what, timeout))
                self.lock.wait(remaining)

    def rates(self, package_type=LIVE_VIDEO, now=None):
        """(frames per second, bits per second) of one path over the last
        window seconds, over all links."""
        now = time.monotonic() if now is None else now
        with self.lock:
            self._prune(now)
            first = None
            frames = 0
            nbytes = 0
            for t, kind, n, new_frame in self._arrivals:
                if kind != package_type:
                    continue
                if first is None:
                    first = t
                frames += new_frame
                nbytes += n
            if first is None:
                return 0.0, 0.0
            span = max(now - first, 1.0 / 50)
            return frames / span, nbytes * 8 / span

    def _prune(self, now):
        while self._arrivals and self._arrivals[0][0] < now - self.window:
            self._arrivals.popleft()

    # ---- intake ----------------------------------------------------------------

    def __call__(self, link, rec):
        if rec.sub is None or rec.type != 3:   # alarm media is not RTP
            return
        with self.lock:
            media = self._links.get(link.number)
            if media is None:
                media = self._links[link.number] = LinkMedia(link.number)
            new_frame = self._take(link, media, rec)
            t = getattr(rec, "time", None) or time.monotonic()
            self._arrivals.append((t, rec.sub.package_type, len(rec.sub.data), new_frame))
            self._prune(t)
            self.lock.notify_all()

    def _codec_for(self, link, package_type):
        codec = self._codec
        if isinstance(codec, dict):
            codec = codec.get(package_type)
        if codec is None:
            logins = getattr(link, "logins", None)
            if logins:
                req = logins[0].sub
                if req is not None and req.HasField("video_type"):
                    codec = CODEC_BY_VIDEO_TYPE.get(req.video_type)
        return codec or "h264"

    def _take(self, link, media, rec):
        pkg = rec.sub
        kind = pkg.package_type
        data = bytes(pkg.data)
        where = "%s package" % PATH_NAMES.get(kind, "type %d" % kind)
        if pkg.data_size != len(data):
            media.problem("%s: data_size %d for %d data bytes" % (where, pkg.data_size, len(data)))
        if len(rec.raw) + 4 > MAX_MESSAGE and kind != CLOUD_PICTURE:   # a picture goes whole
            media.problem("%s: message of %d bytes with its length, above %d"
                          % (where, len(rec.raw) + 4, MAX_MESSAGE))
        if kind == SECTION_MARK:
            if data or pkg.data_size != 0 or not pkg.HasField("ipcam_time") or pkg.ipcam_time != 0:
                media.problem("section mark with data_size %d, %d data bytes, ipcam_time %s"
                              % (pkg.data_size, len(data),
                                 pkg.ipcam_time if pkg.HasField("ipcam_time") else "absent"))
            if self.cloud_listener is not None:
                self.cloud_listener.mark(link.number)
            cloud = media.paths.get(CLOUD_VIDEO)
            media.sections.append((cloud.nal_count if cloud else 0,
                                   cloud.frames if cloud else 0))
            return False
        if kind == CLOUD_PICTURE:
            media.picture_count += 1
            if not data.startswith(JPEG_START):
                media.problem("cloud picture of %d bytes is no JPEG" % len(data))
            media.pictures.append(data)
            del media.pictures[:-MAX_PICTURES]
            return False
        if kind not in VIDEO_TYPES and kind not in AUDIO_TYPES:
            media.problem("unknown package type %d" % kind)
            return False
        if not pkg.HasField("ipcam_time"):
            media.problem("%s without ipcam_time" % where)
        if len(data) < RTP_HEADER_LEN + 1:
            media.problem("%s of %d bytes: no RTP packet" % (where, len(data)))
            return False
        path = media.paths.get(kind)
        if path is None:
            if kind in VIDEO_TYPES:
                path = VideoPath(kind, self._codec_for(link, kind), self.keep_bytes)
                if kind == CLOUD_VIDEO and self.cloud_listener is not None:
                    listener, number, codec = self.cloud_listener, link.number, path.codec
                    path.on_unit = lambda nal, t: listener.unit(number, codec, nal, t)
            else:
                path = AudioPath(kind, self.keep_bytes)
            media.paths[kind] = path
        pkt = RtpPacket(data)
        path.packets += 1
        path.bytes += len(data)
        at = "%s seq %d" % (path.name, pkt.seq)
        gap = path._sequence(pkt.seq)
        if gap is not None and kind in VIDEO_TYPES:
            media.problem("%s: sequence number %d expected" % (at, gap[0]))
        self._check_header(media, at, pkt, pkg, kind)
        if kind in AUDIO_TYPES:
            self._take_audio(media, at, path, pkt)
            return True  # one audio packet is one frame
        return self._take_video(media, at, path, pkt, pkg.ipcam_time)

    def _check_header(self, media, at, pkt, pkg, kind):
        if pkt.version != RTP_VERSION:
            media.problem("%s: RTP version %d" % (at, pkt.version))
        if pkt.padding or pkt.extension or pkt.csrc_count:
            media.problem("%s: padding %d, extension %d, CSRC count %d"
                          % (at, pkt.padding, pkt.extension, pkt.csrc_count))
        if pkt.ssrc != RTP_SSRC:
            media.problem("%s: SSRC %d" % (at, pkt.ssrc))
        if kind in VIDEO_TYPES and pkt.payload_type != VIDEO_PAYLOAD_TYPE:
            media.problem("%s: payload type %d for video" % (at, pkt.payload_type))
        if kind in AUDIO_TYPES and pkt.payload_type not in AUDIO_PAYLOAD_TYPES:
            media.problem("%s: payload type %d for audio" % (at, pkt.payload_type))
        want = (RTP_CLOCK_PER_MS * pkg.ipcam_time) % TS_MOD
        if self.time_stamps_follow_ipcam_time and pkt.timestamp != want:
            media.problem("%s: time stamp %d for ipcam_time %d (90 kHz gives %d)"
                          % (at, pkt.timestamp, pkg.ipcam_time, want))

    def _take_audio(self, media, at, path, pkt):
        if pkt.marker:
            media.problem("%s: marker set on audio" % at)
        if len(pkt.payload) > MAX_AUDIO_PAYLOAD:
            media.problem("%s: %d audio bytes, above %d" % (at, len(pkt.payload),
                                                            MAX_AUDIO_PAYLOAD))
        path._add(pkt.payload_type, pkt.timestamp, pkt.payload)

    # ---- video -----------------------------------------------------------------

    def _take_video(self, media, at, path, pkt, ipcam_time):
        """Returns True when the packet completes the first unit of a frame."""
        h265 = path.codec == "h265"
        payload = pkt.payload
        if len(payload) < (2 if h265 else 1):
            media.problem("%s: payload of %d bytes" % (at, len(payload)))
            return False
        header = self._h265_header if h265 else self._h264_header
        fu, unused, fu_hdr_at = header(media, at, payload)
        before = path.frames
        if unused:
            media.problem("%s: a %s, which this stream does not use" % (at, unused))
            self._abandon(media, at, path, "a " + unused)
        elif not fu:
            self._abandon(media, at, path, "a single NAL unit packet")
            if len(payload) > MAX_FRAGMENT:
                media.problem("%s: single NAL unit packet of %d payload bytes, above %d"
                              % (at, len(payload), MAX_FRAGMENT))
            if not pkt.marker:
                media.problem("%s: no marker on a single NAL unit packet" % at)
            path._add_unit(payload, pkt.timestamp, ipcam_time, ())
        else:
            self._take_fragment(media, at, path, pkt, ipcam_time, payload, fu_hdr_at)
        return path.frames != before

    def _h264_header(self, media, at, payload):
        b0 = payload[0]
        if b0 & 0x80:
            media.problem("%s: forbidden bit set" % at)
        t = b0 & 0x1F
        if t in H264_UNUSED:
            return False, H264_UNUSED[t], 0
        return t == H264_FU_A, None, 1

    def _h265_header(self, media, at, payload):
        b0, b1 = payload[0], payload[1]
        if b0 & 0x80:
            media.problem("%s: forbidden bit set" % at)
        layer = ((b0 & 1) << 5) | (b1 >> 3)
        tid = b1 & 7
        if layer != 0:
            media.problem("%s: layer id %d" % (at, layer))
        if tid == 0:
            media.problem("%s: temporal id plus 1 is 0" % at)
        t = (b0 >> 1) & 0x3F
        if t in H265_UNUSED:
            return False, H265_UNUSED[t], 0
        return t == H265_FU, None, 2

    def _abandon(self, media, at, path, what):
        """Drops a fragmented unit that another packet interrupts."""
        if path._fu is not None:
            media.problem("%s: %s inside a fragmented unit; its %d fragments are lost"
                          % (at, what, len(path._fu["sizes"])))
            path._fu = None

    def _take_fragment(self, media, at, path, pkt, ipcam_time, payload, fu_hdr_at):
        h265 = path.codec == "h265"
        if len(payload) < fu_hdr_at + 2:
            media.problem("%s: fragmentation unit of %d bytes carries no data" % (at, len(payload)))
            return
        fh = payload[fu_hdr_at]
        start, end = fh >> 7, (fh >> 6) & 1
        if h265:
            ftype = fh & 0x3F
            header = bytes(((payload[0] & 0x81) | (ftype << 1), payload[1]))
            if ftype in (H265_FU,) or ftype in H265_UNUSED:
                media.problem("%s: fragment of a NAL unit of type %d" % (at, ftype))
        else:
            ftype = fh & 0x1F
            if (fh >> 5) & 1:
                media.problem("%s: reserved bit set in the FU header" % at)
            header = bytes(((payload[0] & 0xE0) | ftype,))
            if ftype == H264_FU_A or ftype in H264_UNUSED:
                media.problem("%s: fragment of a NAL unit of type %d" % (at, ftype))
        chunk = payload[fu_hdr_at + 1:]
        if len(chunk) > MAX_FRAGMENT:
            media.problem("%s: fragment of %d bytes, above %d" % (at, len(chunk), MAX_FRAGMENT))
        if start and end:
            media.problem("%s: start and end bit in one fragment" % at)
        if pkt.marker != end:
            media.problem("%s: marker %d on a fragment with end bit %d" % (at, pkt.marker, end))
        fu = path._fu
        if start:
            if fu is not None:
                self._abandon(media, at, path, "a new start fragment")
            fu = path._fu = {"header": header, "parts": [], "sizes": [], "ts": pkt.timestamp}
        elif fu is None:
            media.problem("%s: fragment without a start fragment before it" % at)
            return
        else:
            if header != fu["header"]:
                media.problem("%s: fragment of NAL header %s inside a unit of header %s"
                              % (at, header.hex(), fu["header"].hex()))
            if pkt.timestamp != fu["ts"]:
                media.problem("%s: time stamp changes inside a fragmented unit" % at)
        fu["parts"].append(bytes(chunk))
        fu["sizes"].append(len(chunk))
        if not end:
            return
        path._fu = None
        nal = fu["header"] + b"".join(fu["parts"])
        rest = len(nal) - len(fu["header"])
        if len(nal) <= MAX_FRAGMENT:
            media.problem("%s: NAL unit of %d bytes fragmented; it fits one packet"
                          % (at, len(nal)))
        else:
            need = max(2, -(-rest // MAX_FRAGMENT))
            if len(fu["sizes"]) != need:
                media.problem("%s: NAL unit of %d bytes in %d fragments, %d needed"
                              % (at, len(nal), len(fu["sizes"]), need))
        path._add_unit(nal, fu["ts"], ipcam_time, fu["sizes"])


# ---- helpers for tests: clips and ffprobe ------------------------------------

def _starts_unit(codec, unit):
    """(VCL, first slice of a picture, may lead an access unit) of a NAL unit."""
    t = nal_type(codec, unit)
    if codec == "h265":
        vcl = t < 32
        first = vcl and len(unit) > 2 and bool(unit[2] & 0x80)
        leading = t in (32, 33, 34, 35, 39) or 41 <= t <= 44 or 48 <= t <= 55
    else:
        vcl = 1 <= t <= 5
        first = vcl and len(unit) > 1 and bool(unit[1] & 0x80)
        leading = t in (6, 7, 8, 9) or 13 <= t <= 18
    return vcl, first, leading


def access_units(codec, units):
    """Groups NAL units into access units (coded pictures with the parameter
    sets and SEI in front of them)."""
    out = []
    current = []
    had_vcl = False
    for unit in units:
        vcl, first, leading = _starts_unit(codec, unit)
        if current and had_vcl and (leading or first):
            out.append(current)
            current = []
            had_vcl = False
        current.append(unit)
        had_vcl = had_vcl or vcl
    if current:
        out.append(current)
    return out


def is_idr_unit(codec, unit):
    t = nal_type(codec, unit)
    return t in (19, 20) if codec == "h265" else t == 5


def probe(path, codec):
    """What ffprobe reads in an Annex-B file: codec name, width, height and the
    number of frames it decodes."""
    import json
    import subprocess
    fmt = "hevc" if codec == "h265" else "h264"
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-f", fmt, "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json",
         str(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("ffprobe failed on %s: %s" % (path, out.stderr.strip()))
    streams = json.loads(out.stdout).get("streams") or [{}]
    s = streams[0]
    return {"codec": s.get("codec_name"), "width": s.get("width"), "height": s.get("height"),
            "frames": int(s.get("nb_read_frames", 0))}
