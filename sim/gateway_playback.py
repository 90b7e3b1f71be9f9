"""Playback links of the simulated gateway.

A camera plays a local recording over a second link of its own: it logs in
with channel_id 1 and then only sends MediaPackage messages of package type 2
(video, RTP as on the live path) until it closes the link. The tracker takes
every media package of such a link away from the live media tracker and
reassembles it on its own (a gateway_media.MediaTracker of its own, so the
rules of gateway_media apply to playback video too), and reports per link
what was played: frames, NAL units, the first and last RTP time stamps (as
milliseconds of the recording, time stamp / 90) and whether the link is
closed.

    tracker = PlaybackTracker()
    tracker.take(link, message)      # True when the link is a playback link
    tracker.report()                 # one dict per playback link
    tracker.video(link)              # its gateway_media.VideoPath
"""

import threading

import gateway_media

PLAYBACK_CHANNEL = 1
# The platform's playback commands (request 1793).
START_SUB_REQUEST = 1002
CONTROL_SUB_REQUEST = 1003
PLAYBACK_REQUEST = 1793


def is_playback_link(link):
    """Whether the link's first login asked for the playback channel."""
    logins = getattr(link, "logins", None)
    if not logins or logins[0].sub is None:
        return False
    return logins[0].sub.channel_id == PLAYBACK_CHANNEL


def start_params(start_s, end_s, speed=1, resolution=1, channel=0, va_type=1):
    """requestParams of the start command."""
    return {"startDateTime": start_s, "endDateTime": end_s, "resolution": resolution,
            "channel": channel, "VAType": va_type, "playSpeed": speed}


def control_params(control, speed=1, drag_s=0):
    """requestParams of the control command."""
    return {"playControl": control, "playSpeed": speed, "dragTime": drag_s}


class PlaybackTracker:
    def __init__(self, codec=None, keep_bytes=gateway_media.DEFAULT_KEEP_BYTES):
        # The RTP time stamps count from the recording's position (the
        # push's time argument), ipcam_time is the frame's wall-clock time.
        self.media = gateway_media.MediaTracker(codec=codec, keep_bytes=keep_bytes,
                                                time_stamps_follow_ipcam_time=False)
        self._lock = threading.Lock()
        self._links = {}   # link number -> {"link", "first_ts", "last_ts", "packages"}

    def take(self, link, rec):
        """Takes a media package of a playback link; False for other links."""
        if not is_playback_link(link):
            return False
        sub = rec.sub
        if rec.type == 3 and sub is not None and len(sub.data) >= gateway_media.RTP_HEADER_LEN:
            ts = int.from_bytes(bytes(sub.data[4:8]), "big")
            with self._lock:
                entry = self._links.setdefault(link.number, {"link": link, "first_ts": ts,
                                                             "last_ts": ts, "packages": 0})
                entry["last_ts"] = ts
                entry["packages"] += 1
        self.media(link, rec)
        return True

    is_playback_link = staticmethod(is_playback_link)

    def video(self, link):
        return self.media.link_media(link).video(gateway_media.LIVE_VIDEO)

    def report(self):
        """What each playback link played, in link order."""
        with self._lock:
            entries = [self._links[n] for n in sorted(self._links)]
        out = []
        for e in entries:
            link = e["link"]
            media = self.media.link_media(link)
            video = media.video(gateway_media.LIVE_VIDEO)
            out.append({
                "link": link.number,
                "frames": video.frames,
                "nal_units": video.nal_count,
                "packages": e["packages"],
                "first_time_ms": e["first_ts"] // gateway_media.RTP_CLOCK_PER_MS,
                "last_time_ms": e["last_ts"] // gateway_media.RTP_CLOCK_PER_MS,
                "problems": media.problem_count,
                "closed": link.closed,
            })
        return out

    def wait_for(self, predicate, timeout=10.0, what="a condition"):
        return self.media.wait_for(predicate, timeout, what)


def describe(entry):
    """One line for the command line: what a playback link played."""
    return ("playback link %d: %d frames, %d NAL units, time %d to %d ms%s%s"
            % (entry["link"], entry["frames"], entry["nal_units"], entry["first_time_ms"],
               entry["last_time_ms"],
               ", %d media problems" % entry["problems"] if entry["problems"] else "",
               ", closed" if entry["closed"] else ""))


# How long after the camera's login the command line asks for a playback.
DEMO_DELAY = 4.0
# The recording asked for: two minutes, an hour ago.
DEMO_AGO_S = 3600
DEMO_LENGTH_S = 120
# After the playback link opens: pause, then resume at twice the speed.
DEMO_PAUSE_AFTER = 1.0
DEMO_RESUME_AFTER = 2.0
PLAY_CONTROL_RESUME = 0
PLAY_CONTROL_PAUSE = 1
DEMO_RESUME_SPEED = 2


class DemoPlayback:
    """For the command line: asks the first camera that logs in for the
    playback of a recording, pauses it a second after the playback link
    opens and resumes it at another speed a second later, and tells (with
    say) what each playback link played once it closes. Call poll() now and
    then."""

    def __init__(self, gateway, say, command_text, delay=DEMO_DELAY):
        """command_text: gateway.command_text (the envelope builder)."""
        import time
        self._time = time
        self._command_text = command_text
        self.gateway = gateway
        self.say = say
        self.delay = delay
        self._asked = False
        self._main = None
        self._opened_at = None
        self._controls = [(DEMO_PAUSE_AFTER, PLAY_CONTROL_PAUSE, 1, "paused"),
                          (DEMO_RESUME_AFTER, PLAY_CONTROL_RESUME, DEMO_RESUME_SPEED,
                           "resumed at speed %d" % DEMO_RESUME_SPEED)]
        self._told = set()

    def poll(self):
        if not self._asked:
            self._maybe_ask()
        elif self._controls:
            self._maybe_control()
        for entry in self.gateway.playback.report():
            if entry["closed"] and entry["link"] not in self._told:
                self._told.add(entry["link"])
                self.say("cloud: " + describe(entry))

    def _maybe_ask(self):
        with self.gateway.lock:
            mains = [link for link in self.gateway.links
                     if link.logged_in and link.online and not is_playback_link(link)]
        if not mains or self._time.monotonic() - mains[0].opened_at < self.delay:
            return
        self._asked = True
        from gateway_link import LinkClosed
        start = int(self._time.time()) - DEMO_AGO_S
        start -= start % 60
        text = self._command_text(PLAYBACK_REQUEST, START_SUB_REQUEST,
                                    start_params(start, start + DEMO_LENGTH_S))
        try:
            mains[0].send_app_cmd(text)
        except LinkClosed:
            self._asked = False
            return
        self._main = mains[0]
        self.say("cloud: playback of the recording of %s asked for on gateway link %d"
                 % (self._time.strftime("%H:%M:%S", self._time.localtime(start)), mains[0].number))

    def _maybe_control(self):
        from gateway_link import LinkClosed
        if self._opened_at is None:
            with self.gateway.lock:
                opened = [link for link in self.gateway.links
                          if link.logged_in and is_playback_link(link)]
            if not opened:
                return
            self._opened_at = self._time.monotonic()
        after, control, speed, what = self._controls[0]
        if self._time.monotonic() - self._opened_at < after:
            return
        self._controls.pop(0)
        try:
            self._main.send_app_cmd(self._command_text(PLAYBACK_REQUEST, CONTROL_SUB_REQUEST,
                                                       control_params(control, speed)))
        except LinkClosed:
            return
        self.say("cloud: playback %s" % what)
