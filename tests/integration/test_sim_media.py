"""Self-check of the simulated gateway's media tracker (sim/gateway_media.py)
with a packetiser of its own, written from RFC 6184 (H.264), RFC 7798
(H.265) and RFC 3550: crafted NAL units and the test clips are packetised
here, reassembled by the tracker and read back by ffprobe; every rule the
tracker enforces is broken once to see that it is noticed."""

import os
import socket

import pytest

from conftest import REPO, load_sim

gateway_mod = load_sim("gateway")
gm = gateway_mod.gateway_media
pb = gateway_mod.pb
Z = gateway_mod.Z
Message = load_sim("gateway_link").Message

DATA = os.path.join(REPO, "tests", "data")
CLIPS = {"h264": os.path.join(DATA, "h264-720p25.h264"),
         "h265": os.path.join(DATA, "h265-720p25.h265")}
CLIP_FRAMES = 75
FRAME_MS = 40
MAX = 8192


# ---- the reference packetiser ------------------------------------------------

def rtp(seq, ts, marker, payload, pt=96, ssrc=10, version=2):
    return (bytes([version << 6, (marker << 7) | pt]) + (seq % 65536).to_bytes(2, "big")
            + (ts % (1 << 32)).to_bytes(4, "big") + ssrc.to_bytes(4, "big") + payload)


def chunks(n):
    """Fragment sizes for n payload bytes: 8192-byte pieces, and always at
    least two pieces (a unit just above the limit has at most 8192 bytes
    after its header)."""
    if n <= MAX:
        return [n - n // 2, n // 2]
    sizes = [MAX] * (n // MAX)
    if n % MAX:
        sizes.append(n % MAX)
    return sizes


def packetise(codec, nal):
    """(marker, payload) of the RTP packets of one NAL unit."""
    if len(nal) <= MAX:
        if codec == "h264":
            nal = bytes([nal[0] & 0x7F]) + nal[1:]
        return [(1, nal)]
    if codec == "h264":
        head = bytes([(nal[0] & 0x60) | 28])
        ntype, data = nal[0] & 0x1F, nal[1:]
    else:
        head = bytes([(nal[0] & 0x81) | (49 << 1), nal[1]])
        ntype, data = (nal[0] >> 1) & 0x3F, nal[2:]
    out = []
    pos = 0
    sizes = chunks(len(data))
    for i, size in enumerate(sizes):
        start, end = i == 0, i == len(sizes) - 1
        out.append((int(end), head + bytes([(start << 7) | (end << 6) | ntype])
                    + data[pos:pos + size]))
        pos += size
    return out


def media(kind, data, ipcam_time):
    pkg = pb.MediaPackage(package_type=kind, data_size=len(data), data=data,
                          ipcam_time=ipcam_time)
    return Z(message_type=Z.MediaPackage, media_package=pkg)


class Device:
    """Builds the device's media messages with a sequence counter per path."""

    def __init__(self, codec, seq=0):
        self.codec = codec
        self.seq = {k: seq for k in (1, 2, 3, 4)}

    def video(self, nal, ms, kind=2):
        out = []
        for marker, payload in packetise(self.codec, nal):
            out.append(media(kind, rtp(self.seq[kind], 90 * ms, marker, payload), ms))
            self.seq[kind] += 1
        return out

    def audio(self, samples, ms, kind=1, pt=8):
        msg = media(kind, rtp(self.seq[kind], 90 * ms, 0, samples, pt=pt), ms)
        self.seq[kind] += 1
        return [msg]


class FakeLink:
    def __init__(self, number=1, video_type=None):
        self.number = number
        self.logins = []
        if video_type is not None:
            req = pb.DevLoginReq(video_type=video_type)
            self.logins.append(Message(0, "in", Z(message_type=Z.DevLoginReq,
                                                  dev_login_req=req), b""))


def feed(tracker, messages, link=None):
    link = link or FakeLink()
    for i, msg in enumerate(messages):
        tracker(link, Message(i, "in", msg, msg.SerializePartialToString()))
    return tracker.link_media(link)


def nal(codec, ntype, size, fill=0x5A):
    """A NAL unit of size bytes (header included) of one type."""
    if codec == "h264":
        header = bytes([0x60 | ntype])
    else:
        header = bytes([ntype << 1, 0x01])
    body = bytes((fill + i) % 251 + 1 for i in range(size - len(header)))
    return header + body


# ---- crafted NAL units -------------------------------------------------------

@pytest.mark.parametrize("codec,size,fragments", [
    ("h264", 2, ()),
    ("h264", 8192, ()),
    ("h264", 8193, (4096, 4096)),
    ("h264", 8194, (8192, 1)),
    ("h264", 20000, (8192, 8192, 3615)),
    ("h265", 8192, ()),
    ("h265", 8193, (4096, 4095)),
    ("h265", 8194, (4096, 4096)),
    ("h265", 20000, (8192, 8192, 3614)),
])
def test_units_at_the_fragment_limits_come_back_whole(codec, size, fragments):
    tracker = gm.MediaTracker(codec=codec)
    dev = Device(codec, seq=65534)  # the sequence number wraps on the way
    units = [nal(codec, 5 if codec == "h264" else 19, size), nal(codec, 1, 100, fill=3)]
    msgs = dev.video(units[0], 1000) + dev.video(units[1], 1040)
    m = feed(tracker, msgs)
    path = m.video(gm.LIVE_VIDEO)
    assert m.problems == []
    assert path.nal_units == units
    assert path.fragmented() == ([fragments] if fragments else [])
    assert (path.frames, path.packets, path.first_seq) == (2, len(msgs), 65534)
    assert path.annexb() == b"".join(b"\x00\x00\x00\x01" + u for u in units)


def test_audio_sections_and_pictures_are_kept_per_path():
    tracker = gm.MediaTracker(codec="h264")
    dev = Device("h264")
    jpeg = b"\xff\xd8" + b"x" * 50 + b"\xff\xd9"
    msgs = (dev.audio(b"\x55" * 320, 1000) + dev.audio(b"\xd5" * 320, 1040)
            + dev.video(nal("h264", 5, 9000), 1000, kind=4)
            + [media(0, b"", 0)]
            + dev.video(nal("h264", 1, 50), 1040, kind=4)
            + dev.audio(b"\x11" * 160, 1040, kind=3, pt=0)
            + [media(5, jpeg, 1000)])
    # The audio of a dropped oversize frame leaves a gap; that is no fault.
    dev.seq[1] += 1
    msgs += dev.audio(b"\x66" * 10, 1080)
    m = feed(tracker, msgs)
    assert m.problems == []
    live = m.audio(gm.LIVE_AUDIO)
    assert live.audio() == b"\x55" * 320 + b"\xd5" * 320 + b"\x66" * 10
    assert [p[:2] for p in live.payloads] == [(8, 90000), (8, 93600), (8, 97200)]
    assert live.seq_gaps == [(2, 3)]
    assert m.audio(gm.CLOUD_AUDIO).payloads == [(0, 93600, b"\x11" * 160)]
    assert m.sections == [(1, 1)]
    assert m.video(gm.CLOUD_VIDEO).frames == 2
    assert m.video(gm.LIVE_VIDEO).packets == 0
    assert (m.picture_count, m.pictures) == (1, [jpeg])


# Each case breaks one rule in the messages of one IDR unit of 20000 bytes
# followed by a P unit of 100 bytes, and names the problem it must cause.
def _set(i, **change):
    def mutate(msgs, dev):
        p = msgs[i].media_package
        data = bytearray(p.data)
        if "byte" in change:
            pos, value = change["byte"]
            data[pos] = value
        p.data = bytes(data)
        p.data_size = change.get("data_size", len(data))
        if "ipcam_time" in change:
            p.ipcam_time = change["ipcam_time"]
        return msgs
    return mutate


def _drop(i):
    return lambda msgs, dev: msgs[:i] + msgs[i + 1:]


def _replace(i, codec, marker, payload):
    def mutate(msgs, dev):
        p = msgs[i].media_package
        seq = int.from_bytes(p.data[2:4], "big")
        data = rtp(seq, int.from_bytes(p.data[4:8], "big"), marker, payload)
        msgs[i] = media(p.package_type, data, p.ipcam_time)
        return msgs
    return mutate


def _single_fragment(msgs, dev):
    # The faulty rule for a unit just above the limit: one fragment that
    # carries both the start and the end bit.
    return [media(2, rtp(0, 90000, 1, b"\x7c\xc5" + b"a" * 8192), 1000)] + msgs[3:]


def _first_fragment_only(msgs, dev):
    # The other faulty rule: a first fragment with the whole payload, then nothing.
    return [media(2, rtp(0, 90000, 0, b"\x7c\x85" + b"a" * 8192), 1000)] + \
        [media(2, rtp(1, 93600, 1, b"\x61" + b"p" * 99), 1040)]


FAULTS = [
    ("version", _set(0, byte=(0, 0x40)), "RTP version 1"),
    ("padding", _set(0, byte=(0, 0xA0)), "padding 1"),
    ("payload type", _set(3, byte=(1, 0x80 | 97)), "payload type 97 for video"),
    ("ssrc", _set(1, byte=(11, 11)), "SSRC 11"),
    ("time stamp", _set(3, ipcam_time=1041), "time stamp 93600 for ipcam_time 1041"),
    ("data size", _set(3, data_size=5), "data_size 5 for"),
    ("no marker on a single unit", _set(3, byte=(1, 96)), "no marker on a single NAL unit"),
    ("marker on a middle fragment", _set(1, byte=(1, 0x80 | 96)), "marker 1 on a fragment with end bit 0"),
    ("no marker on the end fragment", _set(2, byte=(1, 96)), "marker 0 on a fragment with end bit 1"),
    ("lost packet", _drop(1), "sequence number 1 expected"),
    ("lost start", _drop(0), "fragment without a start fragment"),
    ("lost end", _drop(2), "single NAL unit packet inside a fragmented unit"),
    ("start and end bit", _single_fragment, "start and end bit in one fragment"),
    ("unit just above the limit", _first_fragment_only, "inside a fragmented unit"),
    ("forbidden bit", _set(3, byte=(12, 0xE1)), "forbidden bit set"),
    ("reserved bit", _set(1, byte=(13, 0x25)), "reserved bit set"),
    ("aggregation", _replace(3, "h264", 1, b"\x78\x00\x02\x61\x01"), "STAP-A"),
    ("fragmented small unit", _replace(3, "h264", 1, b"\x7c\xc1p"), "fragmented; it fits one packet"),
    ("oversize fragment", lambda m, d: [media(2, rtp(0, 90000, 0, b"\x7c\x85" + b"a" * 8193), 1000),
                                        media(2, rtp(1, 90000, 1, b"\x7c\x45" + b"a" * 20), 1000)],
     "fragment of 8193 bytes, above 8192"),
    ("too many fragments", lambda m, d: [media(2, rtp(i, 90000, int(i == 3), b"\x7c" + bytes([f]) + b"a" * 5000), 1000)
                                         for i, f in enumerate((0x85, 0x05, 0x05, 0x45))],
     "in 4 fragments, 3 needed"),
    ("section mark with data", lambda m, d: m + [media(0, b"x", 0)], "section mark with data_size 1"),
    ("audio marker", lambda m, d: m + [media(1, rtp(0, 90000, 1, b"s" * 10, pt=8), 1000)],
     "marker set on audio"),
    ("audio payload type", lambda m, d: m + [media(1, rtp(0, 90000, 0, b"s" * 10, pt=9), 1000)],
     "payload type 9 for audio"),
    ("long audio", lambda m, d: m + [media(1, rtp(0, 90000, 0, b"s" * 1489, pt=8), 1000)],
     "1489 audio bytes, above 1488"),
    ("no RTP", lambda m, d: m + [media(2, b"short", 1000)], "no RTP packet"),
    ("unknown package", lambda m, d: m + [media(9, b"", 0)], "unknown package type 9"),
    ("no picture", lambda m, d: m + [media(5, b"GIF89a", 0)], "is no JPEG"),
]


@pytest.mark.parametrize("mutate,problem", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_each_broken_rule_is_reported(mutate, problem):
    dev = Device("h264")
    msgs = dev.video(nal("h264", 5, 20000), 1000) + dev.video(nal("h264", 1, 100), 1040)
    m = feed(gm.MediaTracker(codec="h264"), mutate(msgs, dev))
    assert any(problem in p for p in m.problems), m.problems


@pytest.mark.parametrize("payload,problem", [
    (b"\x62\x00\x93" + b"a" * 10, "temporal id plus 1 is 0"),
    (b"\x63\x01\x93" + b"a" * 10, "layer id 32"),
    (b"\x60\x01" + b"a" * 10, "aggregation packet"),
    (b"\x62\x01\x71" + b"a" * 10, "fragment of a NAL unit of type 49"),
])
def test_h265_header_rules(payload, problem):
    m = feed(gm.MediaTracker(codec="h265"), [media(2, rtp(0, 0, 1, payload), 0)])
    assert any(problem in p for p in m.problems), m.problems


# ---- the clips, over a real link -----------------------------------------------

def clip_units(codec):
    with open(CLIPS[codec], "rb") as f:
        return gm.split_annexb(f.read())


def login(client, video_type):
    req = pb.DevLoginReq(product_key="k", product_secret="s", user_name="u",
                         device_token="t", unified_id="i", device_mac="m", channel_id=0,
                         video_type=video_type, video_width=1280, video_height=720,
                         audio_type=0, audio_kHZ=8, audio_channel=1)
    client.sendall(gateway_mod.frame(Z(message_type=Z.DevLoginReq,
                                       dev_login_req=req).SerializeToString()))


@pytest.mark.parametrize("codec,video_type", [("h264", 1), ("h265", 2)])
def test_clip_through_a_link_decodes_as_sent(tmp_path, codec, video_type):
    units = clip_units(codec)
    aus = gm.access_units(codec, units)
    assert len(aus) == CLIP_FRAMES and all(len(au) <= 5 for au in aus)
    dev = Device(codec, seq=40000)
    with open(os.path.join(DATA, "tone-8k.alaw"), "rb") as f:
        tone = f.read()
    stream = []
    for i, au in enumerate(aus):
        ms = 1_700_000_000_000 + i * FRAME_MS
        for unit in au:
            stream += dev.video(unit, ms)
        stream += dev.audio(tone[i * 320:(i + 1) * 320], ms)
    # The codec comes from the login's video type.
    with gateway_mod.GatewaySim(tls=False) as sim:
        with socket.create_connection((sim.host, sim.port), timeout=10) as client:
            login(client, video_type)
            client.sendall(b"".join(gateway_mod.frame(m.SerializeToString()) for m in stream))
            link = sim.wait_links(1)[0]
            sim.media.wait_for(
                lambda: sim.media.link_media(link).video().frames == CLIP_FRAMES and
                sim.media.link_media(link).audio().packets == CLIP_FRAMES, 30, "the whole clip")
            assert ", live video" in gateway_mod.media_status(sim.media)
        m = sim.media.link_media(link)
        video = m.video()
    assert m.problems == []
    assert video.codec == codec
    assert video.nal_units == units
    assert m.audio().audio() == tone[:CLIP_FRAMES * 320]
    # Units above 8192 bytes came in fragments, the rest in one packet each.
    assert len(video.fragmented()) == sum(1 for u in units if len(u) > MAX) > 0
    out = tmp_path / ("clip." + codec)
    out.write_bytes(video.annexb())
    assert gm.probe(out, codec) == {"codec": "h264" if codec == "h264" else "hevc",
                                    "width": 1280, "height": 720, "frames": CLIP_FRAMES}


def test_rates_follow_the_arrivals():
    tracker = gm.MediaTracker(codec="h264", window=5.0)
    dev = Device("h264")
    link = FakeLink()
    for i in range(50):
        msg = dev.video(nal("h264", 1, 1000), 40 * i)[0]
        rec = Message(i, "in", msg, msg.SerializeToString())
        rec.time = 100.0 + i * 0.04
        tracker(link, rec)
    fps, bps = tracker.rates(gm.LIVE_VIDEO, now=102.0)
    assert fps == pytest.approx(25, rel=0.05)
    assert bps == pytest.approx(50 * 1012 * 8 / 2.0, rel=0.05)
    assert tracker.rates(gm.LIVE_VIDEO, now=110.0) == (0.0, 0.0)
    assert tracker.rates(gm.CLOUD_VIDEO, now=102.0) == (0.0, 0.0)


def test_split_annexb_and_access_units():
    stream = (b"\x00\x00\x00\x01\x67\x42" b"\x00\x00\x01\x68\xce"
              b"\x00\x00\x01\x65\x88\x80" b"\x00\x00\x00\x01\x41\x9a\x00\x05")
    units = gm.split_annexb(stream)
    assert units == [b"\x67\x42", b"\x68\xce", b"\x65\x88\x80", b"\x41\x9a\x00\x05"]
    assert gm.access_units("h264", units) == [units[:3], units[3:]]
