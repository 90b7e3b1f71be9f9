"""Platform commands end to end: every row of the command table sent through
the simulated gateway to a test host with in-memory camera state, each
answer checked member by member and in order; missing and failing host
slots; the texts the device sends on its own; and malformed commands, which
must never be answered nor end the session."""

import json
import time
import types

import pytest

import camera
from conftest import load_sim

platform_mod = load_sim("platform")
gateway_mod = load_sim("gateway")
commands_mod = load_sim("gateway_commands")

HOST = "test_host_commands"
DEV_ID = "ZV00COMMANDS1"
MODEL = "ZC-300"
FIRMWARE = "ZC300_V2.1.0_20261218"
SPAN = 5
ONLINE_TIMEOUT = 30
UPLOAD_LOG_MAX_LEN = 63 * 1024

GENERIC_KEYS = ["msgContent", "msgSession", "msgSequence", "msgTimeStamp", "msgCategory"]
QUERY_ANSWER_KEYS = ["msgContent", "msgSequence", "msgSession", "msgTimeStamp", "msgCategory"]
IPC_ANSWER_KEYS = ["msgCategory", "msgContent", "msgSequence", "msgSession", "msgTimeStamp"]
BASE_S = 1700000000  # first recording of the test host, seconds


class Camera(camera.Camera):
    def __init__(self, tmp_path, platform, ca_file, extra=()):
        super().__init__(tmp_path, HOST, platform, ca_file, DEV_ID, MODEL, FIRMWARE,
                         retry=1, extra=extra)

    def slots(self, name, since=0):
        return [e for e in self.events("slot")[since:] if e["slot"] == name]

    def mark(self):
        return len(self.events("slot"))

    def wait_slot(self, name, since=0, timeout=10):
        self.wait(lambda: self.slots(name, since), timeout, "slot %s" % name)
        return self.slots(name, since)[0]

    def rc(self, op, since=0, timeout=10):
        self.wait(lambda: [e for e in self.events("rc")[since:] if e["op"] == op], timeout,
                  "result of %s" % op)
        return [e for e in self.events("rc")[since:] if e["op"] == op][0]["rc"]


def start(tmp_path, ca, extra=()):
    gw = gateway_mod.GatewaySim(tls=True, ca=ca, ping_pong_span=SPAN).start()
    pf = platform_mod.Platform(ca=ca, gateway_addr=gw.address, gateway_port=gw.port,
                               link_type=gw.platform_type).start()
    cam = Camera(tmp_path, pf, ca.ca_file, extra=extra)
    try:
        cam.wait_online(timeout=ONLINE_TIMEOUT)
        link = gw.wait_links(1)[-1]
        cmds = commands_mod.Commands(link)
        # The platform-time request comes 5 seconds after the login; wait for
        # it so that it does not mix with what the tests look at.
        first_time_request = cmds.wait_for(lambda a: a.carrier == "ipc" and a.type == 14,
                                           timeout=20, what="the platform-time request")
    except BaseException:
        cam.stop()
        pf.stop()
        gw.stop()
        raise
    return types.SimpleNamespace(cam=cam, gw=gw, pf=pf, link=link, cmds=cmds,
                                 first_time_request=first_time_request)


def stop(env):
    env.cam.stop()
    env.pf.stop()
    env.gw.stop()
    log = env.cam.log()
    assert "Sanitizer" not in log and "runtime error:" not in log, log[-4000:]


@pytest.fixture(scope="module")
def env(tmp_path_factory, ca):
    e = start(tmp_path_factory.mktemp("commands"), ca)
    yield e
    stop(e)


def only(answers, what="one answer"):
    assert len(answers) == 1, "%s expected, got %r" % (what, answers)
    return answers[0]


def check_carrier(a, carrier, type):
    assert (a.carrier, a.type) == (carrier, type), a
    assert a.src_device_id == DEV_ID
    assert not a.has_dst and not a.has_count
    assert not a.problems, a.problems
    # cJSON_Print's formatted form: members on lines of their own, tab-indented.
    assert a.text.startswith("{\n\t\""), a.text


def check_generic(a, sent, request, sub_request, result):
    check_carrier(a, "app", 33)
    assert a.keys() == GENERIC_KEYS
    assert list(a["msgContent"].items()) == [("result", result), ("subResponse", sub_request),
                                             ("response", request)]
    assert (a["msgSession"], a["msgSequence"]) == (sent.session, sent.sequence)
    assert abs(a["msgTimeStamp"] - time.time()) < 30
    assert a["msgCategory"] == "camera"
    assert a.data is None and a.data_size is None


def roundtrip(env, request, sub_request=None, params=None, **kw):
    """Sends one command; returns (sent, every text it produced)."""
    sent = env.cmds.send(request, sub_request, params, **kw)
    return sent, env.cmds.barrier(sent.mark)


# ---- queries (first: later settings change the camera's state) -------------

def test_sd_card_query(env):
    sent, answers = roundtrip(env, 1792, 85)
    a = only(answers)
    check_carrier(a, "ipc", 2)
    assert a.keys() == IPC_ANSWER_KEYS
    assert (a["msgSession"], a["msgSequence"]) == (sent.session, sent.sequence)
    content = a["msgContent"]
    assert list(content.keys()) == ["response", "responseParams", "responseRequest",
                                    "responseSubRequest"]
    assert (content["response"], content["responseRequest"], content["responseSubRequest"]) == (0, 1792, 85)
    assert [list(p.items()) for p in content["responseParams"]] == [
        [("name", "mmcblk0p1"), ("fs", "fat32"), ("total", 30436), ("remain", 12000),
         ("type", 0), ("status", 0)]]


def test_recording_list_is_merged_and_sent_in_packets(env):
    # 3 entries, the first continuing into the second: two recordings.
    env.cam.send("records 3 1")
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1792, 1001, {"startDateTime": BASE_S - 10,
                                                "endDateTime": BASE_S + 3600})
    a = only(answers)
    check_carrier(a, "ipc", 2)
    assert a.keys() == IPC_ANSWER_KEYS
    assert (a["msgSession"], a["msgSequence"]) == (sent.session, sent.sequence)
    assert list(a["msgContent"].items()) == [("response", 0), ("totalPackets", 1), ("currentPacketNo", 1),
                                             ("responseRequest", 1792), ("responseSubRequest", 1002)]
    assert a.data_size == 24 and len(a.data) == 24
    assert commands_mod.record_entries(a.data) == [(BASE_S, BASE_S + 130, 0),
                                                   (BASE_S + 140, BASE_S + 200, 2)]
    q = env.cam.wait_slot("stor_query_video", mark)
    assert (q["start_pts"], q["end_pts"]) == ((BASE_S - 10) * 10**6, (BASE_S + 3600) * 10**6)
    assert (q["selector"], q["selector1"], q["selector2"], q["flag"]) == (3, 3, 1, 1)
    env.cam.wait_slot("free_records", mark)

    # 43 entries, one continuing: 42 recordings in packets of 41 and 1.
    env.cam.send("records 43 1")
    sent, answers = roundtrip(env, 1792, 1001, {"startDateTime": 0, "endDateTime": 2000000000})
    assert len(answers) == 2, answers
    assert [(x["msgContent"]["totalPackets"], x["msgContent"]["currentPacketNo"]) for x in answers] \
        == [(2, 1), (2, 2)]
    assert [len(x.data) for x in answers] == [492, 12]
    entries = commands_mod.record_entries(answers[0].data + answers[1].data)
    assert len(entries) == 42
    assert entries[0] == (BASE_S, BASE_S + 130, 0)
    assert entries[-1] == (BASE_S + 42 * 70, BASE_S + 42 * 70 + 60, 42 % 3)

    # A reversed range is answered -1 without asking the host.
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1792, 1001, {"startDateTime": 101, "endDateTime": 100})
    a = only(answers)
    assert list(a["msgContent"].items())[:3] == [("response", -1), ("totalPackets", 0),
                                                 ("currentPacketNo", 0)]
    assert a.data is None
    assert env.cam.slots("stor_query_video", mark) == []


def test_osd_query(env):
    sent, answers = roundtrip(env, 1792, 1007, {"ignored": 1})
    a = only(answers)
    check_carrier(a, "app", 33)
    assert a.keys() == QUERY_ANSWER_KEYS
    content = a["msgContent"]
    assert list(content.keys()) == ["responseParams", "result", "subResponse", "response"]
    assert (content["result"], content["subResponse"], content["response"]) == (0, 1007, 1792)
    assert list(content["responseParams"].items()) == [
        ("title", "Front door"), ("titleLocation", 2), ("titleShowStatus", 1), ("timeShowStatus", 1),
        ("transparency", 40), ("fontSize", 16), ("fontColor", "255,200,0")]


def test_parameter_query(env):
    sent, answers = roundtrip(env, 1792, 1011, {"getParams": [
        "imageDisplay", "netWork4g", "crossBorderDetection", "motionDetect", "intrusionDetection",
        "motionDetect", 7]})
    a = only(answers)
    check_carrier(a, "app", 33)
    assert a.keys() == QUERY_ANSWER_KEYS
    content = a["msgContent"]
    assert list(content.keys()) == ["responseParams", "result", "subResponse", "response"]
    assert (content["result"], content["subResponse"], content["response"]) == (0, 1011, 1792)
    p = content["responseParams"]
    assert list(p.keys()) == ["motionDetect", "intrusionDetection", "crossBorderDetection", "imageDisplay"]
    md = p["motionDetect"]
    assert list(md.items()) == [
        ("switch", 1), ("interval", 30), ("sensitivity", 50), ("alarmMediaType", 1),
        ("timeDomain", [
            {"week": 1, "planList": [{"startTime": "08:00", "endTime": "18:00"},
                                     {"startTime": "20:00", "endTime": "23:59"}]},
            {"week": 3, "planList": [{"startTime": "00:00", "endTime": "06:30"}]}])]
    assert [list(g.keys()) for g in md["timeDomain"]] == [["week", "planList"]] * 2
    assert list(md["timeDomain"][0]["planList"][0].keys()) == ["startTime", "endTime"]
    idd = p["intrusionDetection"]
    assert list(idd.keys()) == ["switch", "interval", "sensitivity", "timeDomain", "detectArea",
                                "minArea", "maxArea"]
    assert (idd["switch"], idd["interval"], idd["sensitivity"]) == (0, 15, 60)
    assert [list(x.items()) for x in idd["detectArea"]] == [
        [("beginX", 100), ("beginY", 200), ("endX", 400), ("endY", 600)]]
    assert list(idd["maxArea"].items()) == [("beginX", 0), ("beginY", 0), ("endX", 500), ("endY", 500)]
    cd = p["crossBorderDetection"]
    assert list(cd.keys()) == ["switch", "direction", "sensitivity", "timeDomain", "detectLine",
                               "coordinateAB", "minArea", "maxArea"]
    assert (cd["switch"], cd["direction"], cd["sensitivity"], cd["timeDomain"]) == (1, 2, 70, [])
    assert [list(x.items()) for x in cd["detectLine"]] == [
        [("beginX", 10), ("beginY", 20), ("endX", 30), ("endY", 40)]]
    assert [list(x.items()) for x in cd["coordinateAB"]] == [[("ax", 1), ("ay", 2), ("bx", 3), ("by", 4)]]
    assert list(cd["minArea"].items()) == [("beginX", 5), ("beginY", 5), ("endX", 25), ("endY", 25)]
    ips = p["imageDisplay"]
    assert list(ips.items()) == [
        ("switchType", 2), ("beginTime", "06:30:00"), ("endTime", "18:45:10"),
        ("dayLum", 50), ("dayHue", 50), ("daySatu", 60), ("dayContrast", 55), ("dayDenoise", 3),
        ("dayAdjustSharpType", 1), ("daySharp", 40),
        ("nightLum", 70), ("nightHue", 50), ("nightSatu", 20), ("nightContrast", 45),
        ("nightDenoise", 6), ("nightAdjustSharpType", 0), ("nightSharp", -20),
        ("useFlip", 0), ("useMirror", 1), ("useWdr", 1), ("gammaParaGroup", 2), ("blcMode", 0)]


def test_encoder_query(env):
    sent, answers = roundtrip(env, 1792, 1015)
    a = only(answers)
    check_carrier(a, "app", 33)
    assert a.keys() == QUERY_ANSWER_KEYS
    content = a["msgContent"]
    assert list(content.keys()) == ["responseParams", "result", "subResponse", "response"]
    assert (content["result"], content["subResponse"], content["response"]) == (0, 1015, 1792)
    # The host has no get_cloud_stream_type: the cloud stream counts as 0.
    assert [list(e.items()) for e in content["responseParams"]] == [
        [("resolution", "1920x1080"), ("bitRate", 2048), ("frameRate", 25), ("codeType", 1),
         ("dataType", 1), ("dataUsed", 3)],
        [("resolution", "640x480"), ("bitRate", 512), ("frameRate", 15), ("codeType", 2),
         ("dataType", 2), ("dataUsed", 0)]]


# ---- rows that answer nothing -----------------------------------------------

@pytest.mark.parametrize("request_, sub, params, log", [
    (1792, 1008, None, None),
    (1793, 1008, {}, None),
    (4101, None, {"x": 1}, None),
    (1793, 1002, {"startTime": 1}, "zarvo_get_json_content err"),
    (1793, 1003, {"cmd": 1}, "zarvo_get_json_content err"),
    (1793, 1009, {"enable": 1}, "zarvo_get_json_content err"),
    (1793, 1010, {"enable": 1}, "zarvo_get_json_content err"),
    (4097, None, {"url": "x"}, "zarvo_get_json_content err"),  # no upgrade members
    (1815, 0, {"value": 1}, None),       # the live switch wants subRequest -1
    (2000, 5, {}, None),                 # no row
])
def test_rows_without_answer(env, request_, sub, params, log):
    sent, answers = roundtrip(env, request_, sub, params)
    assert answers == []
    if log:
        assert log in env.cam.log()


# ---- settings ---------------------------------------------------------------

def test_rotation(env):
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1793, 23, {"value": 90})
    assert answers == [] and env.cam.slots("set_image_display_para", mark) == []
    sent, answers = roundtrip(env, 1793, 23, {"value": 180})
    assert answers == []
    rec = env.cam.wait_slot("set_image_display_para", mark)
    # Everything "unchanged" (0xFF) but the toggled flip (0 -> 1) and mirror (1 -> 0).
    expected = [0xFF] * 36
    expected[28], expected[29] = 1, 0
    assert rec["bytes"] == expected
    roundtrip(env, 1793, 23, {"value": 180})  # and back


def test_live_resolution_notice(env):
    for value, host_code, notice in [(0, 1, "1280x720"), (1, 0, "1920x1080")]:
        mark = env.cam.mark()
        sent, answers = roundtrip(env, 1793, 30, {"value": value})
        a = only(answers)
        assert (a.carrier, a.type, a.text, a.json) == ("ipc", 3, notice, None)
        assert a.src_device_id == DEV_ID and a.data is None
        assert env.cam.wait_slot("set_live_resolution", mark)["code"] == host_code
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1793, 30, {"value": 3})
    assert answers == [] and env.cam.slots("set_live_resolution", mark) == []


def test_osd_setting(env):
    mark = env.cam.mark()
    title = "T" * 127
    sent, answers = roundtrip(env, 1793, 1007, {"title": title, "titleLocation": 3,
                                                "titleShowStatus": 0, "timeShowStatus": 1,
                                                "fontColor": "1,2,3"})
    check_generic(only(answers), sent, 1793, 1007, 0)
    rec = env.cam.wait_slot("set_osd", mark)
    assert (rec["title"], rec["title_len"]) == ("T" * 63, 64)
    assert (rec["titleLocation"], rec["titleShowStatus"], rec["timeShowStatus"]) == (3, 0, 1)
    assert (rec["transparency"], rec["fontSize"], rec["fontColor"]) == (-1, -1, [1, 2, 3])
    # Too long, and a required member missing: answered -1, host not called.
    for params in ({"title": "T" * 128, "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 1},
                   {"title": "x", "titleShowStatus": 1, "timeShowStatus": 1}):
        mark = env.cam.mark()
        sent, answers = roundtrip(env, 1793, 1007, params)
        check_generic(only(answers), sent, 1793, 1007, -1)
        assert env.cam.slots("set_osd", mark) == []
    # The query shows the new title.
    sent, answers = roundtrip(env, 1792, 1007)
    assert only(answers)["msgContent"]["responseParams"]["title"] == "T" * 63


def test_detection_setting(env):
    mark = env.cam.mark()
    md = {"switch": 1, "interval": 10, "sensitivity": 50, "alarmMediaType": 1,
          "timeDomain": [{"week": 2, "planList": [{"startTime": "8:30", "endTime": "17:05"}]}]}
    sent, answers = roundtrip(env, 1793, 1011, {"motionDetect": md})
    check_generic(only(answers), sent, 1793, 1011, 0)
    assert env.cam.wait_slot("set_md_enable_para", mark)["on"] == 1
    alarm = env.cam.wait_slot("set_detect_event_alarm_para", mark)
    assert (alarm["type"], alarm["interval"], alarm["media_type"]) == (1, 10, 2)
    area = env.cam.wait_slot("set_md_area_para", mark)
    assert (area["sensitivity"], area["area_num"], area["area"]) == (50, 1, [0, 0, 1920, 1080])
    dt = env.cam.wait_slot("set_md_defense_time_para", mark)
    assert (dt["num"], dt["periods"]) == (1, [[2, 8, 30, 0, 2, 17, 5, 0]])
    # Only the 4G group: nothing applied, answered -1.
    sent, answers = roundtrip(env, 1793, 1011, {"netWork4g": {}})
    check_generic(only(answers), sent, 1793, 1011, -1)


def test_time_domain_of_more_than_seven_days(env):
    # The platform numbers seven weekdays; a host naming more gets seven groups.
    env.cam.send("md-days 9")
    sent, answers = roundtrip(env, 1792, 1011, {"getParams": ["motionDetect"]})
    content = only(answers)["msgContent"]
    assert content["result"] == 0
    groups = content["responseParams"]["motionDetect"]["timeDomain"]
    assert [g["week"] for g in groups] == [1, 2, 3, 4, 5, 6, 7]
    assert all(g["planList"] == [{"startTime": "08:00", "endTime": "09:00"}] for g in groups)
    assert "day 8 left out" in env.cam.log()


# ---- device control ---------------------------------------------------------

def test_acknowledge(env):
    sent, answers = roundtrip(env, 1793, 1012, session=-7, sequence=2147483647)
    check_generic(only(answers), sent, 1793, 1012, 0)


def test_reboot(env):
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1793, 1013, {})
    check_generic(only(answers), sent, 1793, 1013, 0)
    assert [e["slot"] for e in env.cam.events("slot")[mark:]] == ["is_reseting", "reset_device"]
    # The host's own code of a failed reset is the answer.
    env.cam.send("fail reset_device 5")
    sent, answers = roundtrip(env, 1793, 1013, {})
    check_generic(only(answers), sent, 1793, 1013, 5)
    env.cam.send("fail reset_device 0")
    # A reset under way: -1, and reset_device is not called.
    env.cam.send("fail is_reseting 1")
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 1793, 1013, {})
    check_generic(only(answers), sent, 1793, 1013, -1)
    assert env.cam.slots("reset_device", mark) == []
    env.cam.send("fail is_reseting 0")


def test_format_answers_then_notifies(env):
    for host_result in (0, 3):
        env.cam.send("fail format_sd %d" % host_result)
        before = len(env.pf.requests("event"))
        mark = env.cam.mark()
        sent, answers = roundtrip(env, 1793, 1014, {})
        check_generic(only(answers), sent, 1793, 1014, 0)
        env.cam.wait_slot("format_sd", mark)
        req = env.pf.wait_requests(before + 1, kind="event")[-1]
        assert req.keys == ["msgType", "unifiedId", "deviceToken", "deviceId", "eventID",
                            "eventResult", "detectTime"]
        assert (req.json["deviceId"], req.json["eventID"], req.json["eventResult"]) == (DEV_ID, 1, host_result)
        assert abs(req.json["detectTime"] / 1000 - time.time()) < 30
    env.cam.send("fail format_sd 0")


def test_live_switch(env):
    def live():
        return [e["status"] for e in env.cam.events("live")]
    sent, answers = roundtrip(env, 1815, -1, {"value": 1})
    assert answers == []
    env.cam.wait(lambda: live()[-1:] == [1], 5, "live on")
    # "value" straight in "msgContent" works the same.
    sent, answers = roundtrip(env, 1815, -1, None, extra_content={"value": 0})
    assert answers == []
    env.cam.wait(lambda: live()[-1:] == [0], 5, "live off")
    n = len(live())
    sent, answers = roundtrip(env, 1815, -1, {"on": 1})
    assert answers == [] and len(live()) == n
    assert "zarvo_set_live_on_off get json value err" in env.cam.log()


def test_lte_module_hand_off(env):
    params = {"ota_ftp_srv_ip": "192.168.10.20", "ota_ftp_srv_port": 2121,
              "ota_ftp_user_name": "lte", "ota_ftp_user_passwd": "secret-pass",
              "ota_file_name": "EC25_fw_03.bin", "model_type": 25, "md5": "0" * 32}
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 4099, None, params)
    assert answers == []
    rec = env.cam.wait_slot("lte_ota_platfrom_intf", mark)
    assert (rec["srv_ip"], rec["srv_ip_len"], rec["srv_port"]) == ("192.168.10.20", 14, 2121)
    assert (rec["user_name"], rec["user_name_len"]) == ("lte", 4)
    assert (rec["user_passwd"], rec["user_passwd_len"]) == ("secret-pass", 12)
    assert (rec["file_name"], rec["file_name_len"]) == ("EC25_fw_03.bin", 15)
    assert (rec["model_type"], rec["md5"], rec["md5_len"]) == (25, "0" * 32, 33)
    # A password longer than its field is refused; the host is not called.
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 4099, None, dict(params, ota_ftp_user_passwd="p" * 32))
    assert answers == [] and env.cam.slots("lte_ota_platfrom_intf", mark) == []


def test_requested_log_upload(env):
    env.cam.send("log-len 3000")
    mark = env.cam.mark()
    sent, answers = roundtrip(env, 4100, None, {"ignored": True})
    a = only(answers)
    check_carrier(a, "ipc", 12)
    assert a.keys() == ["msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "log_trans_reason"]
    assert (a["msgSession"], a["msgSequence"], a["log_trans_reason"]) == (sent.session, sent.sequence, 1)
    assert a.data_size == 3000 and a.data == (b"camera log line\n" * 188)[:3000]
    env.cam.wait_slot("free_log", mark)
    # The platform's reply reaches the host.
    env.cmds.send_ipc(json.dumps({"msgContent": {"response": 0}}), 13)
    assert env.cam.wait_slot("dlog_upload_success_confirm", mark)["response"] == 0


def test_host_texts_take_the_device_counters(env):
    mark = env.link.mark()
    rc_mark = len(env.cam.events("rc"))
    env.cam.send("location")
    env.cam.send("upload-log 2 100")
    env.cam.send("platform-time")
    for op in ("location", "upload-log", "platform-time"):
        assert env.cam.rc(op, rc_mark) == 0
    got = env.cmds.barrier(mark)
    loc, log, tim = [only([a for a in got if a.type == t], "type %d" % t) for t in (11, 12, 14)]
    check_carrier(loc, "ipc", 11)
    assert loc.keys() == ["msgTimeStamp", "msgSession", "msgSequence", "msgCategory", "msgContent"]
    assert list(loc["msgContent"].items()) == [
        ("alarmFlag", 1), ("status", 3), ("latitude", 31230416), ("longitude", 121473701),
        ("height", 12), ("speed", 40), ("time", 1700000123)]
    assert log["log_trans_reason"] == 2 and len(log.data) == 100
    assert tim.keys() == ["msgSession", "msgSequence", "msgCategory"] and tim.data is None
    # Each text took the next pair of counter values, the first request's after.
    first = env.first_time_request["msgSession"]
    assert sorted(a["msgSession"] for a in (loc, log, tim)) == \
        sorted(a["msgSequence"] for a in (loc, log, tim))
    assert all(a["msgSession"] > first for a in (loc, log, tim))
    assert len({a["msgSession"] for a in (loc, log, tim)}) == 3


def test_log_upload_limit(env):
    rc_mark = len(env.cam.events("rc"))
    mark = env.link.mark()
    env.cam.send("upload-log 2 %d" % (UPLOAD_LOG_MAX_LEN + 1))
    assert env.cam.rc("upload-log", rc_mark) == -1
    assert [a for a in env.cmds.barrier(mark) if a.type == 12] == []
    rc_mark = len(env.cam.events("rc"))
    env.cam.send("upload-log 2 %d" % UPLOAD_LOG_MAX_LEN)
    assert env.cam.rc("upload-log", rc_mark) == 0
    a = env.cmds.wait_for(lambda a: a.type == 12, mark)
    assert a.data == bytes((i * 31 + 7) & 0xFF for i in range(UPLOAD_LOG_MAX_LEN))


def test_platform_time(env):
    t = env.first_time_request
    check_carrier(t, "ipc", 14)
    assert list(t.json.items())[2:] == [("msgCategory", "camera")]
    assert t.keys() == ["msgSession", "msgSequence", "msgCategory"]
    mark = env.cam.mark()
    env.cmds.send_ipc(gateway_mod.platform_time_text(1577836800123, category="camera"), 14)
    env.cmds.send_ipc(gateway_mod.platform_time_text(1577836800123), 14)
    assert env.cam.wait_slot("set_time", mark)["ms"] == 1577836800123
    env.cmds.barrier()
    assert len(env.cam.slots("set_time", mark)) == 1


# ---- malformed commands -----------------------------------------------------

MALFORMED = [
    "", "not json", "{", "[]", "null", "\"camera\"",
    json.dumps({"msgCategory": "Camera", "msgSession": 1, "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": {"request": 1793, "subRequest": 1012}}),
    json.dumps({"msgCategory": "camera", "msgSession": "1", "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": {"request": 1793, "subRequest": 1012}}),
    json.dumps({"msgCategory": "camera", "msgSession": 1, "msgSequence": 1,
                "msgContent": {"request": 1793, "subRequest": 1012}}),
    json.dumps({"msgCategory": "camera", "msgSession": 1, "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": [1793, 1012]}),
    json.dumps({"msgCategory": "camera", "msgSession": 1, "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": {"request": "1793", "subRequest": 1012}}),
    json.dumps({"msgCategory": "camera", "msgSession": 1, "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": {"request": 1793}}),
    json.dumps({"msgCategory": "c" * 512, "msgSession": 1, "msgSequence": 1, "msgTimeStamp": 1,
                "msgContent": {"request": 1793, "subRequest": 1012}}),
    "[" * 1000 + "]" * 1000,
    '{"msgCategory":"camera","msgSession":1,"msgSequence":1,"msgTimeStamp":1,"msgContent":'
    + "{\"a\":" * 200 + "1" + "}" * 200 + "}",
    "\x01\x02\xff garbage",
]


def test_malformed_commands_are_never_answered(env):
    mark = env.link.mark()
    for text in MALFORMED:
        env.cmds.send(None, text=text)
    # A DevAppCmd without text, and unknown message kinds.
    env.link.send_app_cmd(None)
    env.cmds.send(1793, 1012, type=7)
    env.link.send_ipcam_cmd("{}", type=99)
    env.link.send_ipcam_cmd("not json", type=13)
    # Commands with members of the wrong type or size reach handlers that refuse them.
    for request, sub, params in [
            (1815, -1, {"value": "1"}), (1815, -1, {"value": 1e300}), (1815, -1, {"value": -1e300}),
            (1792, 1001, {"startDateTime": "x", "endDateTime": 1}),
            (1792, 1011, {"getParams": "motionDetect"}),
            (1793, 1007, {"title": 5}),
            (4099, None, {"ota_ftp_srv_ip": "h" * 512}),
            (1793, 1011, {"motionDetect": {"switch": [1]}}),
            (1793, 30, {"value": {"deep": [[[[1]]]]}})]:
        env.cmds.send(request, sub, params)
    answers = env.cmds.barrier(mark, timeout=30)
    # Only the setters answer, and only with a refusal.
    for a in answers:
        assert a.is_generic(), a
        assert a["msgContent"]["result"] != 0, a
        assert a["msgContent"]["response"] == 1793, a
    env.cmds.send(1815, -1, {"value": 0})
    # The session lived through all of it.
    assert env.cam.access_changes() == [1]
    assert env.gw.online_links() == [env.link]
    log = env.cam.log()
    assert "Error before: [" in log
    assert "Msg category err!" in log
    assert "zarvo_dev_app_cmd_fun err, msg_type 7!" in log


# ---- missing host slots -----------------------------------------------------

def test_missing_slots(tmp_path, ca):
    e = start(tmp_path, ca, extra=["--missing", "reset_device,format_sd,get_osd,get_sd_info,"
                                   "dlog_upload_read,lte_ota_platfrom_intf,set_osd,set_time"])
    try:
        cases = [
            ((1793, 1013, {}), lambda s, a: check_generic(only(a), s, 1793, 1013, -1)),
            ((1793, 1014, {}), lambda s, a: check_generic(only(a), s, 1793, 1014, -1)),
            ((1793, 1007, {"title": "x", "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 1}),
             lambda s, a: check_generic(only(a), s, 1793, 1007, -5)),
            ((4100, None, None), lambda s, a: a == []),
            ((4099, None, {"ota_ftp_srv_ip": "h", "ota_ftp_srv_port": 1, "ota_ftp_user_name": "u",
                           "ota_ftp_user_passwd": "p", "ota_file_name": "f", "model_type": 1,
                           "md5": "m"}), lambda s, a: a == []),
        ]
        for (request, sub, params), check in cases:
            sent, answers = roundtrip(e, request, sub, params)
            assert check(sent, answers) is not False, (request, sub, answers)
        sent, answers = roundtrip(e, 1792, 1007)
        content = only(answers)["msgContent"]
        assert (content["responseParams"], content["result"]) == ({}, -1)
        sent, answers = roundtrip(e, 1792, 85)
        content = only(answers)["msgContent"]
        assert (content["response"], content["responseParams"]) == (1, [])
        e.cmds.send_ipc(gateway_mod.platform_time_text(1577836800123), 14)
        e.cmds.barrier()
        assert e.pf.requests("event") == []
        assert e.cam.slots("is_reseting") == []
        log = e.cam.log()
        for line in ("no reset_device or is_reseting fun!", "no zarvo_format_sd fun",
                     "no zarvo_dlog_upload_read", "no zarvo_lte_ota_platfrom_intf",
                     "no osd set function", "no zarvo_set_time"):
            assert line in log, line
        assert e.cam.access_changes() == [1]
    finally:
        stop(e)


def test_demo_command_lines(env):
    got = commands_mod.run_line(env.cmds, "cmd 1793 1012 {}")
    assert len(got) == 1 and got[0].is_generic() and got[0]["msgContent"]["result"] == 0
    assert commands_mod.run_line(env.cmds, "sd-info")[0].type == 2
    assert commands_mod.run_line(env.cmds, "live-off") == []
    assert "live-on" in commands_mod.run_line(env.cmds, "what")
    assert commands_mod.run_line(env.cmds, "cmd 1793 x").startswith("bad command")
