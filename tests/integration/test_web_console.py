"""The web console of the simulated cloud (sim/web_console.py) without a
browser: where it listens, which requests it refuses, one command per POST,
and the key frames it picks for the still picture. The page itself is tested
in chromium by tests/browser/."""

import http.client
import json
import socket
import subprocess
import time

import pytest

from conftest import load_sim

cloud_mod = load_sim("cloud")
wc = load_sim("web_console")
gw = load_sim("gateway")
gm = wc.gateway_media
Z, pb = gw.Z, gw.pb


@pytest.fixture(scope="module")
def console():
    with cloud_mod.Cloud(access_key="k", access_secret="s", ping_pong_span=30, tls=False) as cloud:
        with wc.WebConsole(cloud) as con:
            yield con


def request(con, method, path, body=None, headers=None, host=None):
    conn = http.client.HTTPConnection(wc.HOST, con.port, timeout=10)
    h = {"Host": host or "%s:%d" % (wc.HOST, con.port)}
    if body is not None:
        body = body if isinstance(body, bytes) else json.dumps(body).encode()
        h.update({"Content-Type": "application/json", "Content-Length": str(len(body))})
    h.update(headers or {})
    conn.request(method, path, body=body, headers=h)
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r.status, data


def post(con, path, body, **kw):
    return request(con, "POST", path, body, {wc.POST_HEADER: "1"}, **kw)


class Device:
    """The camera end of a plain gateway link, logged in."""

    def __init__(self, cloud, channel=0):
        logins = len(cloud.gateway.login_order)
        self.sock = socket.create_connection((wc.HOST, cloud.gateway_port), timeout=5)
        req = pb.DevLoginReq(product_key="m", product_secret="907518", user_name="",
                             device_token="t", unified_id="u", device_mac="00:11:22:33:44:55",
                             channel_id=channel, video_type=1, video_width=0, video_height=0,
                             audio_type=0, audio_kHZ=0, audio_channel=0)
        self.sock.sendall(gw.frame(Z(message_type=Z.DevLoginReq, dev_login_req=req)
                                   .SerializeToString()))
        self.link = cloud.gateway.wait_login(count=logins + 1)
        self.link.wait_for(lambda: self.link.logged_in, what="the login answer")

    def close(self):
        self.sock.close()
        self.link.wait_closed()


def test_listens_on_loopback_only(console):
    assert console._server.server_address[0] == "127.0.0.1"
    assert console.url == "http://127.0.0.1:%d/" % console.port


@pytest.mark.parametrize("path, status, ctype", [
    ("/", 200, "text/html"),
    ("/console.js", 200, "text/javascript"),
    ("/api/state", 200, "application/json"),
    ("/../cloud.py", 404, None),
    ("/web_console.py", 404, None),
    ("/api/media/clip/0", 404, None),
    ("/api/media/section/99", 404, None),
    ("/api/media/../../etc/passwd", 404, None),
    ("/api/still.jpg", 404, None),           # no video yet
])
def test_serves_its_own_files_only(console, path, status, ctype):
    conn = http.client.HTTPConnection(wc.HOST, console.port, timeout=10)
    conn.request("GET", path, headers={"Host": "%s:%d" % (wc.HOST, console.port)})
    r = conn.getresponse()
    r.read()
    assert r.status == status
    if ctype:
        assert r.getheader("Content-Type").startswith(ctype)
        assert "default-src 'self'" in r.getheader("Content-Security-Policy")


@pytest.mark.parametrize("path, body, headers, host, status, error", [
    ("/api/command", {"name": "live-on"}, {}, None, 403, "not from the console page"),
    ("/api/fault", {"name": "close-link"}, {}, None, 403, "not from the console page"),
    ("/api/command", {"name": "live-on"}, {wc.POST_HEADER: "1"}, "evil.example:80", 403,
     "not from the console page"),
    ("/api/command", {"name": "rm -rf"}, {wc.POST_HEADER: "1"}, None, 400, "unknown command"),
    ("/api/command", ["live-on"], {wc.POST_HEADER: "1"}, None, 400, "JSON object"),
    ("/api/command", b"{", {wc.POST_HEADER: "1"}, None, 400, ""),
    ("/api/command", b"x" * (wc.MAX_BODY + 1), {wc.POST_HEADER: "1"}, None, 400, "body of"),
    ("/api/command", {"name": "osd-title"}, {wc.POST_HEADER: "1"}, None, 400, "wants a title"),
    ("/api/command", {"name": "osd-title", "title": "\u00e9" * 33}, {wc.POST_HEADER: "1"}, None,
     400, "longer than 64 bytes"),
    ("/api/command", {"name": "live-on"}, {wc.POST_HEADER: "1"}, None, 400, "not online"),
    ("/api/fault", {"name": "explode"}, {wc.POST_HEADER: "1"}, None, 400, "unknown fault"),
])
def test_refused_posts_send_nothing(console, path, body, headers, host, status, error):
    got, data = request(console, "POST", path, body, headers, host=host)
    assert got == status
    assert error in json.loads(data)["error"]
    assert console.commands_sent == 0


def test_foreign_host_name_is_refused(console):
    # A name that resolves to 127.0.0.1 in another site's page gets nothing.
    assert request(console, "GET", "/api/state", host="rebind.example:%d" % console.port)[0] == 403


def test_one_post_sends_one_command(console, monkeypatch):
    monkeypatch.setattr(wc, "ANSWER_TIMEOUT", 1)
    dev = Device(console.cloud)
    try:
        def sent_cmds():
            return [m for m in dev.link.sent if m.type == Z.DevAppCmd]
        for name, body in (("live-off", {"name": "live-off"}),
                           ("osd-title", {"name": "osd-title", "title": "<b>x</b><script>"})):
            before = len(sent_cmds())
            status, data = post(console, "/api/command", body)
            assert status == 200, data
            new = sent_cmds()[before:]
            assert len(new) == 1
            content = json.loads(new[0].sub.msg)["msgContent"]
            assert (content["request"], content["subRequest"]) == tuple(wc.COMMANDS[name][1:3])
            if name == "osd-title":
                assert content["requestParams"]["title"] == "<b>x</b><script>"
        # The device answers nothing: the entry says so, and nothing more went out.
        state = json.loads(request(console, "GET", "/api/state")[1])
        assert [c["name"] for c in state["commands"]] == ["osd-title", "live-off"]
        assert state["commands_sent"] == 2 and state["camera"]["app_commands_out"] == 2
    finally:
        for t in list(console._command_threads):
            t.join(wc.ANSWER_TIMEOUT + 2)
        dev.close()
    assert [c.state for c in console._command_list()] == [
        "no answer within %d s" % wc.ANSWER_TIMEOUT, "done"]


@pytest.mark.parametrize("name, sub, params", [
    ("playback", 1002, lambda p: p["endDateTime"] - p["startDateTime"] == 120
     and abs(time.time() - 3600 - p["startDateTime"]) <= 61 and p["startDateTime"] % 60 == 0
     and p["playSpeed"] == 1),
    ("playback-pause", 1003, lambda p: p == {"playControl": 1, "playSpeed": 1, "dragTime": 0}),
    ("playback-resume", 1003, lambda p: p == {"playControl": 0, "playSpeed": 1, "dragTime": 0}),
])
def test_playback_buttons_send_one_command_on_the_main_link(console, monkeypatch, name, sub,
                                                            params):
    monkeypatch.setattr(wc, "SILENT_WAIT", 0.1)
    main = Device(console.cloud)
    # The camera's playback link, logged in after the main one, is not its session.
    playback = Device(console.cloud, channel=1)
    try:
        sent_before = console.commands_sent
        status, data = post(console, "/api/command", {"name": name})
        assert status == 200, data
        assert console.commands_sent == sent_before + 1
        assert [m for m in playback.link.sent if m.type == Z.DevAppCmd] == []
        new = [m for m in main.link.sent if m.type == Z.DevAppCmd]
        assert len(new) == 1
        content = json.loads(new[0].sub.msg)["msgContent"]
        assert (content["request"], content["subRequest"]) == (1793, sub)
        assert params(content["requestParams"]), content["requestParams"]
        camera = json.loads(request(console, "GET", "/api/state")[1])["camera"]
        assert camera["link"]["number"] == main.link.number
        assert ["channel_id", 0] in camera["login_fields"]
        assert [lk["playback"] for lk in camera["links"][-2:]] == [False, True]
    finally:
        for t in list(console._command_threads):
            t.join(wc.ANSWER_TIMEOUT + 2)
        playback.close()
        main.close()


def test_playback_panel_shows_what_the_link_played(console):
    dev = Device(console.cloud, channel=1)
    try:
        # A key frame at 40 ms of the recording and a P frame at 80 ms, one
        # RTP packet per NAL unit, the marker on the last unit of each frame.
        packets = [(7, 40, 0), (8, 40, 0), (5, 40, 1), (1, 80, 1)]
        for seq, (t, ms, marker) in enumerate(packets):
            rtp = bytes([0x80, (marker << 7) | 96]) + seq.to_bytes(2, "big") \
                + (ms * 90).to_bytes(4, "big") + bytes(4) + nal(t, 40)
            msg = pb.MediaPackage(package_type=2, data_size=len(rtp), data=rtp,
                                  ipcam_time=1000 + ms)
            dev.sock.sendall(gw.frame(Z(message_type=Z.MediaPackage, media_package=msg)
                                      .SerializeToString()))
        tracker = console.cloud.gateway.playback
        tracker.wait_for(lambda: tracker.report() and tracker.report()[-1]["packages"] == 4,
                         what="the playback packages")
        shown = json.loads(request(console, "GET", "/api/state")[1])["playback"]["links"][0]
        assert {k: shown[k] for k in ("link", "state", "packages", "first_time_ms",
                                      "last_time_ms")} == {
            "link": dev.link.number, "state": "open", "packages": 4, "first_time_ms": 40,
            "last_time_ms": 80}
        assert shown["nal_units"] == 4
    finally:
        dev.close()
    shown = json.loads(request(console, "GET", "/api/state")[1])["playback"]["links"][0]
    assert shown["state"] == "closed"


def test_event_media_served_by_number(console, tmp_path):
    ev_mod = load_sim("gateway_events")
    ev = console.cloud.gateway.events
    files = {}
    for kind, data in (("picture", b"\xff\xd8picture"), ("clip", b"mp4 clip"),
                       ("capture", b"\xff\xd8capture")):
        files[kind] = tmp_path / kind
        files[kind].write_bytes(data)
    with ev.lock:
        ev.files += [ev_mod.RebuiltFile(1, ev_mod.FILE_PICTURE, 1000, 1, str(files["picture"]), 10),
                     ev_mod.RebuiltFile(1, ev_mod.FILE_CLIP, 2000, 1, str(files["clip"]), 8)]
        ev.captures.append(ev_mod.CapturePicture(1, 3000, str(files["capture"]), 10))
    try:
        state = json.loads(request(console, "GET", "/api/state")[1])["events"]
        for kind, ctype in (("picture", "image/jpeg"), ("clip", "video/mp4"),
                            ("capture", "image/jpeg")):
            listed = state[kind + "s"]
            assert [f["url"] for f in listed] == ["/api/media/%s/0" % kind]
            status, data = request(console, "GET", listed[0]["url"])
            assert (status, data) == (200, files[kind].read_bytes())
            assert request(console, "GET", "/api/media/%s/1" % kind)[0] == 404
    finally:
        with ev.lock:
            del ev.files[:], ev.captures[:]


def test_platform_fault_switches_on_and_off(console):
    platform = console.cloud.platform
    assert post(console, "/api/fault", {"name": "platform-fail"})[0] == 200
    assert platform._faults["*"][0] == "error_code"
    assert post(console, "/api/fault", {"name": "platform-fail"})[0] == 200
    assert platform._faults == {}


# ---- the still picture ------------------------------------------------------

def nal(t, size=8):
    return bytes([0x60 | t]) + bytes([t]) * (size - 1)


@pytest.mark.parametrize("units, want", [
    # parameter sets, key frame, then a P slice: one key frame, sets in order
    ([7, 8, 5, 1], [7, 8, 5]),
    # the tap met the stream after the first SPS: the newest sets, decoder order
    ([8, 7, 6, 5, 5, 1], [7, 8, 6, 5, 5]),
    # a key frame is finished by the next parameter set too
    ([7, 8, 5, 7], [7, 8, 5]),
    # P slices alone make no key frame
    ([1, 1, 1], None),
    # a key frame not yet finished is not shown
    ([7, 8, 5], None),
])
def test_key_frame_tap(units, want):
    tap = wc.KeyFrameTap("h264")
    for t in units:
        tap(nal(t), 0)
    if want is None:
        assert tap.latest is None
    else:
        assert [gm.nal_type("h264", u) for u in gm.split_annexb(tap.latest)] == want


def test_key_frame_of_the_test_clip_decodes(tmp_path):
    tap = wc.KeyFrameTap("h264")
    with open(wc.os.path.join(wc._HERE, "..", "tests", "data", "h264-720p25.h264"), "rb") as f:
        for unit in gm.split_annexb(f.read()):
            tap(unit, 0)
    assert tap.count >= 1
    out = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-i", "pipe:0",
                          "-show_entries", "stream=width,height", "-of", "csv=p=0"],
                         input=tap.latest, capture_output=True, check=True)
    assert out.stdout.strip() == b"1280,720"
