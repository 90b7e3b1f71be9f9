"""Status queries (1792) and settings commands (1793) through the simulated
gateway to a test host with an in-memory camera: each answer member by
member and in order, the recording-list packets as bytes, what the host's
slots received, missing and failing slots, and malformed commands that must
get the right answer or none while the session stays up."""

import time

import pytest

import camera
from conftest import load_sim, sim_cloud

gc = load_sim("gateway_commands")

HOST = "test_host_commands"
DEV_ID = "ZV00QUERIES01"
BARE_DEV_ID = "ZV00QUERIES02"  # a camera lacking some slots
MODEL = "ZC-200"
FIRMWARE = "ZC200_V1.0.0_20261218"

IPC_HEAD = ["msgCategory", "msgContent", "msgSequence", "msgSession", "msgTimeStamp"]
APP_HEAD = ["msgContent", "msgSequence", "msgSession", "msgTimeStamp", "msgCategory"]
APP_CONTENT = ["responseParams", "result", "subResponse", "response"]
RECORD_CONTENT = ["response", "totalPackets", "currentPacketNo", "responseRequest",
                  "responseSubRequest"]
UNSOLICITED_IPC_TYPES = (11, 12, 14)
# The host's recordings: one minute each, ten seconds apart, from this second on.
RECORD_BASE = 1700000000


class Camera(camera.Camera):
    def __init__(self, tmp_path, platform, ca_file, dev_id, extra=()):
        super().__init__(tmp_path, HOST, platform, ca_file, dev_id, MODEL, FIRMWARE,
                         retry=1, extra=extra)
        self.dev_id = dev_id
        self._syncs = 0

    def host(self, line):
        """Runs a host command line and waits until the host has taken it."""
        self._syncs += 1
        token = "sync-%d" % self._syncs
        self.send(line)
        self.send(token)
        self.wait(lambda: any(e.get("op") == token for e in self.events("rc")), 10, token)

    def slots(self, name, since=0):
        return [e for e in self.events("slot")[since:] if e["slot"] == name]

    def slot_mark(self):
        return len(self.events("slot"))


class Online:
    """A running camera, its link and a command sender."""

    def __init__(self, cam, gw):
        self.cam = cam
        cam.wait_online(timeout=30)

        def own_link():
            mine = [link for link in gw.online_links()
                    if link.logins and link.logins[0].sub.device_mac == cam.dev_id]
            return mine[-1] if mine else None
        self.link = gw.wait_for(own_link, 10, "the link of %s" % cam.dev_id)
        self.cmds = gc.Commands(self.link)
        # Answers queued before the sender has opened the session's queue are
        # dropped; once an acknowledgement comes back, every later one arrives.
        for _ in range(20):
            try:
                self.cmds.barrier(timeout=1)
                break
            except TimeoutError:
                pass

    @staticmethod
    def _answers(texts):
        # Texts the device sends on its own (platform-time request, location,
        # log upload) are not answers.
        return [a for a in texts if not (a.carrier == "ipc" and a.type in UNSOLICITED_IPC_TYPES)]

    def run(self, request, sub, params=None, **kw):
        """Every device text the command caused."""
        return self._answers(self.cmds.roundtrip(request, sub, params, **kw))

    def one(self, request, sub, params=None, **kw):
        sent = self.cmds.send(request, sub, params, **kw)
        answers = self._answers(self.cmds.barrier(sent.mark))
        assert len(answers) == 1, answers
        a = answers[0]
        assert a.session == sent.session and a.sequence == sent.sequence
        assert a.src_device_id == self.cam.dev_id and not a.has_dst and not a.problems, a
        return a


@pytest.fixture(scope="module")
def cloud(ca):
    with sim_cloud(ca, 30) as c:
        yield c


def start(tmp_path_factory, cloud, ca, dev_id, extra=()):
    pf, gw = cloud
    cam = Camera(tmp_path_factory.mktemp("cam"), pf, ca.ca_file, dev_id, extra=extra)
    return Online(cam, gw)


@pytest.fixture(scope="module")
def dev(tmp_path_factory, cloud, ca):
    d = start(tmp_path_factory, cloud, ca, DEV_ID)
    yield d
    d.cam.stop()


def app_answer(a, sub, result):
    assert a.carrier == "app" and a.type == 33
    assert a.keys() == APP_HEAD
    assert list(a["msgContent"].keys()) == APP_CONTENT
    assert a["msgContent"]["result"] == result
    assert a["msgContent"]["subResponse"] == sub
    assert a["msgContent"]["response"] == 1792
    assert a["msgCategory"] == "camera"
    assert abs(a["msgTimeStamp"] - time.time()) < 30
    return a["msgContent"]["responseParams"]


def record_answers(answers):
    out = []
    for a in answers:
        assert a.carrier == "ipc" and a.type == 2 and a.keys() == IPC_HEAD, a
        c = a["msgContent"]
        assert list(c.keys()) == RECORD_CONTENT
        assert c["responseRequest"] == 1792 and c["responseSubRequest"] == 1002
        if a.data is None:
            assert a.data_size is None
        else:
            assert a.data_size == len(a.data)
        out.append((c["response"], c["totalPackets"], c["currentPacketNo"],
                    gc.record_entries(a.data) if a.data else []))
    return out


def recording(i):
    start = RECORD_BASE + 70 * i
    return start, start + 60, i % 3


# ---- queries --------------------------------------------------------------------

def test_sd_card(dev):
    a = dev.one(1792, 85, {"anything": 1})
    assert a.carrier == "ipc" and a.type == 2 and a.data is None
    assert a.keys() == IPC_HEAD
    c = a["msgContent"]
    assert list(c.keys()) == ["response", "responseParams", "responseRequest", "responseSubRequest"]
    assert c["response"] == 0 and c["responseRequest"] == 1792 and c["responseSubRequest"] == 85
    assert [list(p.items()) for p in c["responseParams"]] == [[
        ("name", "mmcblk0p1"), ("fs", "fat32"), ("total", 30436), ("remain", 12000),
        ("type", 0), ("status", 0)]]


def test_recording_list_merges_continuing_entries(dev):
    mark = dev.cam.slot_mark()
    answers = dev.run(1792, 1001, {"startDateTime": RECORD_BASE, "endDateTime": RECORD_BASE + 3600})
    # Three recordings, the first running on into the second.
    first, second, third = recording(0), recording(1), recording(2)
    assert record_answers(answers) == [(0, 1, 1, [(first[0], second[1], 0), third])]
    q = dev.cam.slots("stor_query_video", mark)
    assert len(q) == 1
    assert q[0]["start_pts"] == RECORD_BASE * 1e6 and q[0]["end_pts"] == (RECORD_BASE + 3600) * 1e6
    assert (q[0]["selector"], q[0]["selector1"], q[0]["selector2"], q[0]["flag"]) == (3, 3, 1, 1)
    assert len(dev.cam.slots("free_records", mark)) == 1


@pytest.mark.parametrize("count,continuing,packets", [
    (41, 0, [41]),
    (42, 0, [41, 1]),
    (42, 1, [41]),        # 42 entries merge into 41
    (83, 0, [41, 41, 1]),
    (0, 0, []),
    (4100, 0, [41] * 100),  # more packets than the fifo has slots: none lost
])
def test_recording_list_packets(dev, count, continuing, packets):
    dev.cam.host("records %d %d" % (count, continuing))
    try:
        answers = dev.run(1792, 1001, {"startDateTime": 0, "endDateTime": 2000000000})
    finally:
        dev.cam.host("records 3 1")
    got = record_answers(answers)
    assert [len(g[3]) for g in got] == packets
    assert [(g[0], g[1], g[2]) for g in got] == [(0, len(packets), n + 1) for n in range(len(packets))]
    entries = [e for g in got for e in g[3]]
    if continuing == 0 and count:
        assert entries == [recording(i) for i in range(count)]


@pytest.mark.parametrize("params,answer", [
    ({"startDateTime": 100, "endDateTime": 100}, [(0, 1, 1)]),    # equal is a range
    ({"startDateTime": 101, "endDateTime": 100}, [(-1, 0, 0)]),
    ({"startDateTime": -1, "endDateTime": 100}, [(-1, 0, 0)]),    # a huge unsigned start
    ({"startDateTime": 1e30, "endDateTime": 1e30}, [(0, 1, 1)]),  # saturated to the 32-bit limit
    ({"startDateTime": "100", "endDateTime": 200}, []),
    ({"endDateTime": 200}, []),
    ({"startDateTime": 100}, []),
    (None, []),
])
def test_recording_list_ranges(dev, params, answer):
    mark = dev.cam.slot_mark()
    got = record_answers(dev.run(1792, 1001, params))
    assert [(g[0], g[1], g[2]) for g in got] == answer
    if params and params.get("startDateTime") == 1e30:
        assert dev.cam.slots("stor_query_video", mark)[0]["start_pts"] == 2147483647 * 1e6


def test_osd_query(dev):
    p = app_answer(dev.one(1792, 1007, {"ignored": True}), 1007, 0)
    assert list(p.items()) == [("title", "Front door"), ("titleLocation", 2), ("titleShowStatus", 1),
                               ("timeShowStatus", 1), ("transparency", 40), ("fontSize", 16),
                               ("fontColor", "255,200,0")]


def test_parameter_query(dev):
    a = dev.one(1792, 1011, {"getParams": ["imageDisplay", "netWork4g", 5, "crossBorderDetection",
                                           "motionDetect", "motionDetect", "x" * 600,
                                           "intrusionDetection"]})
    p = app_answer(a, 1011, 0)
    assert list(p.keys()) == ["motionDetect", "intrusionDetection", "crossBorderDetection",
                              "imageDisplay"]
    assert gc.ordered_json(a.text)  # the whole text parses with its order
    md = p["motionDetect"]
    assert list(md.keys()) == ["switch", "interval", "sensitivity", "alarmMediaType", "timeDomain"]
    assert (md["switch"], md["interval"], md["sensitivity"], md["alarmMediaType"]) == (1, 30, 50, 1)
    assert md["timeDomain"] == [
        {"week": 1, "planList": [{"startTime": "08:00", "endTime": "18:00"},
                                 {"startTime": "20:00", "endTime": "23:59"}]},
        {"week": 3, "planList": [{"startTime": "00:00", "endTime": "06:30"}]}]
    assert list(md["timeDomain"][0].keys()) == ["week", "planList"]
    iv = p["intrusionDetection"]
    assert list(iv.keys()) == ["switch", "interval", "sensitivity", "timeDomain", "detectArea",
                               "minArea", "maxArea"]
    assert iv["detectArea"] == [{"beginX": 100, "beginY": 200, "endX": 400, "endY": 600}]
    assert list(iv["detectArea"][0].keys()) == ["beginX", "beginY", "endX", "endY"]
    assert iv["maxArea"] == {"beginX": 0, "beginY": 0, "endX": 500, "endY": 500}
    cd = p["crossBorderDetection"]
    assert list(cd.keys()) == ["switch", "direction", "sensitivity", "timeDomain", "detectLine",
                               "coordinateAB", "minArea", "maxArea"]
    assert cd["detectLine"] == [{"beginX": 10, "beginY": 20, "endX": 30, "endY": 40}]
    assert list(cd["coordinateAB"][0].items()) == [("ax", 1), ("ay", 2), ("bx", 3), ("by", 4)]
    assert cd["minArea"] == {"beginX": 5, "beginY": 5, "endX": 25, "endY": 25}
    ips = p["imageDisplay"]
    assert list(ips.keys()) == [
        "switchType", "beginTime", "endTime", "dayLum", "dayHue", "daySatu", "dayContrast",
        "dayDenoise", "dayAdjustSharpType", "daySharp", "nightLum", "nightHue", "nightSatu",
        "nightContrast", "nightDenoise", "nightAdjustSharpType", "nightSharp", "useFlip",
        "useMirror", "useWdr", "gammaParaGroup", "blcMode"]
    assert (ips["beginTime"], ips["endTime"], ips["nightSharp"]) == ("06:30:00", "18:45:10", -20)


@pytest.mark.parametrize("params,result,members", [
    ({"getParams": ["netWork4g"]}, 0, []),
    ({"getParams": []}, 0, []),
    ({"getParams": "motionDetect"}, None, None),
    ({"other": 1}, None, None),
    (None, None, None),
])
def test_parameter_query_lists(dev, params, result, members):
    answers = dev.run(1792, 1011, params)
    if result is None:
        assert answers == []
        return
    assert len(answers) == 1
    assert list(app_answer(answers[0], 1011, result).keys()) == members


def test_encoder_query(dev):
    assert dev.run(1793, 30, {"value": 1})  # host code 0: stream 0 feeds live view
    p = app_answer(dev.one(1792, 1015), 1015, 0)
    # The host has no cloud-stream getter, so cloud recording counts as stream 0.
    assert [list(e.items()) for e in p] == [
        [("resolution", "1920x1080"), ("bitRate", 2048), ("frameRate", 25), ("codeType", 1),
         ("dataType", 1), ("dataUsed", 3)],
        [("resolution", "640x480"), ("bitRate", 512), ("frameRate", 15), ("codeType", 2),
         ("dataType", 2), ("dataUsed", 0)]]


# ---- settings -------------------------------------------------------------------

def generic(answers, result, sub):
    assert len(answers) == 1, answers
    a = answers[0]
    assert a.is_generic(), a
    assert dict(a["msgContent"]) == {"result": result, "subResponse": sub, "response": 1793}
    return a


def test_osd_setting_round_trip(dev):
    mark = dev.cam.slot_mark()
    title = "Gate " + "x" * 122  # 127 characters
    generic(dev.run(1793, 1007, {"title": title, "titleLocation": 3, "titleShowStatus": 0,
                                 "timeShowStatus": 1, "fontColor": "1,2,3"}), 0, 1007)
    s = dev.cam.slots("set_osd", mark)
    assert len(s) == 1
    assert s[0]["title"] == title[:63] and s[0]["title_len"] == 64
    assert (s[0]["transparency"], s[0]["fontSize"], s[0]["fontColor"]) == (-1, -1, [1, 2, 3])
    p = app_answer(dev.one(1792, 1007), 1007, 0)
    assert p["title"] == title[:63] and p["titleLocation"] == 3 and p["fontColor"] == "1,2,3"
    assert p["transparency"] == 40  # -1 left it as it was

    for params in ({"title": "y" * 128, "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 1},
                   {"title": "y" * 512, "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 1},
                   {"title": 5, "titleLocation": 1, "titleShowStatus": 1, "timeShowStatus": 1},
                   {"title": "t", "titleShowStatus": 1, "timeShowStatus": 1}):
        mark = dev.cam.slot_mark()
        generic(dev.run(1793, 1007, params), -1, 1007)
        assert dev.cam.slots("set_osd", mark) == []
    dev.cam.host("fail set_osd 7")
    try:
        generic(dev.run(1793, 1007, {"title": "t", "titleLocation": 1, "titleShowStatus": 1,
                                     "timeShowStatus": 1}), -1, 1007)
    finally:
        dev.cam.host("fail set_osd 0")
    assert "Osd title too long!" in dev.cam.log()


def test_detection_setting_round_trip(dev):
    mark = dev.cam.slot_mark()
    md = {"switch": 1, "interval": 10, "sensitivity": 50, "alarmMediaType": 1,
          "timeDomain": [{"week": 2, "planList": [{"startTime": "8:30", "endTime": "17:05"}]}]}
    iv = {"switch": 1, "interval": 4, "sensitivity": 61,
          "timeDomain": [{"week": 5, "planList": [{"startTime": "1:00", "endTime": "2:00"}]}],
          "detectArea": [{"beginX": 300, "beginY": 50, "endX": 100, "endY": 80}],
          "minArea": {"beginX": 0, "beginY": 0, "endX": 10, "endY": 10},
          "maxArea": {"beginX": 0, "beginY": 0, "endX": 900, "endY": 700}}
    generic(dev.run(1793, 1011, {"intrusionDetection": iv, "motionDetect": md, "netWork4g": {}}),
            0, 1011)
    order = [e["slot"] for e in dev.cam.events("slot")[mark:]]
    assert order == ["set_md_enable_para", "set_detect_event_alarm_para", "set_md_area_para",
                     "set_md_defense_time_para", "set_id_enable_para", "set_id_area_para",
                     "set_id_defense_time_para"]
    alarm = dev.cam.slots("set_detect_event_alarm_para", mark)[0]
    assert (alarm["type"], alarm["interval"], alarm["media_type"]) == (1, 10, 2)
    area = dev.cam.slots("set_md_area_para", mark)[0]
    assert (area["sensitivity"], area["area_num"], area["area"]) == (50, 1, [0, 0, 1920, 1080])
    t = dev.cam.slots("set_md_defense_time_para", mark)[0]
    assert t["num"] == 1 and t["periods"] == [[2, 8, 30, 0, 2, 17, 5, 0]]
    ida = dev.cam.slots("set_id_area_para", mark)[0]
    assert ida["detect_area_num"] == 1 and ida["detect_area"] == [100, 50, 200, 30]

    p = app_answer(dev.one(1792, 1011, {"getParams": ["motionDetect", "intrusionDetection"]}), 1011, 0)
    assert p["motionDetect"]["timeDomain"] == [
        {"week": 2, "planList": [{"startTime": "08:30", "endTime": "17:05"}]}]
    assert p["motionDetect"]["interval"] == 10 and p["motionDetect"]["alarmMediaType"] == 1
    assert p["intrusionDetection"]["detectArea"] == [{"beginX": 100, "beginY": 50, "endX": 300, "endY": 80}]
    assert p["intrusionDetection"]["switch"] == 1


@pytest.mark.parametrize("params,result", [
    ({"netWork4g": {"switch": 1}}, -1),
    ({}, -1),
    (None, -1),  # the handler finds its members in "msgContent": none of them
    ({"motionDetect": "on"}, -1),
    ({"motionDetect": {"switch": 1}}, -1),
    ({"imageDisplay": {"switchType": 1}}, -1),
    ({"crossBorderDetection": {"switch": 0, "direction": 1, "sensitivity": 1, "timeDomain": [],
                               "detectLine": [], "coordinateAB": [],
                               "minArea": {"beginX": 0, "beginY": 0, "endX": 1, "endY": 1},
                               "maxArea": {"beginX": 0, "beginY": 0, "endX": 2, "endY": 2}}}, 0),
])
def test_detection_setting_results(dev, params, result):
    generic(dev.run(1793, 1011, params), result, 1011)


def test_rotation_and_picture(dev):
    mark = dev.cam.slot_mark()
    assert dev.run(1793, 23, {"value": 90}) == []
    assert dev.run(1793, 23, {"value": "180"}) == []
    assert dev.cam.slots("set_image_display_para", mark) == []
    before = app_answer(dev.one(1792, 1011, {"getParams": ["imageDisplay"]}), 1011, 0)["imageDisplay"]
    mark = dev.cam.slot_mark()
    assert dev.run(1793, 23, {"value": 180}) == []
    s = dev.cam.slots("set_image_display_para", mark)
    assert len(s) == 1
    flip_at, mirror_at = 28, 29
    want = [0xFF] * 36
    want[flip_at] = before["useFlip"] ^ 1
    want[mirror_at] = before["useMirror"] ^ 1
    assert s[0]["bytes"] == want
    after = app_answer(dev.one(1792, 1011, {"getParams": ["imageDisplay"]}), 1011, 0)["imageDisplay"]
    assert (after["useFlip"], after["useMirror"]) == (before["useFlip"] ^ 1, before["useMirror"] ^ 1)
    assert after["dayLum"] == before["dayLum"]

    ips = dict(before, dayLum=300, beginTime="7:05:09")
    generic(dev.run(1793, 1011, {"imageDisplay": ips}), 0, 1011)
    now = app_answer(dev.one(1792, 1011, {"getParams": ["imageDisplay"]}), 1011, 0)["imageDisplay"]
    assert now["dayLum"] == 44 and now["beginTime"] == "07:05:09"


def test_live_resolution_notice(dev):
    mark = dev.cam.slot_mark()
    a = dev.run(1793, 30, {"value": 0})
    assert len(a) == 1 and a[0].carrier == "ipc" and a[0].type == 3
    assert a[0].text == "1280x720" and a[0].json is None and a[0].data is None
    assert dev.cam.slots("set_live_resolution", mark)[0]["code"] == 1
    a = dev.run(1793, 30, {"value": 2})
    assert [x.text for x in a] == ["1920x1080"]
    mark = dev.cam.slot_mark()
    assert dev.run(1793, 30, {"value": 3}) == []
    assert dev.run(1793, 30, {"value": "0"}) == []
    assert dev.cam.slots("set_live_resolution", mark) == []
    # Without "requestParams" the value is found in "msgContent".
    a = dev.run(1793, 30, extra_content={"value": 0})
    assert [x.text for x in a] == ["1280x720"]


def test_malformed_commands_keep_the_session(dev):
    deep = {"getParams": ["motionDetect"]}
    for _ in range(40):
        deep = {"n": deep}
    for request, sub, params in [
            (1792, 1011, deep),
            (1792, 1011, {"getParams": [[[[[[[["motionDetect"]]]]]]]]}),
            (1792, 1001, {"startDateTime": {"a": [1, 2]}, "endDateTime": [3]}),
            (1793, 1011, {"motionDetect": {"switch": 1e300, "interval": -1e300, "sensitivity": 1,
                                           "alarmMediaType": 9, "timeDomain": [{"week": 1e20,
                                           "planList": [{"startTime": "99:99:99", "endTime": ""}]}]}}),
            (1793, 1011, {"crossBorderDetection": {"switch": 1, "direction": 1, "sensitivity": 1,
                                                   "timeDomain": [], "detectLine": [{"beginX": "a"}],
                                                   "coordinateAB": []}}),
            (1793, 1007, {"title": "z" * 511, "titleLocation": 1, "titleShowStatus": 1,
                          "timeShowStatus": 1}),
    ]:
        dev.run(request, sub, params)
    assert not dev.link.closed
    assert dev.cam.proc.poll() is None
    # A text that is no JSON at all gets nothing, and the next command its answer.
    dev.cmds.send(1792, 85, text='{"msgCategory":"camera","msgContent":{"request":1792,')
    assert dev.one(1792, 85)["msgContent"]["response"] == 0


# ---- missing and failing slots ----------------------------------------------------

@pytest.fixture(scope="module")
def bare(tmp_path_factory, cloud, ca):
    d = start(tmp_path_factory, cloud, ca, BARE_DEV_ID, extra=[
        "--missing", "get_sd_info,get_osd,set_osd,stor_query_video,get_venc_conf,"
                     "set_md_enable_para,get_image_display_para,set_live_resolution",
        "--fail", "get_md_area_para=3", "--fail", "set_id_area_para=-1"])
    yield d
    d.cam.stop()


def test_missing_slots(bare):
    a = bare.one(1792, 85)
    assert a["msgContent"]["response"] == 1 and a["msgContent"]["responseParams"] == []
    assert app_answer(bare.one(1792, 1007), 1007, -1) == {}
    generic(bare.run(1793, 1007, {"title": "t", "titleLocation": 1, "titleShowStatus": 1,
                                  "timeShowStatus": 1}), -5, 1007)
    assert record_answers(bare.run(1792, 1001, {"startDateTime": 1, "endDateTime": 2})) == [(0, 0, 0, [])]
    entries = app_answer(bare.one(1792, 1015), 1015, -1)
    assert [e["resolution"] for e in entries] == ["", ""]
    assert [e["codeType"] for e in entries] == [-1, -1]
    # A missing enable slot ends the group as a success: nothing else is applied.
    mark = bare.cam.slot_mark()
    generic(bare.run(1793, 1011, {"motionDetect": {"switch": 1}}), 0, 1011)
    assert bare.cam.events("slot")[mark:] == []
    assert bare.run(1793, 23, {"value": 180}) == []
    # Without a set slot the value is not applied; the notice tells the host's own.
    assert [x.text for x in bare.run(1793, 30, {"value": 7})] == ["1920x1080"]
    log = bare.cam.log()
    for line in ["no zarvo_get_sd_info fun", "no get osd time function", "no osd set function",
                 "no zarvo_stor_query_video", "set_md_enable_para is null",
                 "no get_image_display_para function", "no set live resolution function"]:
        assert line in log, line


def test_failing_slots(bare):
    p = app_answer(bare.one(1792, 1011, {"getParams": ["motionDetect", "crossBorderDetection",
                                                       "imageDisplay"]}), 1011, -1)
    # Motion detection's area getter fails and the picture getter is missing.
    assert list(p.keys()) == ["crossBorderDetection"]
    iv = {"switch": 1, "interval": 4, "sensitivity": 61, "timeDomain": [], "detectArea": []}
    mark = bare.cam.slot_mark()
    generic(bare.run(1793, 1011, {"intrusionDetection": iv}), -1, 1011)
    assert [e["slot"] for e in bare.cam.events("slot")[mark:]] == ["set_id_enable_para", "set_id_area_para"]
    log = bare.cam.log()
    assert "zarvo_get_para_md err" in log and "set_id_area_para err" in log
