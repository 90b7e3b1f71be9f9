"""Self-check of the simulated platform (sim/platform.py) with Python's own
HTTPS client: its command line, and how it judges bodies it cannot accept."""

import http.client
import json
import os
import signal
import ssl
import subprocess
import sys

import pytest

from conftest import SIM_DIR, load_sim

sim_mod = load_sim("platform")

REG_JSON = '{\n\t"msgType":\t"MSG_P_THD_4G_OR_WIRED_ADD_CAMERA_REQ",\n\t"deviceId":\t"D1"\n}'


def post(port, ca_file, body):
    conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10,
                                       context=ssl.create_default_context(cafile=ca_file))
    try:
        conn.request("POST", "/openapi", body=body.encode(),
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        return json.loads(conn.getresponse().read())
    finally:
        conn.close()


def signed(key, secret, text):
    return "accessKey=%s&jsonObject=%s&signature=%s" % (key, text, sim_mod.sign(secret, key, text))


def test_command_line_reports_where_it_listens_and_ends_cleanly_on_sigterm():
    proc = subprocess.Popen([sys.executable, os.path.join(SIM_DIR, "platform.py"),
                             "--access-key", "K", "--access-secret", "S",
                             "--gateway-addr", "127.0.0.9", "--gateway-port", "7001"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        info = json.loads(proc.stdout.readline())
        assert info["url"] == "https://127.0.0.1:%d/openapi" % info["port"]
        assert post(info["port"], info["ca_file"], signed("K", "S", REG_JSON))["errorCode"] == "0"
        addr = post(info["port"], info["ca_file"], signed("K", "S", REG_JSON.replace(
            "4G_OR_WIRED_ADD_CAMERA_REQ", "GET_CAMERA_CHN_ADDR_REQ")))
        assert (addr["serverAddr"], addr["serverPort"]) == ("127.0.0.9", "7001")
    finally:
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=20) == 0
    assert not os.path.exists(info["ca_file"])


# (body, errorCode, recorded kind, signature accepted)
BODY_CASES = [
    (signed(sim_mod.DEFAULT_ACCESS_KEY, sim_mod.DEFAULT_ACCESS_SECRET, REG_JSON), "0", "reg", True),
    (signed(sim_mod.DEFAULT_ACCESS_KEY, "other", REG_JSON), sim_mod.SIGNATURE_ERROR_CODE, "reg", False),
    (signed("other", sim_mod.DEFAULT_ACCESS_SECRET, REG_JSON), sim_mod.SIGNATURE_ERROR_CODE, "reg", False),
    (signed(sim_mod.DEFAULT_ACCESS_KEY, sim_mod.DEFAULT_ACCESS_SECRET, '{"msgType":"X"}'),
     sim_mod.UNKNOWN_REQUEST_CODE, None, True),
    ("jsonObject={}&signature=0", sim_mod.UNKNOWN_REQUEST_CODE, None, False),
    # URL-encoding changes the text that was signed.
    (signed(sim_mod.DEFAULT_ACCESS_KEY, sim_mod.DEFAULT_ACCESS_SECRET, REG_JSON).replace("\t", "%09"),
     sim_mod.UNKNOWN_REQUEST_CODE, None, False),
]


@pytest.fixture(scope="module")
def sim():
    with sim_mod.Platform() as p:
        yield p


@pytest.mark.parametrize("body,code,kind,sig_ok", BODY_CASES,
                         ids=["signed", "wrong-secret", "wrong-key", "unknown-type", "no-key", "url-encoded"])
def test_bodies_are_judged_as_sent(sim, body, code, kind, sig_ok):
    sim.clear()
    assert post(sim.port, sim.ca_file, body)["errorCode"] == code
    (req,) = sim.requests()
    assert (req.kind, req.signature_ok) == (kind, sig_ok)
    assert req.raw_body == body.encode()


settings_mod = load_sim("platform_settings")


@pytest.mark.parametrize("utc,offset,before,after,expected", [
    # 23:50 camera time on a Saturday: the plan runs on into Sunday.
    ("2026-12-19T15:50:00", 480, 1, 20, [(6, "23:49", "23:59"), (0, "0:00", "0:10")]),
    # 00:00 camera time on a Sunday: the minute before was Saturday's last.
    ("2026-12-19T16:00:30", 480, 1, 5, [(6, "23:59", "23:59"), (0, "0:00", "0:05")]),
    ("2026-12-18T10:15:59", 0, 0, 0, [(5, "10:15", "10:15")]),
])
def test_periods_around_now_split_at_midnight(utc, offset, before, after, expected):
    import datetime
    now = datetime.datetime.fromisoformat(utc).replace(tzinfo=datetime.timezone.utc)
    assert settings_mod.periods_around(before, after, offset, now) == expected


def test_settings_answer_follows_the_stored_settings(sim):
    sim.settings.storage_plan([(1, "8:00", "9:00"), (1, "10:00", "11:00"), (3, "0:00", "23:59")],
                              modes=[1, 0, 1])
    sim.settings.set_member(("cloudStorageRecordSchedule", "bitRate"), "fast")
    sim.settings.remove_member(("title",))
    text = REG_JSON.replace("4G_OR_WIRED_ADD_CAMERA_REQ", "GET_CAMERA_SETTINGS_REQ")
    cam = post(sim.port, sim.ca_file, signed(sim_mod.DEFAULT_ACCESS_KEY, sim_mod.DEFAULT_ACCESS_SECRET, text))["camRW"]
    assert "title" not in cam
    plan = cam["cloudStorageRecordSchedule"]
    assert (plan["cloudStorageSwitch"], plan["bitRate"], plan["valueListNum"]) == (1, "fast", 2)
    assert plan["valueList"] == [
        {"week": 1, "planList": [{"startTime": "8:00", "endTime": "9:00", "recordMode": 1},
                                 {"startTime": "10:00", "endTime": "11:00", "recordMode": 0}]},
        {"week": 3, "planList": [{"startTime": "0:00", "endTime": "23:59", "recordMode": 1}]}]
    sim.settings.plans_off()
    cam = post(sim.port, sim.ca_file, signed(sim_mod.DEFAULT_ACCESS_KEY, sim_mod.DEFAULT_ACCESS_SECRET, text))["camRW"]
    assert cam["cloudStorageRecordSchedule"]["cloudStorageSwitch"] == 0
    assert cam["cloudStorageCaptureSchedule"]["captureSwitch"] == 0
