"""The platform API client in a test host against the simulated platform:
registration, gateway address, version report and pushes over real HTTPS,
with signatures checked by the simulator."""

import json
import re
import time

import pytest

from conftest import load_sim, run_host

sim_mod = load_sim("platform")

HOST = "test_host_openapi"
DEV_ID = "ZV00A1B2C3D4E5"
MODEL = "ZC-100"
FIRMWARE = "ZC100_V2.3.4_20240101"
COMMENT = "lab camera"
ALARM_TIME = 1700000000123

REG_KEYS = ["msgType", "deviceMacAddress", "deviceId", "deviceModelId", "comment"]
ADDR_KEYS = ["msgType", "deviceMacAddress", "deviceId", "deviceToken"]
VERSION_KEYS = ["msgType", "deviceMacAddress", "deviceId", "deviceModelId", "firmwareVersion",
                "cameraAppVersion", "deviceToken"]
ALARM_KEYS = ["msgType", "unifiedId", "deviceToken", "deviceMacAddress", "deviceId", "eventKey",
              "detectTime"]
EVENT_KEYS = ["msgType", "unifiedId", "deviceToken", "deviceId", "eventID", "eventResult",
              "detectTime"]


@pytest.fixture(scope="module")
def running_sim(ca):
    with sim_mod.Platform(ca=ca, gateway_addr="10.1.2.3", gateway_port=9443) as p:
        yield p


@pytest.fixture
def sim(running_sim):
    running_sim.reset_answers()
    running_sim.clear_faults()
    running_sim.clear()
    running_sim.set_gateway("10.1.2.3", 9443)
    running_sim.link_type = 1
    yield running_sim


def secrets_of(sim, extra=()):
    """Texts that must never appear in the log: the secret and every token."""
    found = {sim.access_secret, *extra}
    for req in sim.requests():
        if isinstance(req.json, dict) and req.json.get("deviceToken"):
            found.add(req.json["deviceToken"])
        if req.answer:
            try:
                token = json.loads(req.answer).get("deviceToken")
            except ValueError:
                token = None
            if isinstance(token, str) and token:
                found.add(token)
    return found


def camera(sim, tmp_path, *ops, host_args=(), trust=True, init=True, secret=None, timeout=120):
    """Runs the test host against sim: trust its CA, set up, then ops."""
    args = ["--platform-addr", sim.url, "--access-key", sim.access_key,
            "--access-secret", secret or sim.access_secret, "--dev-id", DEV_ID,
            "--model", MODEL, "--firmware", FIRMWARE, "--comment", COMMENT] + list(host_args)
    pre = (["ca:" + sim.ca_file] if trust else []) + (["init"] if init else [])
    run = run_host(HOST, args, pre + list(ops), tmp_path, timeout=timeout)
    extra = [host_args[i + 1] for i, a in enumerate(host_args) if a == "--token"]
    for text in secrets_of(sim, extra):
        assert text not in run.stdout, "log shows %r" % text
    return run


def rc_of(run, op):
    return run.result(op)["rc"]


def test_registration_and_gateway_address_fill_the_parameters(sim, tmp_path):
    run = camera(sim, tmp_path, "reg", "addr", "para")
    assert run.rcs()[:4] == [0, 0, 0, 0]
    token, unified = sim.device(DEV_ID)
    para = run.result("para")
    assert para["device_token"] == token
    assert para["unified_id"] == unified
    assert para["platform_type"] == 1
    assert para["server_addr"] == "10.1.2.3"
    assert para["server_port"] == 9443
    assert para["openapi_config_set"] is True
    assert "zarvo platform type is encryped" in run.stdout
    assert "deviceMacAddress %s" % DEV_ID in run.stdout

    reg, addr = sim.requests()
    assert (reg.kind, addr.kind) == ("reg", "addr")
    assert reg.signature_ok and addr.signature_ok
    assert reg.keys == REG_KEYS
    assert list(reg.json.values()) == [reg.msg_type, DEV_ID, DEV_ID, MODEL, COMMENT]
    assert addr.keys == ADDR_KEYS
    assert addr.json["deviceToken"] == token
    assert addr.json["deviceMacAddress"] == addr.json["deviceId"] == DEV_ID


def test_body_is_the_signed_text_unencoded_in_a_default_form_post(sim, tmp_path):
    camera(sim, tmp_path, "reg")
    (req,) = sim.requests()
    body = req.raw_body.decode()
    assert body.startswith("accessKey=%s&jsonObject={\n\t\"msgType\":" % sim.access_key)
    assert body.endswith("&signature=" + sim_mod.sign(sim.access_secret, sim.access_key, req.json_text))
    assert req.header("Content-Type") == "application/x-www-form-urlencoded"
    assert req.path == "/openapi"


def test_version_report_and_pushes_carry_their_members_in_order(sim, tmp_path):
    run = camera(sim, tmp_path, "reg", "version", "firmware:ZC100_V2.3.5", "version",
                 "alarm:1003:%d" % ALARM_TIME, "event:1:0:1700000000456")
    assert all(rc == 0 for rc in run.rcs()), run.results
    token, unified = sim.device(DEV_ID)
    first, second = sim.requests("version")
    assert first.keys == VERSION_KEYS and first.signature_ok
    assert first.json["firmwareVersion"] == FIRMWARE
    assert second.json["firmwareVersion"] == "ZC100_V2.3.5"
    assert first.json["cameraAppVersion"] == "V1.00.000"
    assert first.json["deviceToken"] == token

    (alarm,) = sim.requests("alarm")
    assert alarm.keys == ALARM_KEYS and alarm.signature_ok
    assert [alarm.json[k] for k in ALARM_KEYS[1:]] == [unified, token, DEV_ID, DEV_ID, 1003, ALARM_TIME]

    (event,) = sim.requests("event")
    assert event.keys == EVENT_KEYS and event.signature_ok
    assert [event.json[k] for k in EVENT_KEYS[1:]] == [unified, token, DEV_ID, 1, 0, 1700000000456]


def test_version_report_without_basic_info_sends_nothing(sim, tmp_path):
    run = camera(sim, tmp_path, "drop-basic-info", "version")
    assert rc_of(run, "version") == -1
    assert "zarvo_openapi_pack_update_version err!" in run.stdout
    assert sim.requests() == []


def test_stored_registration_is_used_without_registering(sim, tmp_path):
    stored = ["--registered", "1", "--token", "stored-token-0123456789",
              "--unified-id", "UID-STORED", "--platform-type", "0"]
    run = camera(sim, tmp_path, "addr", "para", host_args=stored)
    assert rc_of(run, "addr") == 0
    assert run.result("para")["platform_type"] == 0
    (addr,) = sim.requests()
    assert addr.json["deviceToken"] == "stored-token-0123456789"


def test_system_bundle_refuses_the_platform_and_its_ca_is_accepted(sim, tmp_path):
    run = camera(sim, tmp_path, "reg", "ca-null", "ca:/nonexistent/ca.pem", "ca:" + sim.ca_file, "reg",
                 trust=False)
    assert run.rcs() == [0, -1, -1, -1, 0, 0]
    assert "curl_easy_perform() failed: SSL peer certificate or SSH remote key was not OK" in run.stdout
    assert "zarvo_openapi_curl_build iface_name:eth0" in run.stdout
    # The failure names the peer, libcurl's cause and the trust store in use.
    peer = "127.0.0.1:%d" % sim.port
    assert re.search(r"platform request to %s failed: SSL certificate problem: [^\n]*"
                     r"\(trusted CA file /etc/ssl/certs/ca-certificates.crt\)" % re.escape(peer), run.stdout)
    assert [r.kind for r in sim.requests()] == ["reg"]


def test_refused_ca_settings_keep_the_previous_one(sim, tmp_path):
    run = camera(sim, tmp_path, "ca-null", "ca:/nonexistent/ca.pem", "ca:/tmp", "addr")
    assert run.rcs() == [0, 0, -1, -1, -1, 0]


def test_certificate_from_another_ca_is_refused(sim, tmp_path):
    sim.use_foreign_certificate()
    run = camera(sim, tmp_path, "addr")
    assert rc_of(run, "addr") == -1
    assert "curl_easy_perform() failed" in run.stdout
    assert sim.requests() == []
    assert sim.handshake_failures


def test_wrong_secret_is_caught_by_the_platform(sim, tmp_path):
    run = camera(sim, tmp_path, "reg", secret="not-the-secret")
    assert rc_of(run, "reg") == -1
    assert "errorCode is %s!" % sim_mod.SIGNATURE_ERROR_CODE in run.stdout
    (req,) = sim.requests()
    assert not req.signature_ok


# (operation, request kind, fault, fault parameters, log texts)
FAULT_CASES = [
    ("reg", "reg", "error_code", {"code": "1001"},
     ["errorCode is 1001!", "pelko_openapi_rsp_errcheck err!", "zarvo_openapi_rsp_check err!"]),
    ("addr", "addr", "msg_type", {},
     ["msgType is not correct!", "pelko_openapi_rsp_typecheck err!", "zarvo_openapi_rsp_check err!"]),
    ("addr", "addr", "size", {"size": 5120},
     ["got data bigger than BUFSIZE!", "curl_easy_perform() failed: Failed writing received data",
      "Error before: ["]),
    ("reg", "reg", "close", {},
     ["curl_easy_perform() failed", "zarvo_openapi_curl_build iface_name:eth0"]),
    ("version", "version", "error_code", {"code": "2"}, ["errorCode is 2!", "zarvo_openapi_rsp_check err!"]),
    ("alarm:1003:%d" % ALARM_TIME, "alarm", "msg_type", {},
     ["msgType is not correct!", "zarvo_openapi_rsp_check err, alarm type 1003!"]),
    ("alarm:1031:%d" % ALARM_TIME, "alarm", "close", {},
     ["curl_easy_perform() failed", "Error before: [], alarm type 1031!"]),
    ("event:1:0:5", "event", "error_code", {}, ["errorCode is 1001!", "zarvo_openapi_rsp_check err!"]),
]


@pytest.mark.parametrize("op,kind,fault,params,logs", FAULT_CASES,
                         ids=["%s-%s" % (c[1], c[2]) for c in FAULT_CASES])
def test_fault_fails_the_request_with_its_log(sim, tmp_path, op, kind, fault, params, logs):
    sim.set_fault(kind, fault, **params)
    run = camera(sim, tmp_path, "reg" if kind != "reg" else "para", op)
    assert rc_of(run, op) == -1
    for text in logs:
        assert text in run.stdout
    assert [r.fault for r in sim.requests(kind)] == [fault]


def test_answer_of_5119_bytes_is_read(sim, tmp_path):
    sim.set_fault("addr", "size", size=5119)
    run = camera(sim, tmp_path, "addr", "para")
    assert rc_of(run, "addr") == 0
    assert run.result("para")["server_port"] == 9443
    assert len(sim.requests("addr")[0].answer) == 5119


def test_answer_delayed_past_the_time_out_fails_within_the_bound(sim, tmp_path):
    sim.set_fault("addr", "delay", seconds=30)
    started = time.monotonic()
    run = camera(sim, tmp_path, "addr")
    assert time.monotonic() - started < 20  # the 5 s bound, not the 30 s delay
    assert rc_of(run, "addr") == -1
    assert "curl_easy_perform() failed: Timeout was reached" in run.stdout
    assert "platform request to 127.0.0.1:%d failed: Operation timed out" % sim.port in run.stdout


# (serverPort member, expected rc, expected port, log text)
PORT_CASES = [
    ("8443", 0, 8443, None),
    ("70000", 0, 4464, None),
    ("abc", 0, 0, None),
    (8443, -1, 0, "sub_json type err! sub_json->type 8"),
]


@pytest.mark.parametrize("value,rc,port,log", PORT_CASES, ids=[repr(c[0]) for c in PORT_CASES])
def test_server_port_text(sim, tmp_path, value, rc, port, log):
    sim.update_answer("addr", serverPort=value)
    run = camera(sim, tmp_path, "addr", "para")
    assert rc_of(run, "addr") == rc
    assert run.result("para")["server_port"] == port
    if log:
        assert log in run.stdout
        assert "zarvo_openapi_rsp_server_port_get err!" in run.stdout


# (answer members, expected rc, expected platform type or None, log texts)
REG_CASES = [
    ({"linkZarvoType": 2}, 0, 2, ["zarvo platform type is unencryped"]),
    ({"linkZarvoType": 0}, 0, 0, ["zarvo platform type is unencryped"]),
    ({"msgType": "MSG_P_THD_ADD_CAMERA_RSP"}, 0, 1, ["zarvo platform type is encryped"]),
    ({"linkZarvoType": "1"}, -1, None,
     ["get linkZarvoType err!", "zarvo_openapi_rsp_zarvo_platform_type_get err!"]),
]


@pytest.mark.parametrize("members,rc,ptype,logs", REG_CASES, ids=["%s" % list(c[0].items())[0][1] for c in REG_CASES])
def test_registration_answer(sim, tmp_path, members, rc, ptype, logs):
    sim.update_answer("reg", deviceToken="tok-" + "a" * 31, unifiedId="U" * 35, **members)
    run = camera(sim, tmp_path, "reg", "para")
    assert rc_of(run, "reg") == rc
    para = run.result("para")
    # Token and unified id are stored even when a later member fails.
    assert para["device_token"] == "tok-" + "a" * 31
    assert para["unified_id"] == "U" * 35
    if ptype is not None:
        assert para["platform_type"] == ptype
    for text in logs:
        assert text in run.stdout


# (request kind, member, value too long for its field, log texts)
TOO_LONG_CASES = [
    ("reg", "deviceToken", "t" * 36, ["get pjsondeviceToken err!", "openapi_rsp_tokenget err!"]),
    ("reg", "unifiedId", "u" * 36, ["get pjson_unified_id err!", "zarvO_openapi_rsp_unified_id_get err!"]),
    ("addr", "serverAddr", "1" * 16, ["get serverAddr err!", "zarvo_openapi_rsp_server_ip_get err!"]),
]


@pytest.mark.parametrize("kind,member,value,logs", TOO_LONG_CASES, ids=[c[1] for c in TOO_LONG_CASES])
def test_answer_text_longer_than_its_field_is_refused(sim, tmp_path, kind, member, value, logs):
    sim.update_answer(kind, **{member: value})
    run = camera(sim, tmp_path, kind, "para", host_args=["--registered", "1", "--token", "old-token",
                                                         "--unified-id", "old-unified"])
    assert rc_of(run, kind) == -1
    for text in logs:
        assert text in run.stdout
    para = run.result("para")
    assert value not in (para["device_token"], para["unified_id"], para["server_addr"])


def test_platform_address_of_128_bytes_works_and_129_fails_set_up(sim, tmp_path):
    url = sim.url + "/" + "p" * (128 - len(sim.url) - 1)
    assert len(url) == 128
    sim_url = sim.url
    run = camera(sim, tmp_path, "addr", "para", host_args=["--platform-addr", url])
    assert rc_of(run, "init") == 0 and rc_of(run, "addr") == 0
    assert run.result("para")["platform_addr"] == url
    assert sim.requests()[0].path == url[len(sim_url) - len("/openapi"):]

    run = camera(sim, tmp_path, "para", host_args=["--platform-addr", url, "--platform-addr-len", "129"])
    assert rc_of(run, "init") == -1
    assert "platform_addr len out of contrl" in run.stdout


def test_requests_from_several_threads_at_once(sim, tmp_path):
    run = camera(sim, tmp_path, "reg", "parallel:8:alarm:1001:%d" % ALARM_TIME)
    par = run.result("parallel:8:alarm:1001:%d" % ALARM_TIME)
    assert par["rcs"] == [0] * 8
    alarms = sim.requests("alarm")
    assert len(alarms) == 8 and all(r.signature_ok for r in alarms)
