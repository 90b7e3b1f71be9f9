"""Python classes for the gateway messages, generated from our .proto at start.

protoc --python_out writes the module into a temporary directory of this
process (removed at exit); the module is imported once and shared, because
the protobuf runtime registers each .proto file only once per process.

    import proto
    pb = proto.messages()
    msg = pb.ZARVOMessage(message_type=pb.ZARVOMessage.PING)
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import simpath

REPO_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PROTO = os.path.join(REPO_DIR, "zarvo", "protobuf_c", "zvmessage.proto")

_lock = threading.Lock()
_loaded = {}


MISSING_RUNTIME = (
    "the simulated cloud needs the protobuf runtime for Python: run it with Debian's "
    "/usr/bin/python3 and install python3-protobuf (scripts/install-deps does), not with %s")
MISSING_PROTOC = "the simulated cloud needs protoc: install Debian's protobuf-compiler (scripts/install-deps does)"


def _check_tools():
    try:
        import google.protobuf  # noqa: F401
    except ImportError:
        raise SystemExit(MISSING_RUNTIME % sys.executable)
    if shutil.which("protoc") is None:
        raise SystemExit(MISSING_PROTOC)


def load(proto_file):
    """Generates and imports the module of proto_file (cached per path)."""
    _check_tools()
    proto_file = os.path.abspath(proto_file)
    with _lock:
        module = _loaded.get(proto_file)
        if module is not None:
            return module
        out_dir = tempfile.mkdtemp(prefix="zarvo-sim-proto-")
        atexit.register(shutil.rmtree, out_dir, True)
        src_dir, name = os.path.split(proto_file)
        result = subprocess.run(
            ["protoc", "-I", src_dir, "--python_out=" + out_dir, name],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise RuntimeError("protoc failed for %s: %s" % (proto_file, result.stderr.strip()))
        module_name = os.path.splitext(name)[0] + "_pb2"
        module = simpath.load_file(module_name, os.path.join(out_dir, module_name + ".py"), register=False)
        _loaded[proto_file] = module
        return module


def messages():
    """The gateway message module (ZARVOMessage, DevLoginReq, ...)."""
    return load(DEFAULT_PROTO)


def type_value(message_type):
    """ZARVOMessage.MessageType as a number, from a number or a name ("PING")."""
    if isinstance(message_type, int):
        return message_type
    return messages().ZARVOMessage.MessageType.Value(message_type)


def type_name(message_type):
    """The MessageType name of a number, or "type N" when the schema has none."""
    try:
        return messages().ZARVOMessage.MessageType.Name(message_type)
    except ValueError:
        return "type %d" % message_type


# ZARVOMessage field that carries the sub-message of each message type.
SUB_FIELDS = {
    1: "dev_login_req",
    2: "dev_login_resp",
    3: "media_package",
    4: "dev_event_cmd",
    5: "dev_server_cmd",
    6: "dev_app_cmd",
    7: "dev_ipcam_cmd",
    8: "ping",
    9: "pong",
    10: "alarm_media_package",
}


def sub_message(msg):
    """The sub-message that matches msg.message_type, or None when it is not set."""
    field = SUB_FIELDS.get(msg.message_type)
    if field is None or not msg.HasField(field):
        return None
    return getattr(msg, field)


def envelope_problems(msg):
    """What is wrong with a decoded envelope: missing required fields, a missing
    sub-message, or sub-messages of other types set beside it."""
    problems = []
    missing = msg.FindInitializationErrors()
    if missing:
        problems.append("missing required fields: " + ", ".join(missing))
    if not msg.HasField("message_type"):
        return problems
    field = SUB_FIELDS.get(msg.message_type)
    if field is None:
        problems.append("unknown message_type %d" % msg.message_type)
    elif not msg.HasField(field):
        problems.append("%s without %s" % (type_name(msg.message_type), field))
    others = [f.name for f, _ in msg.ListFields()
              if f.name not in ("message_type", field)]
    if others:
        problems.append("unexpected sub-messages: " + ", ".join(others))
    return problems
