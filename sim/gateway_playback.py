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
        self.media = gateway_media.MediaTracker(codec=codec, keep_bytes=keep_bytes)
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
