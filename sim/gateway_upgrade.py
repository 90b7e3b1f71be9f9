"""The platform's side of a firmware upgrade over the simulated gateway: the
upgrade command (request 4097, sub-request 0) that points the camera at an
upgrade data server, and the camera's upgrade reports (DevIpCamCmd type 1,
request 2049).

    from gateway_upgrade import Upgrades
    up = Upgrades(commands)                  # a gateway_commands.Commands
    sent = up.command(server_port=srv.port)  # returns the Sent
    report = up.wait_report(status="1")      # a Report
    report.status, report.current_size, report.total_size, report.comment

Report statuses: "1" downloaded and checked, "10" installation failed,
"11" installed.
"""

import simpath

simpath.add_to_path()

__all__ = ["Upgrades", "Report", "UPGRADE_REQUEST", "REPORT_REQUEST", "REPORT_TYPE",
           "command_params", "STATUS_NAMES"]

UPGRADE_REQUEST = 4097
REPORT_REQUEST = 2049
REPORT_TYPE = 1
STATUS_NAMES = {"1": "downloaded and checked", "10": "installation failed", "11": "installed"}


def command_params(server_port, server_ip="127.0.0.1", token="demo-token-0001", package_id=1,
                   terminal_id=2, version_id=3, group_id="demo-group", service_type=1):
    """The "requestParams" of an upgrade command, in the platform's order."""
    return {"serviceType": service_type, "update_server_ip": server_ip,
            "update_server_port": server_port, "token": token, "package_id": package_id,
            "terminal_id": terminal_id, "version_id": version_id, "group_id": group_id}


class Report:
    """One upgrade report of the camera."""

    def __init__(self, answer):
        self.answer = answer
        content = answer.get("msgContent") or {}
        params = content.get("requestParams") or {}
        self.request = content.get("request")
        self.status = params.get("status")
        self.current_size = params.get("currentSize")
        self.total_size = params.get("totalSize")
        self.comment = params.get("comment")
        self.params_keys = list(params.keys())

    def line(self):
        return "status %s (%s), %s of %s bytes%s" % (
            self.status, STATUS_NAMES.get(self.status, "?"), self.current_size, self.total_size,
            ", comment \"%s\"" % self.comment if self.comment else "")

    def __repr__(self):
        return "<Report %s>" % self.line()


def _is_report(answer):
    content = answer.get("msgContent")
    return (answer.carrier == "ipc" and answer.type == REPORT_TYPE and isinstance(content, dict)
            and content.get("request") == REPORT_REQUEST)


class Upgrades:
    def __init__(self, commands):
        self.commands = commands

    def command(self, server_port, **params):
        return self.commands.send(UPGRADE_REQUEST, 0, command_params(server_port, **params))

    def reports(self, since=0):
        return [Report(a) for a in self.commands.answers(since) if _is_report(a)]

    def wait_report(self, status=None, since=0, timeout=30.0):
        def match(a):
            return _is_report(a) and (status is None or Report(a).status == status)
        return Report(self.commands.wait_for(match, since, timeout,
                                             "an upgrade report with status %s" % status))


class UpgradeDemo:
    """For the command line: serves an image from an upgrade server, sends
    the upgrade command at the camera's first login and tells every upgrade
    report the platform receives (say(line) prints a line)."""

    def __init__(self, gateway, image_path, say, block_size=8192):
        import upgrade_server
        import gateway_commands
        with open(image_path, "rb") as fh:
            image = fh.read()
        self._commands_mod = gateway_commands
        self.gateway = gateway
        self.say = say
        self.server = upgrade_server.UpgradeServer(image, block_size=block_size).start()
        self.size = len(image)
        self.upgrades = None
        self.told = 0

    def poll(self):
        if self.upgrades is None:
            with self.gateway.lock:
                links = [lk for lk in self.gateway.links if lk.logged_in and not lk.closed]
            if not links:
                return
            self.upgrades = Upgrades(self._commands_mod.Commands(links[-1]))
            self.upgrades.command(self.server.port)
            self.say("cloud: upgrade command sent: a %d-byte image on the upgrade server at "
                     "127.0.0.1:%d" % (self.size, self.server.port))
        reports = self.upgrades.reports()
        for r in reports[self.told:]:
            self.say("cloud: upgrade report: " + r.line())
        self.told = len(reports)

    def stop(self):
        self.server.stop()
