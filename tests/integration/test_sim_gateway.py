"""Self-check of the simulated gateway (sim/gateway.py) with a small client
that speaks the device side of the link."""

import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.append(os.path.join(REPO, "sim"))

import gateway as gw  # noqa: E402

pb = gw.pb
Z = gw.Z
HOST = "127.0.0.1"
QUIET = 0.5  # how long a client listens to conclude that nothing comes


class Client:
    """The device end of a link: frames in and out, with time-outs."""

    def __init__(self, sim, tls=None, cafile=None, sndbuf=None, timeout=5.0):
        tls = sim.tls if tls is None else tls
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if sndbuf:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, sndbuf)
        raw.settimeout(timeout)
        try:
            raw.connect((HOST, sim.port))
            if tls:
                ctx = ssl.create_default_context(cafile=cafile or sim.ca_file)
                ctx.maximum_version = ssl.TLSVersion.TLSv1_2  # what the camera speaks
                raw = ctx.wrap_socket(raw, server_hostname=HOST)
        except Exception:
            raw.close()
            raise
        self.sock = raw

    def close(self):
        self.sock.close()

    def send(self, msg, partial=False):
        body = msg.SerializePartialToString() if partial else msg.SerializeToString()
        self.sock.sendall(gw.frame(body))

    def recv_exact(self, n, timeout=5.0):
        self.sock.settimeout(timeout)
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def read_body(self, timeout=5.0):
        n = int.from_bytes(self.recv_exact(4, timeout), "big")
        return self.recv_exact(n, timeout)

    def read(self, timeout=5.0):
        msg = Z()
        msg.ParseFromString(self.read_body(timeout))
        return msg

    def nothing_arrives(self, timeout=QUIET):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1)
        except (socket.timeout, ssl.SSLWantReadError):
            return True
        raise AssertionError("expected silence, got %r" % data)

    def sees_eof(self, timeout=5.0):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def login(self, mac="00:11:22:33:44:55", channel=0):
        self.send(login_request(mac, channel))
        return self.read()

    def ping(self, ping_id):
        self.send(Z(message_type=Z.PING, ping=pb.Ping(id=ping_id)))


def login_request(mac="00:11:22:33:44:55", channel=0):
    req = pb.DevLoginReq(product_key="model-1", product_secret="907518", user_name="",
                         device_token="token-1", unified_id="uid-1", device_mac=mac,
                         channel_id=channel, video_type=1, video_width=0, video_height=0,
                         audio_type=0, audio_kHZ=0, audio_channel=0)
    return Z(message_type=Z.DevLoginReq, dev_login_req=req)


@pytest.fixture
def make_sim(ca):
    sims, clients = [], []

    def make(**kw):
        kw.setdefault("ca", ca)
        sim = gw.GatewaySim(**kw).start()
        sims.append(sim)
        return sim

    def connect(sim, **kw):
        client = Client(sim, **kw)
        clients.append(client)
        return client

    make.connect = connect
    yield make
    for client in clients:
        client.close()
    for sim in sims:
        sim.stop()
    left = [t.name for t in threading.enumerate() if t.name.startswith("gateway-")]
    assert not left, "threads left running: %s" % left


LOGIN_CASES = [
    # (simulator settings, expected fields of DevLoginResp; None = absent)
    ({}, dict(result=0, device_status=0, ping_pong_span=30, sd_upload_mode=None,
              wakeup_data=None)),
    (dict(device_status=2, ping_pong_span=5, sd_upload_mode=1, wakeup_data=b"\x00wake\xff",
          server_time=None),
     dict(result=0, device_status=2, ping_pong_span=5, sd_upload_mode=1,
          wakeup_data=b"\x00wake\xff", server_time=None)),
    (dict(login_result=7), dict(result=7, ping_pong_span=30)),
    (dict(faults=["refuse_login"]), dict(result=3, device_status=0, ping_pong_span=30)),
    (dict(faults=["omit_ping_pong_span"]), dict(result=0, device_status=0, ping_pong_span=None)),
    (dict(device_status=None), dict(result=0, device_status=None, ping_pong_span=30)),
]


@pytest.mark.parametrize("tls", [True, False], ids=["tls", "plain"])
@pytest.mark.parametrize("settings,expected", LOGIN_CASES)
def test_login_answer(make_sim, tls, settings, expected):
    sim = make_sim(tls=tls, **settings)
    client = make_sim.connect(sim)
    answer = client.login(mac="aa:bb")
    assert answer.message_type == Z.DevLoginResp
    resp = answer.dev_login_resp
    for field, value in expected.items():
        if value is None:
            assert not resp.HasField(field), field
        else:
            assert getattr(resp, field) == value, field
    if "server_time" not in expected:
        assert abs(int(resp.server_time) / 1000 - time.time()) < 60

    link = sim.wait_login()
    assert link.tls == tls
    req = link.wait_login().sub
    assert (req.device_mac, req.product_secret, req.channel_id) == ("aa:bb", "907518", 0)
    accepted = expected["result"] == 0 and expected["ping_pong_span"] is not None
    assert link.wait_for(lambda: link.logged_in == accepted or None, 2)
    assert link.problems() == []


def test_ping_answered_with_pong_of_same_id(make_sim):
    sim = make_sim()
    client = make_sim.connect(sim)
    client.login()
    link = sim.wait_login()
    for ping_id in (0, 1, 0xFFFFFFFF):
        client.ping(ping_id)
        body = client.read_body()
        pong = Z()
        pong.ParseFromString(body)
        assert pong.message_type == Z.PONG and pong.pong.id == ping_id
        assert pong.pong.HasField("id")
    assert body == bytes.fromhex("0809520608ffffffff0f")
    assert (link.pings, link.pongs, link.messages_in, link.messages_out) == (3, 3, 4, 4)
    assert sim.stats()["pings"] == 3


def test_command_round_trip(make_sim):
    sim = make_sim()
    client = make_sim.connect(sim)
    client.login()
    link = sim.wait_login()

    text = gw.command_text(1793, 1012, session=41, sequence=7)
    link.send_app_cmd(text)
    got = client.read()
    assert got.message_type == Z.DevAppCmd
    assert (got.dev_app_cmd.type, got.dev_app_cmd.src_device_id) == (33, gw.DEFAULT_SRC_ID)
    assert not got.dev_app_cmd.HasField("dst_device_id")
    command = json.loads(got.dev_app_cmd.msg)
    assert command["msgCategory"] == "camera"
    assert command["msgContent"] == {"request": 1793, "subRequest": 1012}

    mark = link.mark()
    answer = ('{\n\t"msgContent":\t{\n\t\t"result":\t0,\n\t\t"subResponse":\t1012,\n'
              '\t\t"response":\t1793\n\t},\n\t"msgSession":\t41,\n\t"msgSequence":\t7,\n'
              '\t"msgTimeStamp":\t1700000000,\n\t"msgCategory":\t"camera"\n}')
    cmd = pb.DevAppCmd(type=33, src_device_id="dev-1", msg=answer)
    client.send(Z(message_type=Z.DevAppCmd, dev_app_cmd=cmd))
    rec = link.wait_message("DevAppCmd", since=mark)
    assert rec.direction == "in" and rec.seq == mark
    assert rec.json()["msgContent"] == {"result": 0, "subResponse": 1012, "response": 1793}

    link.send_ipcam_cmd(gw.platform_time_text(1577836800123), data=b"\x01\x02")
    got = client.read().dev_ipcam_cmd
    assert (got.type, json.loads(got.msg), got.data_size, got.data) == (
        14, {"msgCategory": "zarvo", "msgTimeStamp": 1577836800123}, 2, b"\x01\x02")
    ipc = pb.DevIpCamCmd(type=2, src_device_id="dev-1", msg='{"a":1}')
    client.send(Z(message_type=Z.DevIpCamCmd, dev_ipcam_cmd=ipc))
    assert link.wait_message(Z.DevIpCamCmd).json() == {"a": 1}
    assert [m.type_name for m in link.sent] == ["DevLoginResp", "DevAppCmd", "DevIpCamCmd"]


def test_several_links_at_once(make_sim):
    sim = make_sim()
    clients = [make_sim.connect(sim) for _ in range(3)]
    links = sim.wait_links(3)
    for i, client in enumerate(clients):
        assert client.login(mac="mac-%d" % i).dev_login_resp.result == 0
    by_mac = {}
    for n in range(1, 4):
        link = sim.wait_login(count=n)
        by_mac[link.logins[0].sub.device_mac] = link
    assert sorted(by_mac) == ["mac-0", "mac-1", "mac-2"]
    assert set(by_mac.values()) == set(links)

    for i, client in enumerate(clients):
        by_mac["mac-%d" % i].send_app_cmd("for %d" % i)
    for i, client in enumerate(clients):
        assert client.read().dev_app_cmd.msg == "for %d" % i

    clients[1].close()
    assert by_mac["mac-1"].wait_closed() == "closed by the device"
    clients[2].ping(5)
    assert clients[2].read().pong.id == 5
    assert sim.stats()["links_online"] == 2 and sim.stats()["links_total"] == 3


def test_frames_of_any_size_in_any_pieces(make_sim):
    sunk = []
    sim = make_sim(tls=False, media_sink=lambda link, rec: sunk.append(rec.seq))
    client = make_sim.connect(sim)
    big = bytes(range(256)) * 120  # 30720 bytes, above the device's receive limit
    media = pb.MediaPackage(package_type=2, data_size=len(big), data=big, ipcam_time=123)
    alarm = pb.AlarmMediaPackage(package_type=1, alarm_record_name="a.mp4", data_size=3,
                                 data=b"abc")
    stream = b"".join(gw.frame(m.SerializeToString()) for m in (
        Z(message_type=Z.MediaPackage, media_package=media),
        Z(message_type=Z.PING, ping=pb.Ping(id=9)),
        Z(message_type=Z.AlarmMediaPackage, alarm_media_package=alarm)))
    for i in range(0, len(stream), 997):
        client.sock.sendall(stream[i:i + 997])
    link = sim.wait_links(1)[0]
    got = link.wait_message("MediaPackage").sub
    assert (got.data, got.ipcam_time) == (big, 123)
    assert client.read().pong.id == 9
    link.wait_message("AlarmMediaPackage")
    assert link.media == {2: [1, len(big)], ("alarm", 1): [1, 3]}
    assert sunk == [0, 2]


def test_bad_device_frames_do_not_end_the_link(make_sim):
    sim = make_sim()
    client = make_sim.connect(sim)
    client.login()
    link = sim.wait_login()
    client.sock.sendall(gw.frame(b"\xff" * 8))                           # no protobuf
    client.sock.sendall(gw.frame(b""))                                   # no message_type
    client.send(Z(message_type=Z.PING, ping=pb.Ping()), partial=True)    # ping without id
    client.send(Z(message_type=Z.PING))                                  # no ping field
    client.ping(4)
    assert client.read().pong.id == 4   # only the good ping is answered
    assert [b.error.split(":")[0] for b in link.bad_frames] == [
        "does not decode", "missing required fields", "missing required fields"]
    assert link.messages("PING")[0].problems == ["PING without ping"]
    assert len(link.problems()) == 4
    assert link.online


@pytest.mark.parametrize("how", ["length above the limit", "closed mid-frame"])
def test_broken_device_streams_close_only_their_link(make_sim, how):
    sim = make_sim()
    client = make_sim.connect(sim)
    client.login()
    link = sim.wait_login()
    if how == "length above the limit":
        client.sock.sendall(b"\xff\xff\xff\xff" + b"x" * 100)
        assert "unreadable frame length" in link.wait_closed()
        assert client.sees_eof()
    else:
        client.sock.sendall(gw.frame(b"\x08\x08" * 50)[:60])
        client.close()
        assert link.wait_closed() == "closed by the device"
    other = make_sim.connect(sim)
    assert other.login().dev_login_resp.result == 0


def test_non_tls_client_on_tls_gateway(make_sim):
    sim = make_sim()
    plain = make_sim.connect(sim, tls=False)
    plain.send(login_request())
    assert plain.sees_eof()
    link = sim.wait_links(1, online=False)[0]
    assert link.wait_closed().startswith("handshake failed")
    assert sim.stats()["handshake_failures"] == 1
    assert make_sim.connect(sim).login().dev_login_resp.result == 0


ANSWER_FAULTS = [
    # (fault, what the client sees after its login request)
    ("silent", "nothing"),
    ("close_on_message", "eof"),
    ("close_after_login", "answer, eof"),
    ("oversize_frame", "oversize"),
    ("garbage", "garbage"),
    ("garbage_frame", "garbage frame"),
]


def _observe(client, seen):
    if seen == "nothing":
        assert client.nothing_arrives()
    elif seen == "eof":
        assert client.sees_eof()
    elif seen == "answer, eof":
        assert client.read().dev_login_resp.result == 0
        assert client.sees_eof()
    elif seen == "oversize":
        assert client.recv_exact(4) == (20000).to_bytes(4, "big")
        assert client.nothing_arrives()
    elif seen == "garbage":
        assert client.recv_exact(len(gw.GARBAGE)) == gw.GARBAGE
    elif seen == "garbage frame":
        with pytest.raises(Exception, match="Error parsing"):
            Z().ParseFromString(client.read_body())
    else:
        raise AssertionError(seen)


@pytest.mark.parametrize("fault,seen", ANSWER_FAULTS)
def test_fault_at_login(make_sim, fault, seen):
    sim = make_sim(faults=[fault])
    client = make_sim.connect(sim)
    client.send(login_request())
    _observe(client, seen)
    assert sim.wait_login().logins   # the request is recorded in every mode


@pytest.mark.parametrize("fault,seen", ANSWER_FAULTS)
def test_fault_switched_on_a_running_link(make_sim, fault, seen):
    sim = make_sim()
    client = make_sim.connect(sim)
    client.login()
    link = sim.wait_login()
    client.ping(1)
    assert client.read().pong.id == 1
    link.set_fault(fault)
    if fault == "close_after_login":
        client.send(login_request())
    else:
        client.ping(2)
    _observe(client, seen)


def test_link_fault_overrides_global_setting(make_sim):
    sim = make_sim()
    quiet, loud = make_sim.connect(sim), make_sim.connect(sim)
    quiet.login(mac="quiet")
    loud.login(mac="loud")
    links = {sim.wait_login(count=n).logins[0].sub.device_mac: sim.wait_login(count=n)
             for n in (1, 2)}
    sim.set_fault("silent")
    links["loud"].set_fault("silent", False)
    for client in (quiet, loud):
        client.ping(3)
    assert loud.read().pong.id == 3
    assert quiet.nothing_arrives()
    links["loud"].set_fault("silent", None)   # back to the global setting
    loud.ping(4)
    assert loud.nothing_arrives()
    sim.set_fault("silent", False)
    quiet.ping(5)
    assert quiet.read().pong.id == 5
    with pytest.raises(ValueError):
        links["loud"].set_fault("wrong_ca")
    with pytest.raises(ValueError):
        sim.set_fault("no_such_fault")


def test_immediate_actions(make_sim):
    sim = make_sim()
    clients = [make_sim.connect(sim) for _ in range(4)]
    for client in clients:
        client.login()
    links = [sim.wait_login(count=n) for n in range(1, 5)]
    by_port = {link.peer[1]: link for link in links}
    link_of = [by_port[c.sock.getsockname()[1]] for c in clients]

    link_of[0].send_oversize_header(body=b"xyz")
    assert clients[0].recv_exact(7) == (20000).to_bytes(4, "big") + b"xyz"
    link_of[1].send_garbage()
    assert clients[1].recv_exact(len(gw.GARBAGE)) == gw.GARBAGE
    link_of[2].send_app_cmd("last words")
    link_of[2].close()
    assert clients[2].read().dev_app_cmd.msg == "last words"
    assert clients[2].sees_eof()
    assert link_of[2].close_reason == "closed by the simulator"
    with pytest.raises(gw.LinkClosed):
        link_of[2].send_app_cmd("too late")
    link_of[3].abort()
    with pytest.raises((ConnectionResetError, ssl.SSLError, EOFError)):
        clients[3].read()


def test_stop_reading_stalls_the_device(make_sim):
    sim = make_sim(tls=False, faults=["stop_reading"], recv_buffer=65536)
    client = make_sim.connect(sim, sndbuf=65536)
    assert client.login().dev_login_resp.result == 0
    link = sim.wait_login()
    payload = b"\x00" * 8000
    one = gw.frame(Z(message_type=Z.MediaPackage, media_package=pb.MediaPackage(
        package_type=2, data_size=len(payload), data=payload)).SerializeToString())
    stream = one * 2000  # 16 MB, far more than both socket buffers hold
    client.sock.settimeout(QUIET)
    sent = 0
    with pytest.raises(socket.timeout):
        while sent < len(stream):
            sent += client.sock.send(stream[sent:sent + 65536])
    assert sent < len(stream)
    assert link.online and link.messages_in == 1

    # Commands still go out while the gateway does not read.
    link.send_app_cmd("still here")
    assert client.read().dev_app_cmd.msg == "still here"

    link.set_fault("stop_reading", False)
    client.sock.settimeout(10)
    client.sock.sendall(stream[sent:])
    link.wait_for(lambda: link.messages_in == 2001, 20, "every media package")
    assert link.media[2] == [2000, 2000 * len(payload)]


def test_wrong_ca_fails_the_handshake(make_sim):
    sim = make_sim(faults=["wrong_ca"])
    with pytest.raises(ssl.SSLCertVerificationError):
        make_sim.connect(sim)
    assert sim.wait_for(lambda: sim.handshake_failures == 1, 5)
    # The certificate is a good one, only from another CA, with the same name.
    stranger = make_sim.connect(sim, cafile=sim.other_ca_file)
    assert stranger.login().dev_login_resp.result == 0
    assert stranger.sock.getpeercert()["subject"] == ((("commonName", HOST),),)
    sim.set_fault("wrong_ca", False)
    assert make_sim.connect(sim).login().dev_login_resp.result == 0


def test_stop_ends_every_link_and_thread(ca):
    for _ in range(3):
        sim = gw.GatewaySim(ca=ca).start()
        half_open = socket.create_connection((HOST, sim.port))  # never starts TLS
        client = Client(sim)
        client.login()
        sim.wait_links(1)
        started = time.monotonic()
        sim.stop()
        assert time.monotonic() - started < 3
        assert client.sees_eof()
        half_open.close()
        client.close()
        assert not [t for t in threading.enumerate() if t.name.startswith("gateway-")]
    sim.stop()  # a second stop does nothing


class Cli:
    """The command-line gateway as the demo starts it."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(REPO, "sim", "gateway.py"), "--port", "0",
             "--status-interval", "0.2", *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._buf = b""
        self.info = json.loads(self.line())

    def line(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buf:
            remaining = deadline - time.monotonic()
            assert remaining > 0, "no line from the gateway process"
            if select.select([self.proc.stdout], [], [], remaining)[0]:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                assert chunk, "gateway process ended"
                self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return line.decode()

    def wait_line(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            line = self.line(max(0.1, deadline - time.monotonic()))
            if text in line:
                return line

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()


@pytest.mark.parametrize("secret,result", [("123456", 0), ("907518", 3), ("", 3)])
def test_product_secret_check(make_sim, secret, result):
    sim = make_sim()
    sim.configure(product_secret="123456")
    client = make_sim.connect(sim)
    msg = login_request()
    msg.dev_login_req.product_secret = secret
    client.send(msg)
    assert client.read().dev_login_resp.result == result


class _Addr:
    def __init__(self, port, tls, ca_file):
        self.port, self.tls, self.ca_file = port, tls, ca_file


def test_cli_plain(tmp_path):
    cli = Cli("--plain", "--ping-pong-span", "7")
    try:
        assert cli.info["tls"] is False and cli.info["platform_type"] == 0
        client = Client(_Addr(cli.info["port"], False, None))
        assert client.login().dev_login_resp.ping_pong_span == 7
        cli.wait_line("logins 1")
        client.close()
    finally:
        assert cli.stop(signal.SIGINT) == 0


def test_cli_shares_one_ca_directory(tmp_path):
    ca_dir = str(tmp_path / "ca")
    clis = [Cli("--ca-dir", ca_dir), Cli("--ca-dir", ca_dir)]
    try:
        ca_file = os.path.join(ca_dir, "ca.pem")
        assert [cli.info["ca_file"] for cli in clis] == [ca_file, ca_file]
        for cli in clis:
            client = Client(_Addr(cli.info["port"], True, ca_file))
            assert client.login().dev_login_resp.result == 0
            client.close()
    finally:
        assert [cli.stop() for cli in clis] == [0, 0]
