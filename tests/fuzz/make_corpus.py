#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<name>/
(target fuzz_<name>)
from the texts and frames the unit tests use. Run it again after changing
it; the files it writes are committed.

    /usr/bin/python3 tests/fuzz/make_corpus.py
"""

import hashlib
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "sim"))
import proto  # noqa: E402

pb = proto.messages()
CORPUS = os.path.join(HERE, "corpus")


def write(target, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(CORPUS, target[len("fuzz_"):] if target.startswith("fuzz_") else target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def envelope(content, session=7, sequence=8, category="camera"):
    return json.dumps({"msgCategory": category, "msgSession": session, "msgSequence": sequence,
                       "msgTimeStamp": 1700000000, "msgContent": content}, separators=(",", ":"))


TIME_DOMAIN = [{"week": 2, "planList": [{"startTime": "8:30", "endTime": "17:05"}]}]
MIN_MAX = {"minArea": {"beginX": 5, "beginY": 5, "endX": 1, "endY": 1},
           "maxArea": {"beginX": 0, "beginY": 0, "endX": 800, "endY": 600}}
MD = {"switch": 1, "interval": 10, "sensitivity": 50, "alarmMediaType": 1, "timeDomain": TIME_DOMAIN}
ID = dict({"switch": 1, "interval": 4, "sensitivity": 60, "timeDomain": TIME_DOMAIN,
           "detectArea": [{"beginX": 300, "beginY": 50, "endX": 100, "endY": 80}]}, **MIN_MAX)
CD = dict({"switch": 1, "direction": 2, "sensitivity": 70, "timeDomain": TIME_DOMAIN,
           "detectLine": [{"beginX": 1, "beginY": 1, "endX": 2, "endY": 2}],
           "coordinateAB": [{"ax": 1, "ay": 2, "bx": 3, "by": 4}]}, **MIN_MAX)
IPS = {"switchType": 1, "beginTime": "6:30:15", "endTime": "18:45:00", "dayLum": 50, "dayHue": -3,
       "daySatu": 300, "dayContrast": 4, "dayDenoise": 5, "dayAdjustSharpType": 6, "daySharp": 7,
       "nightLum": 8, "nightHue": 9, "nightSatu": 10, "nightContrast": 11, "nightDenoise": 12,
       "nightAdjustSharpType": 13, "nightSharp": 14, "useFlip": 1, "useMirror": 0, "useWdr": 1,
       "gammaParaGroup": 2, "blcMode": 3}
OSD = {"title": "front door", "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 0,
       "transparency": 50, "fontSize": 2, "fontColor": "255,128,0"}
SETTINGS = [(23, {"value": 180}), (30, {"value": 1}), (1007, OSD),
            (1011, {"motionDetect": MD, "intrusionDetection": ID, "crossBorderDetection": CD,
                    "imageDisplay": IPS})]
ROWS = [(1792, 85), (1792, 1001), (1792, 1007), (1792, 1008), (1792, 1011), (1792, 1015), (1793, 23),
        (1793, 30), (1793, 1007), (1793, 1011), (1793, 1012), (1793, 1013), (1793, 1014), (1815, -1),
        (1793, 1009), (1793, 1010), (4099, 0), (4100, 0), (4101, 0)]
PLAN_LIST = [{"week": 2, "planList": [{"startTime": "8:30", "endTime": "17:05", "recordMode": 1},
                                      {"startTime": "18:00", "endTime": "23:59", "recordMode": 2}]},
             {"week": 6, "planList": [{"startTime": "0:0", "endTime": "12:00"}]}]
STORAGE_PLAN = {"valueListNum": 2, "cloudStorageSwitch": 1, "bitRate": 900, "videoTime": 3,
                "valueList": PLAN_LIST}
CAPTURE_PLAN = {"valueListNum": 2, "captureSwitch": 1, "resolution": 1, "interval": 10, "valueList": PLAN_LIST}


def commands():
    params = dict(SETTINGS)
    for request, sub in ROWS:
        content = {"request": request, "subRequest": sub}
        if request == 1793 and sub in params:
            content["requestParams"] = params[sub]
        if request == 1815:
            content = {"request": request, "value": 1}
        if request == 1793 and sub == 1009:
            content["requestParams"] = STORAGE_PLAN
        if request == 1793 and sub == 1010:
            content["requestParams"] = CAPTURE_PLAN
        if request == 1792 and sub == 1001:
            content["requestParams"] = {"startTime": 1700000000, "endTime": 1700003600}
        if request == 4099:
            content["requestParams"] = {"ota_ftp_srv_ip": "10.0.0.2", "ota_ftp_srv_port": 21,
                                        "ota_ftp_user_name": "u", "ota_ftp_user_passwd": "p",
                                        "ota_file_name": "lte.bin", "model_type": 1, "md5": "0" * 32}
        yield 0, envelope(content)  # selector 0: DevAppCmd type 33
    yield 4, "{}"  # DevAppCmd type 0
    yield 201, json.dumps({"msgContent": {"response": 0}})  # DevIpCamCmd 13
    yield 202, json.dumps({"msgCategory": "zarvo", "msgTimeStamp": 1700000000123})  # DevIpCamCmd 14


def frames():
    resp = pb.ZARVOMessage(message_type=pb.ZARVOMessage.DevLoginResp)
    resp.dev_login_resp.result = 0
    resp.dev_login_resp.device_status = 1
    resp.dev_login_resp.ping_pong_span = 30
    resp.dev_login_resp.sd_upload_mode = 1
    resp.dev_login_resp.wakeup_data = b"\x01\x02\x03"
    yield b"\x00" + resp.SerializeToString()
    resp.dev_login_resp.result = 3
    yield b"\x00" + resp.SerializeToString()
    yield b"\x00" + bytes.fromhex("08ffffffffffffffffff01")
    out = b"\x01"
    pong = pb.ZARVOMessage(message_type=pb.ZARVOMessage.PONG)
    pong.pong.id = 5
    server = pb.ZARVOMessage(message_type=pb.ZARVOMessage.DevServerCmd)
    server.dev_server_cmd.type = 1
    for _, text in list(commands())[:6]:
        app = pb.ZARVOMessage(message_type=pb.ZARVOMessage.DevAppCmd)
        app.dev_app_cmd.type = 33
        app.dev_app_cmd.src_device_id = "app-1"
        app.dev_app_cmd.msg = text
        body = app.SerializeToString()
        yield b"\x01" + struct.pack("<H", len(body)) + body
    for m in (pong, server, resp):
        body = m.SerializeToString()
        out += struct.pack("<H", len(body)) + body
    yield out
    neg = bytes.fromhex("08ffffffffffffffffff01")
    yield b"\x01" + struct.pack("<H", len(neg)) + neg


def platform_answers():
    answers = [
        {"errorCode": "0", "msgType": "MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_RSP", "deviceToken": "t" * 32,
         "unifiedId": "u-1", "linkZarvoType": 1},
        {"errorCode": "0", "msgType": "MSG_P_THD_GET_CAMERA_CHN_ADDR_RSP", "serverAddr": "127.0.0.1",
         "serverPort": "9000"},
        {"errorCode": "0", "msgType": "MSG_P_THD_GET_CAMERA_SETTINGS_RSP",
         "data": {"storage": {"switch": 1}, "list": [1, 2, 3]}},
        {"errorCode": "1001", "msgType": "MSG_P_PUSH_NOTIFICATION_RSP"},
    ]
    for a in answers:
        text = json.dumps(a).encode()
        yield struct.pack("<BHHHH", 2, len(text) // 2, 0, 0, 0) + text
    yield struct.pack("<BHHHH", 0, 0, 0, 0, 0) + b"[" * 40 + b"]" * 40


def console_lines():
    for line in ["help", "fz echo a b c", "fz echo " + " ".join(["x"] * 11), "fz echo " + "y" * 31,
                 "fz echo " + "y" * 32, "fz nothing", "time get-info", "time set-zone GMT+08:00",
                 "time set-time 2021 2 30 12 0 0", "time set-ntp pool.ntp.org 60", "time help",
                 "zarvo get-ver", "zarvo help", "  fz   echo  spaced  "]:
        yield line


def time_settings():
    # kind 0 manual, 1 NTP refused, 2 zone (see the target's reader).
    yield bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
    yield bytes([0, 0, 0, 21, 0, 0, 0, 15, 0, 0, 0, 0, 0])
    yield bytes([2, 9]) + b"GMT+08:00" + bytes([0])
    yield bytes([2, 9]) + b"GMT-13:00" + bytes([0])
    yield bytes([1, 12]) + b"pool.ntp.org" + bytes([12, 0, 123, 0, 0])


def media():
    # Per frame: codec, key flag, channel, slice count, pts (4 bytes), then
    # per slice a start-code byte, a NAL length (2 bytes) and the NAL header;
    # then a table mode byte. See the target.
    def frame(codec, key, slices, raw=b""):
        out = bytes([codec, key, 0, len(slices)]) + bytes(4)
        for sc, length, head in slices:
            out += bytes([sc]) + struct.pack("<H", length) + bytes([head])
        return out + (bytes([0xAB]) + raw if raw else bytes([0]))
    yield frame(0, 1, [(0, 10, 0x67), (1, 4, 0x68), (0, 9000, 0x65)]) + frame(0, 0, [(1, 300, 0x41)])
    yield frame(1, 1, [(0, 24, 0x40), (0, 6, 0x42), (0, 17000, 0x26)]) + frame(1, 0, [(1, 50, 0x02)])
    yield frame(0, 1, [(0, 20, 0x65), (3, 20, 0x65)])
    yield frame(0, 1, [(0, 20, 0x65)], raw=struct.pack("<10I", 0, 30, 4, 100, 0, 0, 0, 0, 0, 0))


def upgrade_frames():
    def xor(b):
        x = 0
        for c in b:
            x ^= c
        return x

    def short(t, payload):
        return bytes([t, len(payload), xor(payload)]) + payload

    def framed(*frames):
        return b"".join(struct.pack("<H", len(f)) + f for f in frames)

    issue = short(3, b"127.0.0.1".ljust(20, b"\0") + struct.pack("<H", 9000) + b"t" * 16 + b"task01"
                  + bytes([2]) + b"xx")
    start = short(7, struct.pack(">IH", 10, 2) + b"0a1b2c3d")

    def block(n, data):
        payload = struct.pack(">H", n) + data
        return bytes([9]) + struct.pack(">I", len(payload)) + bytes([xor(payload)]) + payload
    yield framed(issue, start, block(1, b"hello"), block(2, b"world"))
    yield framed(issue, start, block(2, b"late"), block(1, b"x" * 300))
    yield framed(short(10, b"\0\2"), short(10, b"\0\0"), short(5, b"\0" * 8), bytes([42, 0, 0]))


def settings_fetch():
    cam = {"title": "porch", "bodyDetectionStatus": "Off", "bodyDetectionSensitivity": 3,
           "autoAlarmDuring": 30, "cloudStorageRecordSchedule": STORAGE_PLAN,
           "cloudStorageCaptureSchedule": CAPTURE_PLAN,
           "alarmAlertOffSchedule": {"valueListNum": 1, "valueList": [
               {"repeat": 2, "startTime": "22:00", "endTime": "23:30"}]}}
    yield bytes([1]) + json.dumps({"errorCode": "0", "camRW": cam}).encode()
    yield bytes([0]) + json.dumps(cam).encode()
    entry = struct.pack("<B", 2) + b"8:30".ljust(8, b"\0") + b"17:05".ljust(8, b"\0") + struct.pack("<I", 1)
    yield bytes([3, 2]) + entry + struct.pack("<B", 9) + b"24:00".ljust(8, b"\0") + b"1:00".ljust(8, b"\0") \
        + struct.pack("<I", 0) + bytes([1])
    # A period running to midnight.
    yield bytes([3, 1]) + struct.pack("<B", 5) + b"22:00".ljust(8, b"\0") + b"24:00".ljust(8, b"\0") \
        + struct.pack("<I", 1)


def mp4_writer():
    # A script of calls (see the target): a setup byte (1 opens a clip, 2
    # starts a writer instance, 4 sets a file-size limit of 64 KiB + 32 x the
    # u16 that follows, 8 aborts the clip at the end), then ops: 0 a clip
    # frame (kind index, frame), 6 an instance buffer (frame), 10 a frame rate,
    # 11 a new clip, 12 close, 13 abort, 14 instance stop or start, 15 calls on
    # the wrong state.
    SPS, PPS, SEI, IDR, P, AUD, RAW, IDR_NEXT = range(8)

    def unit(pick, body=b"", sc=3, tail=0, header=0x41, size=None):
        # sc: 0 3-byte start code, 3 4-byte, 6 5-byte, 7 an empty unit. The
        # size byte: 0 no body, 7 + n for n (1 to 8) bytes from the script,
        # 24 a length byte; 44 to 60 filler (see the target).
        out = bytes([sc | pick << 3 | tail << 6])
        if sc == 7:
            return out
        if size is None:
            size = bytes([7 + len(body)]) if body else b"\x00"
        return out + (bytes([header]) if pick == RAW else b"") + size + body

    def frame(*units, junk=b"", null=False):
        layout = (0xF0 if null else 0) | (0x08 | len(junk) if junk else 0)
        return bytes([layout]) + junk + bytes([len(units)]) + b"".join(units)

    sps = unit(SPS, bytes.fromhex("42001ff402802dc8ff"), size=b"\x18\x09")  # 1280x720
    pps = unit(PPS, b"\xce\x38\x80")
    sei = unit(SEI, b"\x05\x10")
    idr = unit(IDR, b"\x88\x84\x21")
    p = unit(P, b"\x9a\x02\x00\x00\x03", tail=2)
    key, other = bytes([0, 0]), bytes([0, 1])
    clip = b"\x01" + key + frame(sps, pps, sei, idr) + (other + frame(p)) * 3 + b"\x0c"
    yield clip
    slice_next = unit(RAW, b"\x12\x34", header=0x41)
    yield (b"\x02" + b"\x06" + frame(sps, pps, idr, unit(IDR_NEXT, b"\x11"))
           + b"\x06" + frame(p, slice_next) + b"\x0a\x09" + b"\x06" + frame(p) + b"\x0a\x09"
           + b"\x0a\x1d" + b"\x06" + frame(p, unit(P, sc=0)) + b"\x0e")
    # A limit of 64 KiB and a frame of 64 KiB of filler: the writes fail.
    big = unit(P, size=b"\x38\xff\xff")
    yield b"\x07\x00\x00" + key + frame(sps, pps, idr) + other + frame(big) + b"\x06" + frame(idr, big)
    # Frames refused or skipped, odd layouts, a replaced and an aborted clip.
    yield (b"\x09" + key + frame(sps, pps) + other + frame(*[p] * 33) + other + frame(junk=b"\x11\x22")
           + bytes([0, 6]) + frame(p) + other + frame(p, null=True) + other + frame(unit(P, sc=7), p, junk=b"\x33")
           + b"\x0b\x02" + key + frame(unit(SPS, b"\x42", sc=0), unit(IDR, b"\x99", sc=6), unit(P, b"\xa0", sc=0)) + b"\x0d" + other + frame(p)
           + b"\x0b\x01" + b"\x06" + frame(unit(IDR, sc=7)) + b"\x0f")
    # Frames around 1 MiB and above it, and around the 4 KiB staging block.
    yield (b"\x03" + key + frame(sps, pps, unit(IDR, size=b"\x3b\x20")) + other + frame(unit(P, size=b"\x3c\x00\x01"))
           + b"\x06" + frame(unit(P, size=b"\x2c\x18")) + other
           + frame(unit(P, size=b"\x2c\x17"), unit(P, size=b"\x2c\x19")))
    # Runs of frames past a sample-table block of 1024 entries, with rate
    # changes between them (op 5 repeats a clip frame, 9 an instance buffer).
    yield (b"\x03" + bytes([5, 0, 100]) + frame(sps, pps, idr) + bytes([5, 1, 120]) + frame(p, p)
           + bytes([9, 50]) + frame(idr, p) + b"\x0a\x04" + bytes([9, 70]) + frame(p) + b"\x0c\x0e")
    # More frame rates than a file takes.
    yield b"\x02" + b"".join(b"\x06" + frame(p) + bytes([10, r]) for r in range(20)) + b"\x0f\x0e"


def main():
    for selector, text in commands():
        write("fuzz_command_text", bytes([selector]) + text.encode())
    for i, (sub, params) in enumerate(SETTINGS):
        write("fuzz_settings_text", bytes([i]) + json.dumps(params).encode())
    for f in frames():
        write("fuzz_gateway_frame", f)
    for a in platform_answers():
        write("fuzz_platform_answer", a)
    for line in console_lines():
        write("fuzz_console_line", line)
    for t in time_settings():
        write("fuzz_time_settings", t)
    for m in media():
        write("fuzz_media", m)
    for f in settings_fetch():
        write("fuzz_settings_fetch", f)
    for u in upgrade_frames():
        write("fuzz_upgrade_frames", u)
    write("fuzz_mp4_input", b"\x01\x03\x41abc\x01\x65\x00\x00\x01\x02xyz")  # units
    write("fuzz_mp4_input", b"\x00\x28\x1e\x01\x00")  # an SPS to write
    for script in mp4_writer():
        write("fuzz_mp4_writer", script)
    write("fuzz_ranges", bytes([1, 3, 0, 5, 2, 3, 4, 2, 2, 1, 9]))
    write("fuzz_ranges", bytes([0, 2, 0, 100, 0, 100, 3, 1, 2, 3, 4, 5, 6]))


if __name__ == "__main__":
    main()
