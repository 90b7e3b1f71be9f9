"""Camera settings as the simulated platform stores them: the "camRW" object
of the settings-fetch answer, with the weekly cloud-recording and
cloud-capture plans, and the settings report the camera sends after login.

    settings = CameraSettings()                  # plans switched off
    settings = CameraSettings.demo()             # plans covering the present minute
    settings.storage_plan(periods, video_time=1) # or capture_plan(...)
    settings.plans_off()
    settings.cam_rw()                            # the object answered
    settings.set_member(("cloudStorageRecordSchedule", "bitRate"), "x")   # malformed
    settings.remove_member(("title",))

A period is (week, "H:MM", "H:MM") in the camera's local time, week 0 =
Sunday; a plan's "valueList" groups the periods by weekday in the order
given. periods_around() gives the periods that cover a span of minutes
around now in a camera whose clock is utc_offset minutes ahead of UTC (the
library's default zone is GMT+08:00), split at midnight.

The settings report (MSG_P_THD_SET_CAMERA_SETTINGS_REQ) is checked by
report_problems(json): members in order, types and the connection type text.
"""

import collections
import copy
import datetime
import threading
import time

DEFAULT_UTC_OFFSET_MIN = 8 * 60
REPORT_KEYS = ["msgType", "deviceMacAddress", "deviceId", "deviceToken", "camParam"]
CAM_PARAM_KEYS = ["connectionType", "status", "wifiSSID", "sdcardStatus", "bodyDetectionStatus",
                  "bodyDetectionSensitivity", "autoAlarmDuring"]
CONNECTION_TYPES = ("1", "2", "3")


def local_now(utc_offset=DEFAULT_UTC_OFFSET_MIN, now=None):
    """The camera's local wall-clock time (naive datetime)."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    return (now + datetime.timedelta(minutes=utc_offset)).replace(tzinfo=None)


def weekday(dt):
    """0 = Sunday to 6 = Saturday."""
    return (dt.weekday() + 1) % 7


def periods_around(before_min, after_min, utc_offset=DEFAULT_UTC_OFFSET_MIN, now=None):
    """Periods from before_min minutes before the present minute to after_min
    minutes after it (camera time), split at midnight; at most one week."""
    start = local_now(utc_offset, now).replace(second=0, microsecond=0)
    first = start - datetime.timedelta(minutes=before_min)
    last = start + datetime.timedelta(minutes=after_min)
    out = []
    day = first
    while day <= last and len(out) < 8:
        day_end = day.replace(hour=23, minute=59)
        end = min(day_end, last)
        out.append((weekday(day), "%d:%02d" % (day.hour, day.minute), "%d:%02d" % (end.hour, end.minute)))
        day = (day_end + datetime.timedelta(minutes=1))
    return out


def grouped(periods, modes=None):
    """The grouped "valueList" of a plan: one element per weekday, in order
    of first appearance; modes (one per period) add "recordMode"."""
    days = collections.OrderedDict()
    for i, (week, start, end) in enumerate(periods):
        plan = collections.OrderedDict([("startTime", start), ("endTime", end)])
        if modes is not None:
            plan["recordMode"] = modes[i]
        days.setdefault(week, []).append(plan)
    return [collections.OrderedDict([("week", w), ("planList", p)]) for w, p in days.items()]


class CameraSettings:
    """The stored settings of one camera. Thread-safe; cam_rw() returns a copy."""

    def __init__(self, title="zarvo-sim", auto_alarm_during=30):
        self._lock = threading.Lock()
        self._obj = collections.OrderedDict([
            ("title", title),
            ("alarmAlertOffSchedule", collections.OrderedDict([("valueListNum", 0), ("valueList", [])])),
            ("autoAlarmDuring", auto_alarm_during),
            ("cloudStorageRecordSchedule", collections.OrderedDict([("cloudStorageSwitch", 0)])),
            ("cloudStorageCaptureSchedule", collections.OrderedDict([("captureSwitch", 0)])),
        ])

    @classmethod
    def demo(cls, utc_offset=DEFAULT_UTC_OFFSET_MIN, minutes=24 * 60, interval=10, video_time=1):
        """Both plans on from a minute ago for `minutes` minutes: recording
        starts by plan at the first check, a picture every `interval` s."""
        s = cls()
        periods = periods_around(1, minutes, utc_offset)
        s.storage_plan(periods, video_time=video_time)
        s.capture_plan(periods, interval=interval)
        return s

    def cam_rw(self):
        with self._lock:
            return copy.deepcopy(self._obj)

    def storage_plan(self, periods, switch=1, resolution=1, bit_rate=1024, video_time=1, modes=None,
                     value_list_num=None):
        """Sets the cloud-recording plan (modes default to 0: continuous)."""
        modes = list(modes) if modes is not None else [0] * len(periods)
        value = grouped(periods, modes)
        with self._lock:
            self._obj["cloudStorageRecordSchedule"] = collections.OrderedDict([
                ("cloudStorageSwitch", switch), ("resolution", resolution), ("bitRate", bit_rate),
                ("videoTime", video_time),
                ("valueListNum", len(value) if value_list_num is None else value_list_num),
                ("valueList", value)])

    def capture_plan(self, periods, switch=1, resolution=0, interval=10, value_list_num=None):
        value = grouped(periods)
        with self._lock:
            self._obj["cloudStorageCaptureSchedule"] = collections.OrderedDict([
                ("captureSwitch", switch), ("resolution", resolution), ("interval", interval),
                ("valueListNum", len(value) if value_list_num is None else value_list_num),
                ("valueList", value)])

    def plans_off(self):
        """Both switches 0 (the rest of each plan stays as it was)."""
        with self._lock:
            self._obj["cloudStorageRecordSchedule"]["cloudStorageSwitch"] = 0
            self._obj["cloudStorageCaptureSchedule"]["captureSwitch"] = 0

    def set_member(self, path, value):
        """Sets the member at path (a tuple of keys and list indexes) to any
        value, malformed ones included."""
        with self._lock:
            parent = self._obj
            for key in path[:-1]:
                parent = parent[key]
            parent[path[-1]] = value

    def remove_member(self, path):
        with self._lock:
            parent = self._obj
            for key in path[:-1]:
                parent = parent[key]
            del parent[path[-1]]


def report_problems(req_json):
    """What is wrong with a settings report's JSON (an empty list if nothing)."""
    out = []
    keys = list(req_json.keys())
    if keys != REPORT_KEYS:
        out.append("members %r, expected %r" % (keys, REPORT_KEYS))
    cam = req_json.get("camParam")
    if not isinstance(cam, dict):
        return out + ["camParam is not an object"]
    want = [k for k in CAM_PARAM_KEYS if k != "connectionType" or "connectionType" in cam]
    if list(cam.keys()) != want:
        out.append("camParam members %r, expected %r" % (list(cam.keys()), want))
    if "connectionType" in cam and cam["connectionType"] not in CONNECTION_TYPES:
        out.append("connectionType %r" % (cam["connectionType"],))
    if cam.get("status") != "Off":
        out.append("status %r" % (cam.get("status"),))
    if cam.get("sdcardStatus") != 1:
        out.append("sdcardStatus %r" % (cam.get("sdcardStatus"),))
    for key in ("wifiSSID", "bodyDetectionStatus"):
        if not isinstance(cam.get(key), str):
            out.append("%s is not a string" % key)
    for key in ("bodyDetectionSensitivity", "autoAlarmDuring"):
        if not isinstance(cam.get(key), (int, float)) or isinstance(cam.get(key), bool):
            out.append("%s is not a number" % key)
    return out


def plans_off_commands():
    """(request, sub, params) of the two commands that switch the plans off."""
    return [(1793, 1009, collections.OrderedDict([
                ("valueListNum", 0), ("cloudStorageSwitch", 0), ("resolution", 1), ("bitRate", 1024),
                ("videoTime", 1), ("valueList", [])])),
            (1793, 1010, collections.OrderedDict([
                ("valueListNum", 0), ("captureSwitch", 0), ("resolution", 0), ("interval", 10),
                ("valueList", [])]))]


class PlanSwitch:
    """The demo's plan switch: after_s seconds after the camera's first login
    the stored plans are switched off and the two commands go to every
    online gateway link. poll() returns lines to print."""

    def __init__(self, cloud, after_s):
        self.cloud = cloud
        self.after_s = after_s
        self._first_login = None
        self.done = False

    def poll(self, now=None):
        if self.done:
            return []
        now = time.monotonic() if now is None else now
        gateway = self.cloud.gateway
        with gateway.lock:
            links = [link for link in gateway.links if link.logged_in and not link.closed]
        if self._first_login is None:
            if links:
                self._first_login = now
            return []
        if now - self._first_login < self.after_s:
            return []
        self.done = True
        self.cloud.platform.settings.plans_off()
        command_text = self.cloud._gateway_mod.command_text
        sent = []
        for link in links:
            for request, sub, params in plans_off_commands():
                try:
                    link.send_app_cmd(command_text(request, sub, params))
                except Exception as e:  # the link closed meanwhile
                    return ["switching the plans off failed on gateway link %d: %s" % (link.number, e)]
            sent.append(str(link.number))
        return ["plans switched off after %g s: settings stored, set-cloud-storage and set-cloud-capture "
                "sent to gateway link %s" % (self.after_s, ", ".join(sent) or "(none online)")]
