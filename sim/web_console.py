"""A web page on the simulated cloud: what the cloud sees of the camera, its
live video, the platform's requests, events and media, what its playback
links carried, and buttons that send the camera a platform command or break
something to watch it recover.

    console = WebConsole(cloud, port=0).start()    # cloud: a started cloud.Cloud
    console.url                                    # http://127.0.0.1:PORT/
    console.stop()

It listens on 127.0.0.1 only (http.server) and serves the files of sim/web/
and a small JSON interface the page polls:

  GET  /api/state            everything the page shows, as one JSON object
  GET  /api/still.jpg        the latest live key frame, decoded by ffmpeg
  GET  /api/media/KIND/N     alarm picture, alarm clip, capture picture or
                             cloud section number N (KIND picture, clip,
                             capture, section)
  POST /api/command          {"name": one of COMMANDS, "title": text for osd-title}
  POST /api/fault            {"name": one of FAULT_NAMES}

Every POST sends exactly one command (or applies one fault) and returns at
once; the camera's answer shows up in the state's "commands" list. POSTs
must carry the header "X-Zarvo-Console: 1", which a page of another site
cannot add without a preflight this server never grants, and every request
must name this server in its Host header.
"""

import collections
import itertools
import json
import os
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _HERE] + [_HERE]
import gateway_commands  # noqa: E402
import gateway_media  # noqa: E402
import gateway_playback  # noqa: E402
import gateway_upgrade  # noqa: E402
import platform_settings  # noqa: E402
import upgrade_server  # noqa: E402
from gateway_link import LinkClosed, Z  # noqa: E402

HOST = "127.0.0.1"
WEB_DIR = os.path.join(_HERE, "web")
STATIC_FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/console.css": ("console.css", "text/css; charset=utf-8"),
    "/console.js": ("console.js", "text/javascript; charset=utf-8"),
}
MEDIA_TYPES = {"picture": "image/jpeg", "clip": "video/mp4", "capture": "image/jpeg",
               "section": "application/octet-stream"}
POST_HEADER = "X-Zarvo-Console"
MAX_BODY = 4096
MAX_TITLE = 64               # bytes of an OSD title taken from the page
ANSWER_TIMEOUT = 10.0        # seconds a command waits for the camera's answer
MAX_ANSWER_TEXT = 4000       # characters of an answer kept for the page
KEEP_COMMANDS = 40
KEEP_REQUESTS = 30
KEEP_ITEMS = 30              # events, pictures, clips, sections listed
STILL_EVERY = 2.0            # seconds between two decodes of the still picture
FFMPEG_TIMEOUT = 10.0
STILL_WIDTH = 640
MAX_PENDING_UNITS = 400      # NAL units of one key frame being collected

PLAN_MINUTES = 24 * 60       # a plan switched on covers now and the next day


def _playback_start():
    # The demo's recording: two minutes of an hour ago, from a whole minute.
    start = int(time.time()) - gateway_playback.DEMO_AGO_S
    start -= start % 60
    return gateway_playback.start_params(start, start + gateway_playback.DEMO_LENGTH_S)


def _storage_plan(switch):
    periods = platform_settings.periods_around(1, PLAN_MINUTES) if switch else []
    return collections.OrderedDict([
        ("valueListNum", len(platform_settings.grouped(periods))), ("cloudStorageSwitch", switch),
        ("resolution", 1), ("bitRate", 1024), ("videoTime", 1),
        ("valueList", platform_settings.grouped(periods, [0] * len(periods)))])


def _capture_plan(switch):
    periods = platform_settings.periods_around(1, PLAN_MINUTES) if switch else []
    return collections.OrderedDict([
        ("valueListNum", len(platform_settings.grouped(periods))), ("captureSwitch", switch),
        ("resolution", 0), ("interval", 10), ("valueList", platform_settings.grouped(periods))])


# name: (label, request, sub request, parameters: None, an object or a
# function that makes them when the command is sent)
COMMANDS = collections.OrderedDict([
    ("live-on", ("Live on",) + gateway_commands.DEMO_COMMANDS["live-on"]),
    ("live-off", ("Live off",) + gateway_commands.DEMO_COMMANDS["live-off"]),
    ("osd-title", ("OSD title",) + gateway_commands.DEMO_COMMANDS["set-osd"]),
    ("osd", ("Read OSD",) + gateway_commands.DEMO_COMMANDS["osd"]),
    ("records", ("Recording list",) + gateway_commands.DEMO_COMMANDS["records"]),
    ("sd-info", ("SD card info",) + gateway_commands.DEMO_COMMANDS["sd-info"]),
    ("format-sd", ("Format SD",) + gateway_commands.DEMO_COMMANDS["format-sd"]),
    ("reboot", ("Reboot",) + gateway_commands.DEMO_COMMANDS["reboot"]),
    # its parameters name the console's own upgrade server
    ("upgrade", ("Firmware upgrade", gateway_upgrade.UPGRADE_REQUEST, 0, None)),
    # plans covering the camera's present minute in its default time zone
    ("recording-plan-on", ("Recording plan on", 1793, 1009, lambda: _storage_plan(1))),
    ("recording-plan-off", ("Recording plan off", 1793, 1009, lambda: _storage_plan(0))),
    ("capture-plan-on", ("Capture plan on", 1793, 1010, lambda: _capture_plan(1))),
    ("capture-plan-off", ("Capture plan off", 1793, 1010, lambda: _capture_plan(0))),
    # the camera opens a playback link of its own and plays the recording on it
    ("playback", ("Playback", gateway_playback.PLAYBACK_REQUEST,
                  gateway_playback.START_SUB_REQUEST, _playback_start)),
    ("playback-pause", ("Pause playback", gateway_playback.PLAYBACK_REQUEST,
                        gateway_playback.CONTROL_SUB_REQUEST,
                        gateway_playback.control_params(gateway_playback.PLAY_CONTROL_PAUSE))),
    ("playback-resume", ("Resume playback", gateway_playback.PLAYBACK_REQUEST,
                         gateway_playback.CONTROL_SUB_REQUEST,
                         gateway_playback.control_params(gateway_playback.PLAY_CONTROL_RESUME))),
])
UPGRADE_IMAGE_BYTES = 256 * 1024
FAULT_NAMES = ("close-link", "stop-pings", "platform-fail")
# Commands the camera carries out without an answer.
SILENT_COMMANDS = ("live-on", "live-off", "upgrade", "playback", "playback-pause",
                   "playback-resume")
SILENT_WAIT = 1.5            # seconds their texts are looked for
SETTLE_WAIT = 0.5            # seconds further packets of an answer are looked for

# NAL unit types: parameter sets (and SEI, delimiters) that go in front of a
# key frame, in the order a decoder wants them, and the slices of a key frame.
PARAM_TYPES = {"h264": (9, 7, 8, 6), "h265": (35, 32, 33, 34, 39)}
KEY_TYPES = {"h264": {5}, "h265": {16, 17, 18, 19, 20, 21}}
FFMPEG_FORMATS = {"h264": "h264", "h265": "hevc"}
HIDDEN_FIELDS = ("secret", "password")


def _wall(monotonic_time):
    """A monotonic time stamp as seconds since 1970."""
    return time.time() - (time.monotonic() - monotonic_time)


def _mask(key, value):
    if any(word in key.lower() for word in HIDDEN_FIELDS):
        return "(hidden)"
    return value


def _utc(seconds):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


_is_playback = gateway_playback.is_playback_link


def _short(text, limit=MAX_ANSWER_TEXT):
    return text if len(text) <= limit else text[:limit] + "..."


class KeyFrameTap:
    """Collects the NAL units of each live key frame (with the parameter
    sets in front of it) as they arrive; .latest is the newest whole one as
    Annex-B bytes."""

    def __init__(self, codec):
        self.codec = codec if codec in PARAM_TYPES else "h264"
        self.params = {}             # the newest unit of each parameter type
        self.units = []
        self.latest = None
        self.count = 0

    def __call__(self, nal, ipcam_time):
        if not nal:
            return
        t = gateway_media.nal_type(self.codec, nal)
        if t in PARAM_TYPES[self.codec]:
            self._finish()
            self.params[t] = bytes(nal)
        elif t in KEY_TYPES[self.codec]:
            if len(self.units) < MAX_PENDING_UNITS:
                self.units.append(bytes(nal))
        else:
            self._finish()

    def _finish(self):
        if self.units:
            params = [self.params[t] for t in PARAM_TYPES[self.codec] if t in self.params]
            self.latest = gateway_media.annexb(params + self.units)
            self.count += 1
            self.units = []


class _Command:
    _numbers = itertools.count(1)

    def __init__(self, name, label, request, sub, params, link_number):
        self.id = next(self._numbers)
        self.name = name
        self.label = label
        self.request = request
        self.sub = sub
        self.params = params
        self.link = link_number
        self.sent_at = time.time()
        self.state = "sending"
        self.answer = None
        self.data = None
        self.reports = None          # for an upgrade: () -> its reports so far

    def as_dict(self):
        return {"id": self.id, "name": self.name, "label": self.label,
                "request": self.request, "sub": self.sub, "params": self.params,
                "link": self.link, "sent_at": self.sent_at, "state": self.state,
                "answer": self.answer, "data": self.data,
                "reports": self.reports() if self.reports else None}


class WebConsole:
    """The page and its interface for one started cloud.Cloud."""

    def __init__(self, cloud, port=0):
        self.cloud = cloud
        # the names of the platform's request kinds, as the cloud's lines give them
        self._request_words = sys.modules[type(cloud).__module__].REQUEST_WORDS
        self._want_port = port
        self._server = None
        self._thread = None
        self._lock = threading.Lock()
        self._commands = collections.deque(maxlen=KEEP_COMMANDS)
        self._command_threads = []
        self.commands_sent = 0           # one per accepted POST /api/command
        self._taps = {}                  # link number -> KeyFrameTap
        self._still = None               # (JPEG bytes, key frame count it shows)
        self._still_at = 0.0
        self._still_lock = threading.Lock()
        self.platform_failing = False
        self._upgrade_server = None      # started at the first upgrade
        self.faults_done = collections.deque(maxlen=KEEP_COMMANDS)
        self._stopping = threading.Event()

    # ---- life cycle ---------------------------------------------------------

    def start(self):
        gateway = self.cloud.gateway
        self._chained_sink = gateway.extra_media_sink
        gateway.extra_media_sink = self._on_media
        self._server = ThreadingHTTPServer((HOST, self._want_port), _handler(self))
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name="web-console",
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5.0)
        with self._lock:
            threads = list(self._command_threads)
        for t in threads:
            t.join(ANSWER_TIMEOUT + 1)
        if self.cloud.gateway is not None:
            self.cloud.gateway.extra_media_sink = self._chained_sink
        if self._upgrade_server is not None:
            self._upgrade_server.stop()
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self):
        return "http://%s:%d/" % (HOST, self.port)

    # ---- live key frames ------------------------------------------------------

    def _on_media(self, link, rec):
        # Runs on the link's thread after the media tracker took the package.
        if rec.sub is not None and rec.type == Z.MediaPackage \
                and rec.sub.package_type == gateway_media.LIVE_VIDEO:
            media = self.cloud.gateway.media
            with media.lock:
                path = media.link_media(link).paths.get(gateway_media.LIVE_VIDEO)
                if path is not None and getattr(path, "on_unit", None) is None:
                    tap = KeyFrameTap(path.codec)
                    path.on_unit = tap
                    self._taps[link.number] = tap
        if self._chained_sink is not None:
            self._chained_sink(link, rec)

    def _latest_key_frame(self):
        media = self.cloud.gateway.media
        with media.lock:
            taps = [self._taps[n] for n in sorted(self._taps) if self._taps[n].latest]
            if not taps:
                return None, None, 0
            tap = taps[-1]
            return tap.latest, tap.codec, tap.count

    def still(self):
        """JPEG bytes of the newest key frame (decoded again at most every
        STILL_EVERY seconds), or None before the first one."""
        with self._still_lock:
            if self._still is not None and time.monotonic() - self._still_at < STILL_EVERY:
                return self._still[0]
            data, codec, count = self._latest_key_frame()
            if data is None:
                return None
            if self._still is not None and self._still[1] == count:
                return self._still[0]
            try:
                out = subprocess.run(
                    ["ffmpeg", "-v", "error", "-nostdin", "-f", FFMPEG_FORMATS[codec],
                     "-i", "pipe:0", "-frames:v", "1", "-vf", "scale=%d:-2" % STILL_WIDTH,
                     "-q:v", "4", "-f", "image2pipe", "-c:v", "mjpeg", "pipe:1"],
                    input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=FFMPEG_TIMEOUT)
            except (OSError, subprocess.TimeoutExpired) as e:
                sys.stderr.write("web console: ffmpeg: %s\n" % e)
                return self._still[0] if self._still else None
            if out.returncode == 0 and out.stdout.startswith(b"\xff\xd8"):
                self._still = (out.stdout, count)
                self._still_at = time.monotonic()
            else:
                sys.stderr.write("web console: ffmpeg could not decode the key frame (%d bytes): "
                                 "%s\n" % (len(data), out.stderr.decode("utf-8", "replace")[-300:]))
            return self._still[0] if self._still else None

    # ---- what the page shows ----------------------------------------------------

    def state(self):
        cloud = self.cloud
        status = cloud.status()
        return {
            "time": time.time(),
            "cloud": {"platform_url": cloud.platform_url, "gateway_port": cloud.gateway_port,
                      "tls": cloud.tls},
            "camera": self._camera(status),
            "live": self._live(status),
            "requests": self._requests(),
            "events": self._events(),
            "cloud_recording": self._sections(),
            "playback": self._playback(),
            "commands": [c.as_dict() for c in self._command_list()],
            "commands_sent": self.commands_sent,
            "command_names": [{"name": n, "label": c[0]} for n, c in COMMANDS.items()],
            "faults": {"platform_failing": self.platform_failing,
                       "done": list(self.faults_done)},
        }

    def _command_list(self):
        with self._lock:
            return list(reversed(self._commands))

    def _camera(self, status):
        gw = self.cloud.gateway
        with gw.lock:
            links = list(gw.links)
            # A playback link is logged in too, but it is not the camera's session.
            current = None
            for link in reversed(links):
                if link.online and link.logged_in and not _is_playback(link):
                    current = link
                    break
            last_login = next((lk for lk in reversed(links)
                               if lk.logins and not _is_playback(lk)), None)
            login = login_at = None
            if last_login is not None:
                rec = last_login.logins[0]
                sub = rec.sub
                if sub is not None:
                    login = [[f.name, _mask(f.name, v if not isinstance(v, bytes) else v.hex())]
                             for f, v in sub.ListFields()]
                login_at = rec.wall_time
            info = {
                "online": current is not None,
                "link": None,
                "login_fields": login,
                "last_login_at": login_at,
                "links_total": len(links),
                # platform commands the gateway sent, on every link
                "app_commands_out": sum(1 for lk in links for m in lk.sent
                                        if m.type == Z.DevAppCmd),
                "links": [{"number": lk.number, "online": lk.online, "logged_in": lk.logged_in,
                           "closed": lk.closed, "close_reason": lk.close_reason,
                           "kind": "TLS" if lk.tls else "TCP", "opened_at": _wall(lk.opened_at),
                           "pings": lk.pings, "pongs": lk.pongs, "playback": _is_playback(lk)}
                          for lk in links[-8:]],
            }
            if current is not None:
                info["link"] = {
                    "number": current.number, "kind": "TLS" if current.tls else "plain TCP",
                    "peer": "%s:%d" % current.peer[:2],
                    "online_since": current.logins[0].wall_time if current.logins
                    else _wall(current.opened_at),
                    "pings": current.pings, "pongs": current.pongs,
                    "messages_in": current.messages_in, "messages_out": current.messages_out,
                    "silent": current.fault("silent"),
                }
        info.update(reconnects=status["reconnects"], logins=status["logins"],
                    pings=status["pings"], pongs=status["pongs"])
        regs = self.cloud.platform.requests("reg")
        reg = None
        if regs:
            last = regs[-1]
            fields = last.json if isinstance(last.json, dict) else {}
            reg = {"seq": last.seq, "at": _wall(last.time), "count": len(regs),
                   "fields": [[k, _mask(k, v)] for k, v in fields.items()
                              if not isinstance(v, (dict, list))],
                   "answer": _short(last.answer.decode("utf-8", "replace"), 600)
                   if last.answer else None,
                   "signature_ok": last.signature_ok}
        info["registration"] = reg
        return info

    def _live(self, status):
        media = self.cloud.gateway.media
        audio_packets = 0
        frames = 0
        codec = None
        with media.lock:
            for lm in media.links():
                audio_packets += lm.audio(gateway_media.LIVE_AUDIO).packets
                path = lm.paths.get(gateway_media.LIVE_VIDEO)
                if path is not None:
                    frames += path.frames
                    codec = path.codec
            key_frames = sum(t.count for t in self._taps.values())
        _, audio_bps = media.rates(gateway_media.LIVE_AUDIO)
        return {"fps": round(status["live_fps"], 1), "kbps": round(status["live_kbps"]),
                "audio_kbps": round(audio_bps / 1000), "audio_packets": audio_packets,
                "frames": frames, "codec": gateway_media.CODEC_NAMES.get(codec, codec),
                "key_frames": key_frames, "media_problems": status["media_problems"]}

    def _requests(self):
        out = []
        for r in self.cloud.platform.requests()[-KEEP_REQUESTS:]:
            if r.error is not None:
                outcome = "unreadable: %s" % r.error
            elif not r.signature_ok:
                outcome = "refused"
            elif r.fault is not None:
                outcome = "fault %s" % r.fault
            else:
                outcome = "answered"
            out.append({"seq": r.seq, "at": _wall(r.time), "kind": r.kind,
                        "what": self._request_words.get(r.kind, "unknown request"),
                        "signature_ok": r.signature_ok, "outcome": outcome,
                        "answer": _short(r.answer.decode("utf-8", "replace"), 400)
                        if r.answer else None})
        out.reverse()
        return out

    def _events(self):
        ev = getattr(self.cloud.gateway, "events", None)
        if ev is None:
            return None
        with ev.lock:
            events = list(ev.events)[-KEEP_ITEMS:]
            pictures = ev.pictures()
            clips = ev.clips()
            captures = list(ev.captures)
        pushes = [r for r in self.cloud.platform.requests("alarm")][-KEEP_ITEMS:]

        def files(items, kind):
            return [{"index": i, "kind": kind, "time_ms": f.time_ms, "size": f.size,
                     "url": "/api/media/%s/%d" % (kind, i)}
                    for i, f in enumerate(items)][-KEEP_ITEMS:]
        return {
            "alarms": [{"time_ms": e.time_ms, "alarm_type": e.alarm_type,
                        "is_record": e.is_record, "picture_bytes": len(e.picture or b"")}
                       for e in events],
            "pushes": [{"seq": r.seq, "at": _wall(r.time), "text": _short(r.json_text or "", 600)}
                       for r in pushes],
            "pictures": files(pictures, "picture"),
            "clips": files(clips, "clip"),
            "captures": files(captures, "capture"),
        }

    def _sections(self):
        rec = getattr(self.cloud.gateway, "cloud", None)
        if rec is None:
            return None
        out = []
        for i, s in enumerate(rec.sections()):
            out.append({"index": i, "number": s.number, "link": s.link, "frames": s.frames,
                        "seconds": round(s.seconds, 1),
                        "key_frame_first": s.starts_with_key_frame,
                        "url": "/api/media/section/%d" % i})
        open_now = [{"link": s.link, "number": s.number, "frames": s.frames,
                     "seconds": round(s.seconds, 1)} for s in rec.current()]
        return {"sections": out[-KEEP_ITEMS:], "recording": bool(rec.recording()),
                "open": open_now}

    def _playback(self):
        tracker = getattr(self.cloud.gateway, "playback", None)
        if tracker is None:
            return None
        shown = [dict(e, state="closed" if e["closed"] else "open")
                 for e in tracker.report()[-KEEP_ITEMS:]]
        return {"links": shown[::-1]}

    def media_file(self, kind, index):
        """The path of one kept file, or None."""
        gw = self.cloud.gateway
        if kind == "section":
            rec = getattr(gw, "cloud", None)
            items = rec.sections() if rec is not None else []
        else:
            ev = getattr(gw, "events", None)
            if ev is None:
                return None
            items = {"picture": ev.pictures, "clip": ev.clips,
                     "capture": lambda: list(ev.captures)}[kind]()
        if 0 <= index < len(items):
            return items[index].path
        return None

    # ---- commands and faults ----------------------------------------------------

    def _current_link(self):
        gw = self.cloud.gateway
        with gw.lock:
            for link in reversed(gw.links):
                if link.online and link.logged_in and not _is_playback(link):
                    return link
        return None

    def command(self, name, title=None):
        """Sends one command to the camera; returns the _Command (its answer
        comes later) or raises ValueError."""
        if name not in COMMANDS:
            raise ValueError("unknown command %r" % name)
        label, request, sub, params = COMMANDS[name]
        if callable(params):
            params = params()
        if name == "osd-title":
            if not isinstance(title, str) or not title:
                raise ValueError("osd-title wants a title")
            if len(title.encode("utf-8")) > MAX_TITLE:
                raise ValueError("the title is longer than %d bytes" % MAX_TITLE)
            params = dict(params, title=title)
        elif name == "upgrade":
            params = gateway_upgrade.command_params(self._upgrade_port())
        link = self._current_link()
        if link is None:
            raise ValueError("the camera is not online")
        cmd = _Command(name, label, request, sub, params, link.number)
        cmds = gateway_commands.Commands(link)
        try:
            sent = cmds.send(request, sub, params)
        except LinkClosed:
            raise ValueError("the gateway link closed")
        cmd.state = "waiting"
        if name == "upgrade":
            ups = gateway_upgrade.Upgrades(cmds)
            cmd.reports = lambda: [r.line() for r in ups.reports(sent.mark)]
        with self._lock:
            self.commands_sent += 1
            self._commands.append(cmd)
            t = threading.Thread(target=self._wait_answer, args=(cmd, cmds, sent),
                                 name="web-console-command-%d" % cmd.id, daemon=True)
            self._command_threads = [x for x in self._command_threads if x.is_alive()] + [t]
        t.start()
        return cmd

    def _upgrade_port(self):
        """The port of the upgrade server, started with a test image at the first use."""
        with self._lock:
            if self._upgrade_server is None:
                image = bytes(i * 7 % 251 for i in range(UPGRADE_IMAGE_BYTES))
                self._upgrade_server = upgrade_server.UpgradeServer(image, block_size=8192).start()
            return self._upgrade_server.port

    def _wait_answer(self, cmd, cmds, sent):
        if cmd.name in SILENT_COMMANDS:
            # Answered by nothing: whatever the camera sends soon after is shown.
            self._stopping.wait(SILENT_WAIT)
            echoed = False
        else:
            try:
                cmds.wait_answer(sent, timeout=ANSWER_TIMEOUT)
            except TimeoutError:
                cmd.state = "no answer within %d s" % ANSWER_TIMEOUT
                return
            echoed = True
            self._stopping.wait(SETTLE_WAIT)   # the further packets of a long list
        answers = [a for a in cmds.answers(sent.mark) if a.session in (None, sent.session)]
        texts = [a.text for a in answers if a.text is not None]
        data = b"".join(a.data for a in answers if a.data is not None)
        summary = None
        if data:
            summary = "%d data bytes in %d packets" % (
                len(data), sum(1 for a in answers if a.data is not None))
            if cmd.name == "records":
                try:
                    entries = gateway_commands.record_entries(data)
                except ValueError as e:
                    summary += " (%s)" % e
                else:
                    summary += ", %d recordings%s%s" % (
                        len(entries), ": " if entries else "", ", ".join(
                            "%s to %s kind %d" % (_utc(a), _utc(b), k) for a, b, k in entries[:8]))
        cmd.answer = _short("\n".join(texts)) if texts else None
        cmd.data = summary
        cmd.state = "answered" if echoed else "done"

    def fault(self, name):
        """Applies one fault; returns a text that says what it did."""
        if name == "close-link":
            link = self._current_link()
            if link is None:
                raise ValueError("no gateway link is online")
            link.close(wait=False)
            done = "closed gateway link %d" % link.number
        elif name == "stop-pings":
            link = self._current_link()
            if link is None:
                raise ValueError("no gateway link is online")
            link.set_fault("silent")
            done = "gateway link %d stopped answering pings" % link.number
        elif name == "platform-fail":
            with self._lock:
                self.platform_failing = not self.platform_failing
                failing = self.platform_failing
            if failing:
                self.cloud.platform.set_fault("*", "error_code")
                done = "the platform answers every request with an error"
            else:
                self.cloud.platform.clear_faults()
                done = "the platform answers normally again"
        else:
            raise ValueError("unknown fault %r" % name)
        self.faults_done.appendleft({"at": time.time(), "text": done})
        return done


def _handler(console):
    class Handler(BaseHTTPRequestHandler):
        server_version = "zarvo-sim-console"

        def log_message(self, fmt, *args):
            pass

        def _send(self, status, body, ctype="application/json", extra=()):
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
            elif isinstance(body, str):
                body = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Content-Security-Policy",
                             "default-src 'self'; img-src 'self'; media-src 'self'")
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def _host_ok(self):
            host = self.headers.get("Host", "")
            return host in ("%s:%d" % (HOST, console.port), "localhost:%d" % console.port)

        def do_GET(self):
            if not self._host_ok():
                return self._send(403, {"error": "unknown host"})
            path = self.path.split("?", 1)[0]
            if path in STATIC_FILES:
                name, ctype = STATIC_FILES[path]
                with open(os.path.join(WEB_DIR, name), "rb") as f:
                    return self._send(200, f.read(), ctype)
            if path == "/api/state":
                return self._send(200, console.state())
            if path == "/api/still.jpg":
                data = console.still()
                if data is None:
                    return self._send(404, {"error": "no key frame yet"})
                return self._send(200, data, "image/jpeg")
            parts = path.split("/")
            if len(parts) == 5 and parts[1:3] == ["api", "media"] and parts[3] in MEDIA_TYPES \
                    and parts[4].isdigit():
                file_path = console.media_file(parts[3], int(parts[4]))
                if file_path is not None and os.path.isfile(file_path):
                    with open(file_path, "rb") as f:
                        data = f.read()
                    name = "%s-%s%s" % (parts[3], parts[4], os.path.splitext(file_path)[1])
                    return self._send(200, data, MEDIA_TYPES[parts[3]],
                                      [("Content-Disposition", 'inline; filename="%s"' % name)])
            return self._send(404, {"error": "not found"})

        def do_POST(self):
            if not self._host_ok() or self.headers.get(POST_HEADER) != "1":
                return self._send(403, {"error": "not from the console page"})
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                length = -1
            if not 0 < length <= MAX_BODY:
                return self._send(400, {"error": "body of 1 to %d bytes wanted" % MAX_BODY})
            try:
                body = json.loads(self.rfile.read(length))
                if not isinstance(body, dict) or not isinstance(body.get("name"), str):
                    raise ValueError("a JSON object with a name wanted")
                if self.path == "/api/command":
                    cmd = console.command(body["name"], body.get("title"))
                    return self._send(200, {"id": cmd.id})
                if self.path == "/api/fault":
                    return self._send(200, {"done": console.fault(body["name"])})
            except ValueError as e:
                return self._send(400, {"error": str(e)})
            return self._send(404, {"error": "not found"})

    return Handler
