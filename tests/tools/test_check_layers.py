"""scripts/check-layers on the source tree and on small trees with known
offences: each offence is named with file:line, allowed includes pass."""
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("ZARVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "check-layers")


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, str(root)], capture_output=True, text=True)
    return p.returncode, p.stdout


def make_tree(root, files):
    for path, text in files.items():
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)


# Headers every case may include.
BASE = {
    "include/zarvo_export.h": "#ifndef ZARVO_EXPORT_H\n#define ZARVO_EXPORT_H\n#endif\n",
    "runtime/list.h": '#ifndef ZARVO_RUNTIME_LIST_H\n#define ZARVO_RUNTIME_LIST_H\n#include "zarvo_export.h"\n#endif\n',
    "zarvo/handle.h": '#ifndef ZARVO_HANDLE_H\n#define ZARVO_HANDLE_H\n#include "runtime/list.h"\n#endif\n',
    "zarvo/media/cloud_plan.h": '#include "zarvo/handle.h"\n',
    "zarvo/media/stream_buf.h": "\n",
    "zarvo/openapi/openapi_para.h": '#include "zarvo/handle.h"\n',
    "zarvo/commands/envelope.h": '#include "zarvo/openapi/openapi_para.h"\n#include "zarvo/media/stream_buf.h"\n',
    "zarvo/supervisor.cpp": '#include "zarvo/commands/envelope.h"\n#include <zarvo/media/stream_buf.h>\n',
    "zarvo/dispatch.cpp": '#include "zarvo/protobuf_c/zvmessage.pb-c.h"\n#include <cjson/cJSON.h>\n#include "cJSON.h"\n',
}

CASES = [
    # (what, extra files, expected offence line or None)
    ("the layering as built", {}, None),
    ("core includes commands", {"zarvo/sender.cpp": '\n#include "zarvo/commands/envelope.h"\n'},
     'zarvo/sender.cpp:2: #include "zarvo/commands/envelope.h": core (rank 2) includes commands (rank 5) above it'),
    ("angle brackets count too", {"zarvo/sender.cpp": "#include <zarvo/media/stream_buf.h>\n"},
     "zarvo/sender.cpp:1: #include <zarvo/media/stream_buf.h>: core"),
    ("core includes the supervisor", {"zarvo/fifo.h": '#include "zarvo/supervisor.h"\n'},
     'zarvo/fifo.h:1: #include "zarvo/supervisor.h": core (rank 2) includes top'),
    ("runtime includes core", {"runtime/timer.h": '#include "zarvo/handle.h"\n'},
     'runtime/timer.h:1: #include "zarvo/handle.h": runtime (rank 1) includes core'),
    ("runtime includes the schema", {"runtime/log.cpp": '#include "zarvo/protobuf_c/zvmessage.pb-c.h"\n'},
     "runtime/log.cpp:1: #include \"zarvo/protobuf_c/zvmessage.pb-c.h\": runtime (rank 1) includes schema (rank 1) beside it"),
    ("media and upgrade are peers", {"upgrade/driver.cpp": '#include "zarvo/media/stream_buf.h"\n'},
     "upgrade/driver.cpp:1: #include \"zarvo/media/stream_buf.h\": upgrade (rank 4) includes media (rank 4) beside it"),
    ("openapi includes media beyond the plans", {"zarvo/openapi/settings.cpp": '#include "zarvo/media/cloud_plan.h"\n#include "zarvo/media/stream_buf.h"\n'},
     'zarvo/openapi/settings.cpp:2: #include "zarvo/media/stream_buf.h": openapi'),
    ("a quoted include is found beside the file first", {"zarvo/fifo.cpp": '#include "openapi/openapi_para.h"\n'},
     'zarvo/fifo.cpp:1: #include "openapi/openapi_para.h": core (rank 2) includes openapi'),
    ("a public header includes an internal one", {"include/zarvo_console.h": '#include "runtime/list.h"\n'},
     'include/zarvo_console.h:1: #include "runtime/list.h": a public header includes only public headers'),
    ("a public header tests an internal guard", {"include/zarvo_console.h": "#if !defined(ZARVO_RUNTIME_LIST_H)\n#endif\n"},
     "include/zarvo_console.h:1: public header tests ZARVO_RUNTIME_LIST_H, the guard of runtime/list.h"),
    ("a folder the table does not know", {"zarvo/events/events.cpp": '#include "zarvo/handle.h"\n'},
     "zarvo/events/events.cpp: folder not in the layer table"),
]


@pytest.mark.parametrize("what,extra,offence", CASES, ids=[c[0] for c in CASES])
def test_offences_are_named(tmp_path, what, extra, offence):
    files = dict(BASE)
    files.update(extra)
    make_tree(tmp_path, files)
    rc, out = run(tmp_path)
    if offence is None:
        assert rc == 0, out
    else:
        assert rc == 1, out
        assert offence in out, out
        # one offence per case, plus the summary line
        assert len(out.strip().splitlines()) == 2, out


def test_source_tree_passes():
    rc, out = run(SOURCE_DIR)
    assert rc == 0, out
