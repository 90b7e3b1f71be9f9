"""The simulated cloud's command line, as an integrator runs it by hand: its
fault switches, the product-secret check and its message when the Python it
runs on lacks the protobuf runtime."""

import json
import os
import signal
import subprocess
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.append(os.path.join(REPO, "sim"))

import simpath  # noqa: E402

simpath.add_to_path()
cloud_mod = simpath.load("cloud")
proto = simpath.load("proto")
CLOUD = os.path.join(REPO, "sim", "cloud.py")


@pytest.fixture
def cloud():
    c = cloud_mod.Cloud().start()
    yield c
    c.stop()


# (fault text, what it switches on)
FAULT_CASES = [
    ("refuse_login", lambda c: c.gateway.fault("refuse_login")),
    ("stop_reading", lambda c: c.gateway.fault("stop_reading")),
    ("error_code", lambda c: c.platform._faults["*"][0] == "error_code"),
    ("delay:addr", lambda c: c.platform._faults["addr"][0] == "delay"),
    ("foreign_certificate", lambda c: c.platform._foreign),
]


@pytest.mark.parametrize("spec,switched", FAULT_CASES, ids=[c[0] for c in FAULT_CASES])
def test_fault_switch(cloud, spec, switched):
    cloud_mod.apply_fault(cloud, spec)
    assert switched(cloud)


@pytest.mark.parametrize("spec", ["no_such_fault", "error_code:no_kind", "refuse_login:reg", ""])
def test_unknown_fault_is_refused_with_the_names(cloud, spec):
    with pytest.raises(ValueError, match="refuse_login.*error_code"):
        cloud_mod.apply_fault(cloud, spec)


def run_cli(*args, timeout=20):
    proc = subprocess.Popen(["/usr/bin/python3", CLOUD] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        first = proc.stdout.readline()
    finally:
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=timeout)
    return proc.returncode, first, err


def test_cli_takes_faults_and_a_product_secret():
    rc, first, err = run_cli("--fault", "refuse_login", "--fault", "error_code:reg",
                             "--product-secret", "123456")
    assert rc == 0, err
    info = json.loads(first)
    assert info["gateway_port"] > 0 and info["platform_url"].startswith("https://127.0.0.1:")


def test_cli_names_an_unknown_fault():
    proc = subprocess.run(["/usr/bin/python3", CLOUD, "--fault", "nonsense"], capture_output=True,
                          text=True, timeout=20)
    assert proc.returncode == 2
    assert "unknown fault 'nonsense'" in proc.stderr


def test_help_documents_the_json_line_and_the_defaults():
    proc = subprocess.run(["/usr/bin/python3", CLOUD, "--help"], capture_output=True, text=True,
                          timeout=20)
    assert proc.returncode == 0
    words = " ".join(proc.stdout.split())  # argparse wraps the help texts
    for text in ('"platform_url"', "default: 30", "default: zarvo-sim-access-", "--fault NAME[:KIND]",
                 "refuse_login", "--product-secret"):
        assert text in words, text


def test_python_without_protobuf_names_the_fix():
    # -S leaves out site packages, where Debian's python3-protobuf lives.
    proc = subprocess.run(["/usr/bin/python3", "-S", CLOUD], capture_output=True, text=True,
                          timeout=20)
    assert proc.returncode != 0
    assert "/usr/bin/python3 and install python3-protobuf" in proc.stderr
