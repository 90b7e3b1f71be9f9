#!/usr/bin/python3
"""The whole simulated cloud in one process: the device-management platform
(platform.py) and the access gateway (gateway.py) on 127.0.0.1, sharing one
throw-away CA, with the platform's gateway-address answer pointing at the
gateway and its link type matching the gateway's (1 TLS, 0 plain).

Python API (for tests):

    with Cloud(access_key="k", access_secret="s", ping_pong_span=5) as cloud:
        cloud.platform_url, cloud.gateway_port, cloud.ca_file
        cloud.platform, cloud.gateway      # the two simulators
        cloud.status()                     # counters, see Cloud.status

Command line (for the demo):

    cloud.py [--access-key K] [--access-secret S] [--ping-pong-span N] [--plain]
             [--platform-port P] [--gateway-port P] [--ca-dir DIR]
             [--status-interval SECONDS] [--live-on] [--playback] [--verbose]
             [--upgrade-image FILE] [--product-secret S] [--fault NAME[:KIND]]...
             [--plans] [--plan-off-after SECONDS] [--camera-utc-offset MIN] [--media-dir DIR]
             [--console-port P]

prints one JSON line {"platform_url", "platform_port", "gateway_host",
"gateway_port", "gateway_tls", "platform_type", "ca_file", "access_key",
"ping_pong_span"}, then, on stdout, a line for every platform request, login
and closed link, and every --status-interval seconds a status line of this
form (the demo reads its numbers):

    cloud: status: 1 link online, 1 login, 0 reconnects, 14 messages from the camera,
    13 to it, 6 pings answered, 5 platform requests (1 registration)

followed, while live video arrives, by ", live video 25.0 fps 612 kbit/s"
(and ", live audio 25 packets/s" while live audio arrives)
(over the last seconds) and, if the media broke a rule, ", N media problems",
and once alarm media arrived ", alarm events 1, alarm clips 1, ..." (see
sim/gateway_events.py). Each alarm push the platform receives is printed
with its JSON text, each alarm event and each rebuilt alarm file (with its
path in --media-dir, default a temporary directory) as a line.
--live-on sends the platform's live switch (request 1815, value 1) at every
login of the camera. --playback asks the camera, a few seconds after its
first login, for the playback of a recording of an hour ago and prints what
the gateway received over the playback link once the camera closes it
("cloud: playback link N: F frames, ...").

--upgrade-image serves FILE from a simulated upgrade
server (sim/upgrade_server.py), sends the upgrade command (request 4097) at
the camera's first login and prints a "cloud: upgrade report: ..." line for
every upgrade report the camera sends.
--plans gives the camera a cloud-recording and a capture
plan covering the present minute (sim/platform_settings.py); lines tell when
cloud recording starts, when a section ends with its mark and each capture
picture, and the status line adds ", cloud recording on (...)".
--plan-off-after N switches both plans off N seconds after the first login
(stored settings and the set-cloud-storage / set-cloud-capture commands).

--fault switches a fault mode on from the start (repeat it for several):
the gateway's (refuse_login, omit_ping_pong_span, silent, close_after_login,
close_on_message, stop_reading, oversize_frame, garbage, garbage_frame,
wrong_ca) for every link, the platform's (error_code, msg_type, size, delay,
close) for the request kind KIND (reg, addr, get_settings, set_settings,
version, alarm, event; all kinds when KIND is left out), and
foreign_certificate for the platform's certificate. --product-secret makes
the gateway refuse logins that carry another product secret (result 3); by
default any is accepted.
--console-port serves the web console (sim/web_console.py) on 127.0.0.1 at
that port (0: any free one); the JSON line then has "console_url" and a line
"cloud: web console at URL" follows it.

It runs until SIGINT or SIGTERM, then stops both simulators and removes the
CA (unless it lives in --ca-dir). The simulators' own logs go to stderr.
"""

import os
import sys

# This directory goes behind the standard library on the search path (also
# when it is the script's own): a neighbour, platform.py, has the name of a
# standard module.
import simpath

simpath.add_to_path()

import argparse  # noqa: E402
import json  # noqa: E402
import signal  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import testca  # noqa: E402

HOST = "127.0.0.1"
# How often the command line looks for logins and closed links.
EVENT_POLL = 0.25
# The platform's live switch command (its "value" 1 is on).
LIVE_SWITCH_REQUEST = 1815
LIVE_SWITCH_SUB = -1

REQUEST_WORDS = {
    "reg": "registration",
    "addr": "gateway address",
    "get_settings": "settings fetch",
    "set_settings": "settings report",
    "version": "version report",
    "alarm": "alarm push",
    "event": "event notification",
}


# platform.py cannot be imported by its own name without hiding the standard
# module: the simulators are loaded as zarvo_sim_<name>.
_load = simpath.load


def _plural(n, word, plural=None):
    return "%d %s" % (n, word if n == 1 else (plural or word + "s"))


class Cloud:
    """Platform and gateway simulators with one CA. start() returns self;
    stop() ends both and removes the CA it made."""

    def __init__(self, access_key=None, access_secret=None, ping_pong_span=30, tls=True,
                 platform_port=0, gateway_port=0, ca_dir=None, settings=None, media_dir=None):
        """settings: the camera settings of the platform (sim/platform_settings.py;
        default plans off). media_dir: where the gateway keeps cloud sections,
        capture pictures and alarm files (default: temporary)."""
        self._platform_mod = _load("platform")
        self._gateway_mod = _load("gateway")
        self.access_key = access_key or self._platform_mod.DEFAULT_ACCESS_KEY
        self.access_secret = access_secret or self._platform_mod.DEFAULT_ACCESS_SECRET
        self.ping_pong_span = ping_pong_span
        self.tls = tls
        self._platform_port = platform_port
        self._gateway_port = gateway_port
        self._ca_dir = ca_dir
        self._settings = settings
        self._media_dir = media_dir
        self.ca = None
        self.platform = None
        self.gateway = None

    # ---- life cycle ---------------------------------------------------------

    def start(self):
        try:
            if self._ca_dir:
                os.makedirs(self._ca_dir, exist_ok=True)
                self.ca = testca.TestCA(directory=self._ca_dir, reuse=True)
            else:
                self.ca = testca.TestCA()
            self.gateway = self._gateway_mod.GatewaySim(
                tls=self.tls, ca=self.ca, ping_pong_span=self.ping_pong_span,
                host=HOST, port=self._gateway_port, max_records=2000,
                media_keep_bytes=self._gateway_mod.DEMO_MEDIA_KEEP_BYTES,
                events_dir=self._media_dir, cloud_dir=self._media_dir).start()
            self.platform = self._platform_mod.Platform(
                access_key=self.access_key, access_secret=self.access_secret,
                gateway_addr=HOST, gateway_port=self.gateway.port,
                link_type=self.gateway.platform_type, ca=self.ca,
                port=self._platform_port, settings=self._settings).start()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        """Stops both simulators (each even when the other fails) and removes
        the CA unless it lives in a directory given by the caller."""
        errors = []
        for sim in (self.platform, self.gateway):
            if sim is None:
                continue
            try:
                sim.stop()
            except Exception as e:  # a stuck thread must not keep the CA behind
                errors.append("%s: %s" % (type(sim).__name__, e))
        self.platform = self.gateway = None
        if self.ca is not None and not self._ca_dir:
            self.ca.cleanup()
        self.ca = None
        if errors:
            raise RuntimeError("; ".join(errors))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- what a camera needs ------------------------------------------------

    @property
    def platform_url(self):
        return self.platform.url

    @property
    def gateway_port(self):
        return self.gateway.port

    @property
    def ca_file(self):
        return self.ca.ca_file

    def describe(self):
        """The JSON line of the command line, as a dict."""
        return {"platform_url": self.platform_url, "platform_port": self.platform.port,
                "gateway_host": HOST, "gateway_port": self.gateway_port,
                "gateway_tls": self.tls, "platform_type": self.gateway.platform_type,
                "ca_file": self.ca_file, "access_key": self.access_key,
                "ping_pong_span": self.ping_pong_span}

    def status(self):
        """Counters of both sides: links_online, logins (accepted ones),
        reconnects (accepted logins after the first), messages_in (from the
        camera), messages_out (to it), pings, pongs, bad_frames,
        handshake_failures, platform_requests, registrations and
        address_requests (playback links count as neither logins nor
        reconnects); live_fps and live_kbps of the live video received
        (live_audio_pps: live audio packets per second)
        in the last seconds, and media_problems (sim/gateway_media.py)."""
        gw = self.gateway.stats()
        with self.gateway.lock:
            accepted = sum(1 for link in self.gateway.links if link.logged_in and
                           not self.gateway.playback.is_playback_link(link))
            pongs = sum(link.pongs for link in self.gateway.links)
        requests = self.platform.requests()
        live_fps, live_bps = self.gateway.media.rates(self._gateway_mod.gateway_media.LIVE_VIDEO)
        audio_pps, _ = self.gateway.media.rates(self._gateway_mod.gateway_media.LIVE_AUDIO)
        return {
            "links_online": gw["links_online"],
            "logins": accepted,
            "reconnects": max(0, accepted - 1),
            "messages_in": gw["messages_in"],
            "messages_out": gw["messages_out"],
            "pings": gw["pings"],
            "pongs": pongs,
            "bad_frames": gw["bad_frames"],
            "handshake_failures": gw["handshake_failures"],
            "platform_requests": len(requests),
            "registrations": sum(1 for r in requests if r.kind == "reg"),
            "address_requests": sum(1 for r in requests if r.kind == "addr"),
            "live_fps": live_fps,
            "live_kbps": live_bps / 1000,
            "live_audio_pps": audio_pps,
            "media_problems": sum(m.problem_count for m in self.gateway.media.links()),
            "cloud": self.gateway.cloud.status() + self.gateway.events.status(),
        }


def status_line(s):
    text = "cloud: status: %s online, %s, %s, %s from the camera, %d to it, %s answered, %s (%s)" % (
        _plural(s["links_online"], "link"), _plural(s["logins"], "login"),
        _plural(s["reconnects"], "reconnect"), _plural(s["messages_in"], "message"),
        s["messages_out"], _plural(s["pongs"], "ping"),
        _plural(s["platform_requests"], "platform request"),
        _plural(s["registrations"], "registration"))
    if s["bad_frames"]:
        text += ", %s" % _plural(s["bad_frames"], "unreadable frame")
    if s["handshake_failures"]:
        text += ", %s" % _plural(s["handshake_failures"], "failed TLS handshake")
    if s.get("live_kbps"):
        text += ", live video %.1f fps %.0f kbit/s" % (s["live_fps"], s["live_kbps"])
    if s.get("live_audio_pps"):
        text += ", live audio %.0f packets/s" % s["live_audio_pps"]
    if s.get("media_problems"):
        text += ", %s" % _plural(s["media_problems"], "media problem")
    return text + s.get("cloud", "")


_say_lock = threading.Lock()


def _say(text):
    # One write per line: platform requests are told from its handler threads.
    with _say_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def _request_line(req):
    what = REQUEST_WORDS.get(req.kind, "unknown request")
    device = req.json.get("deviceId") if isinstance(req.json, dict) else None
    if req.error is not None:
        outcome = "unreadable (%s)" % req.error
    elif not req.signature_ok:
        outcome = "refused: wrong access key or signature"
    elif req.fault is not None:
        outcome = "answered with fault %s" % req.fault
    else:
        outcome = "answered"
    return "cloud: platform request %d: %s%s, %s" % (
        req.seq, what, " from %s" % device if device else "", outcome)


class _LinkWatcher:
    """Prints a line when a gateway link logs in, fails its handshake or closes."""

    def __init__(self, gateway, span, live_on=None):
        self.gateway = gateway
        self.span = span
        self.live_on = live_on   # text of the live switch command sent at each login
        self.seen = {}   # link number: set of events already told

    def _switch_live_on(self, number):
        with self.gateway.lock:
            link = next(lk for lk in self.gateway.links if lk.number == number)
        try:
            link.send_app_cmd(self.live_on)
        except _load("gateway").LinkClosed:
            return  # closed again already; the next login switches it on
        _say("cloud: live view switched on for gateway link %d" % number)

    def _is_playback(self, number):
        with self.gateway.lock:
            link = next(lk for lk in self.gateway.links if lk.number == number)
        return self.gateway.playback.is_playback_link(link)

    def poll(self):
        with self.gateway.lock:
            links = [(link.number, link.logged_in, link.closed, link.close_reason,
                      link.handshake_error) for link in self.gateway.links]
        for number, logged_in, closed, reason, handshake_error in links:
            told = self.seen.setdefault(number, set())
            if logged_in and "login" not in told and self._is_playback(number):
                told.add("login")
                _say("cloud: camera opened playback link %d" % number)
            if logged_in and "login" not in told:
                told.add("login")
                _say("cloud: camera logged in on gateway link %d (it pings every %d s)"
                     % (number, self.span))
                if self.live_on:
                    self._switch_live_on(number)
            if handshake_error and "handshake" not in told:
                told.add("handshake")
                _say("cloud: TLS handshake failed on gateway link %d: %s" % (number, handshake_error))
            if closed and "closed" not in told:
                told.add("closed")
                _say("cloud: gateway link %d closed: %s" % (number, reason))


def apply_fault(cloud, spec):
    """Switches on the fault NAME[:KIND] (see the module's text); ValueError
    for a name or kind neither simulator knows."""
    name, _, kind = spec.partition(":")
    gateway_faults = cloud._gateway_mod.FAULTS
    platform_mod = cloud._platform_mod
    if name in gateway_faults and not kind:
        cloud.gateway.set_fault(name)
    elif name == "foreign_certificate" and not kind:
        cloud.platform.use_foreign_certificate()
    elif name in platform_mod.FAULTS and (not kind or kind in platform_mod.KINDS):
        cloud.platform.set_fault(kind or "*", name)
    else:
        raise ValueError("unknown fault %r: gateway faults %s; platform faults %s[:KIND] with KIND one of %s; "
                         "foreign_certificate" % (spec, ", ".join(gateway_faults),
                                                  ", ".join(platform_mod.FAULTS),
                                                  ", ".join(platform_mod.KINDS)))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Simulated cloud: platform and gateway.",
                                     epilog=__doc__.split("Command line (for the demo):", 1)[-1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--access-key", help="the platform's access key (default: zarvo-sim-access-key)")
    parser.add_argument("--access-secret", help="the platform's secret (default: zarvo-sim-access-secret)")
    parser.add_argument("--ping-pong-span", type=int, default=30,
                        help="ping period the gateway asks for at login, seconds (default: 30)")
    parser.add_argument("--plain", action="store_true", help="plain TCP gateway link (link type 0)")
    parser.add_argument("--platform-port", type=int, default=0,
                        help="platform's HTTPS port (default: 0, any free port)")
    parser.add_argument("--gateway-port", type=int, default=0,
                        help="gateway's port (default: 0, any free port)")
    parser.add_argument("--ca-dir", help="keep the CA in this directory (created if missing; "
                        "default: a temporary one, removed at exit)")
    parser.add_argument("--status-interval", type=float, default=5.0,
                        help="seconds between status lines (default: 5)")
    parser.add_argument("--product-secret", help="refuse logins with another product secret "
                        "(default: accept any)")
    parser.add_argument("--fault", action="append", default=[], metavar="NAME[:KIND]",
                        help="switch a fault mode on from the start (see below)")
    parser.add_argument("--live-on", action="store_true",
                        help="switch live view on at every login of the camera")
    parser.add_argument("--playback", action="store_true",
                        help="ask the camera for the playback of a recording after its login")
    parser.add_argument("--verbose", action="store_true",
                        help="print every platform request in full on stderr")
    parser.add_argument("--upgrade-image", metavar="FILE",
                        help="serve FILE from an upgrade server and send the upgrade command "
                             "at the camera's first login")
    parser.add_argument("--plans", action="store_true",
                        help="the camera's settings carry a recording and a capture plan covering now")
    parser.add_argument("--plan-off-after", type=float, default=0,
                        help="switch both plans off this many seconds after the first login")
    parser.add_argument("--camera-utc-offset", type=int, default=8 * 60,
                        help="minutes the camera's clock runs ahead of UTC (its default zone: +480)")
    parser.add_argument("--media-dir", help="keep cloud sections, capture pictures and alarm files here")
    parser.add_argument("--console-port", type=int,
                        help="serve the web console on 127.0.0.1 at this port (0: any free one)")
    args = parser.parse_args(argv)
    if args.ping_pong_span < 1:
        parser.error("--ping-pong-span must be at least 1")
    if args.status_interval <= 0:
        parser.error("--status-interval must be positive")

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    settings_mod = _load("platform_settings")
    settings = settings_mod.CameraSettings.demo(args.camera_utc_offset) if args.plans else None
    cloud = Cloud(access_key=args.access_key, access_secret=args.access_secret,
                  ping_pong_span=args.ping_pong_span, tls=not args.plain,
                  platform_port=args.platform_port, gateway_port=args.gateway_port,
                  ca_dir=args.ca_dir, settings=settings, media_dir=args.media_dir)
    cloud.start()
    console = None
    try:
        if args.product_secret is not None:
            cloud.gateway.configure(product_secret=args.product_secret)
        for spec in args.fault:
            try:
                apply_fault(cloud, spec)
            except ValueError as e:
                parser.error(str(e))

        if args.console_port is not None:
            console = _load("web_console").WebConsole(cloud, port=args.console_port).start()
        def on_request(req):
            _say(_request_line(req))
            if req.kind == "alarm" and isinstance(req.json, dict):
                _say("cloud: the platform received the alarm push " + json.dumps(req.json))
            if args.verbose:
                print("platform: " + json.dumps(req.as_dict()), file=sys.stderr, flush=True)
        cloud.platform.on_request = on_request
        described = cloud.describe()
        if console is not None:
            described["console_url"] = console.url
        _say(json.dumps(described))
        if console is not None:
            _say("cloud: web console at %s" % console.url)
        live_on = None
        if args.live_on:
            live_on = cloud._gateway_mod.command_text(LIVE_SWITCH_REQUEST, LIVE_SWITCH_SUB,
                                                      {"value": 1})
        watcher = _LinkWatcher(cloud.gateway, args.ping_pong_span, live_on)
        playback = None
        if args.playback:
            playback = cloud._gateway_mod.gateway_playback.DemoPlayback(
                cloud.gateway, _say, cloud._gateway_mod.command_text)
        upgrade = None
        if args.upgrade_image:
            upgrade = _load("gateway_upgrade").UpgradeDemo(cloud.gateway, args.upgrade_image, _say)
        narrator = _load("gateway_cloud").Narrator(cloud.gateway.cloud, cloud.gateway.events)
        alarms = cloud._gateway_mod.gateway_events.EventReporter(cloud.gateway.events)
        plan_switch = settings_mod.PlanSwitch(cloud, args.plan_off_after) if args.plan_off_after > 0 else None
        next_status = time.monotonic() + args.status_interval
        while not stop.wait(EVENT_POLL):
            watcher.poll()
            if playback is not None:
                playback.poll()
            if upgrade is not None:
                upgrade.poll()
            for line in narrator.poll() + alarms.poll() + (plan_switch.poll() if plan_switch else []):
                _say("cloud: " + line)
            if time.monotonic() >= next_status:
                next_status += args.status_interval
                _say(status_line(cloud.status()))
        watcher.poll()
        if upgrade is not None:
            upgrade.poll()
            upgrade.stop()
        for line in alarms.poll():
            _say("cloud: " + line)
        _say(status_line(cloud.status()))
    finally:
        if console is not None:
            console.stop()
        cloud.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
