"""The upgrade protocol client (test_host_upgrade) against the simulated
upgrade server: whole downloads with both checks, every server fault, and
resumption after the host was killed with SIGKILL at a table of points."""

import os
import signal
import subprocess

import pytest

from conftest import host_program, load_sim, run_host

us = load_sim("upgrade_server")

BLOCK = 4096
TASK = "0a0b0c0d0e0f"


def image(n=10 * BLOCK + 123, seed=7):
    return bytes((i * 131 + seed + (i >> 9)) & 0xFF for i in range(n))


@pytest.fixture
def paths(tmp_path):
    return {"ver": str(tmp_path / "fw.bin"), "ctx": str(tmp_path / "fw.ctx")}


def args(paths, port, *extra):
    return ["--ver", paths["ver"], "--ctx", paths["ctx"], "--port", str(port), "--task", TASK,
            "--recv-ms", "400", "--send-ms", "400"] + list(extra)


def download(paths, port, tmp_path, *extra):
    return run_host("test_host_upgrade", args(paths, port, *extra), [], tmp_path).result("download")


@pytest.mark.parametrize("alg", [1, 2])
def test_whole_image_is_downloaded_and_checked(paths, tmp_path, alg):
    img = image()
    with us.UpgradeServer(img, BLOCK) as srv:
        r = download(paths, srv.port, tmp_path, "--alg", str(alg), "--extra", "cam-0001")
        assert srv.bad_frames == []
        req = srv.start_requests[0]
        assert (req["block_code"], req["alg"], req["zero"], req["extra"]) == (16, alg, 0, b"cam-0001")
        assert req["task_id"] == bytes.fromhex(TASK)
        assert srv.file_requests == list(range(1, srv.block_total + 1))
    assert r["rc"] == 0 and r["written"] == r["file_size"] == len(img)
    assert open(paths["ver"], "rb").read() == img
    assert not os.path.exists(paths["ctx"])


def test_empty_image_goes_straight_to_the_check(paths, tmp_path):
    with us.UpgradeServer(b"", BLOCK, check_override="0") as srv:
        r = download(paths, srv.port, tmp_path)
        assert srv.file_requests == []
    # No block, no version file: the check cannot run.
    assert r["rc"] == 15
    assert not os.path.exists(paths["ver"]) and not os.path.exists(paths["ctx"])


FAULTS = [
    # (fault, expected results)
    (us.Faults(bad_xor_block=2), {11}),
    (us.Faults(bad_check=True), {13}),
    (us.Faults(abnormal=2), {17}),
    (us.Faults(abnormal=0), {18}),
    (us.Faults(abnormal=9), {16}),
    (us.Faults(abnormal_block=(3, 2)), {17}),
    (us.Faults(wrong_block=2), {14}),
    (us.Faults(big_block=2), {6}),
    (us.Faults(long_announce=2), {6}),
    (us.Faults(close_after=2), {5, 8}),
    (us.Faults(stall_after=2), {8}),
    (us.Faults(stall_mid_block=2), {6}),
]


@pytest.mark.parametrize("fault,expected", FAULTS, ids=lambda v: repr(v) if isinstance(v, set) else None)
def test_server_fault_ends_the_download_and_leaves_no_file(paths, tmp_path, fault, expected):
    img = image()
    with us.UpgradeServer(img, BLOCK, faults=fault) as srv:
        r = download(paths, srv.port, tmp_path)
        requests = srv.requests_by_conn.get(1, [])
    assert r["rc"] in expected
    assert not os.path.exists(paths["ver"]) and not os.path.exists(paths["ctx"])
    if fault.wrong_block:
        assert requests.count(2) == 3  # asked again, a bounded number of times
    if fault.big_block:
        assert r["written"] == BLOCK  # only block 1 reached the file


def test_refused_connection_gives_4(paths, tmp_path):
    r = download(paths, us.refusing_port(), tmp_path)
    assert r["rc"] == 4


def start_host(paths, port, tmp_path, *extra):
    out = tmp_path / "killed.jsonl"
    cmd = [host_program("test_host_upgrade"), "--results", str(out)] + args(paths, port, *extra)
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


KILL_POINTS = [
    # (point, faults of the first connection, first block asked after restart)
    ("after the start response", us.Faults(stall_before=1), 1),
    ("after block 1", None, 2),
    ("mid-block", us.Faults(stall_mid_block=3), 3),
    ("after the last block", None, None),
]


@pytest.mark.parametrize("point,faults,resume_at", KILL_POINTS, ids=[p[0] for p in KILL_POINTS])
def test_resume_after_kill(paths, tmp_path, point, faults, resume_at):
    img = image()
    with us.UpgradeServer(img, BLOCK, faults=faults) as srv:
        total = srv.block_total
        extra = []
        if point == "after block 1":
            extra = ["--kill-after-block", "1"]
        elif point == "after the last block":
            extra = ["--kill-after-block", str(total)]
        proc = start_host(paths, srv.port, tmp_path, *extra)
        try:
            if point == "after the start response":
                assert srv.wait_request(1)
                proc.send_signal(signal.SIGKILL)
            elif point == "mid-block":
                assert srv.wait_partial_frame()
                proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert proc.returncode == -signal.SIGKILL, proc.stderr.read().decode()[-2000:]
        r = download(paths, srv.port, tmp_path)
        second = srv.requests_by_conn.get(2, [])
    assert r["rc"] == 0
    assert r["resume"] == (0 if resume_at == 1 else 1)
    if resume_at is None:
        assert second == []
    else:
        assert second == list(range(resume_at, total + 1))
    assert open(paths["ver"], "rb").read() == img
    assert not os.path.exists(paths["ctx"])


def kill_after_block(paths, srv, tmp_path, n):
    proc = start_host(paths, srv.port, tmp_path, "--kill-after-block", str(n))
    proc.wait(timeout=60)
    assert proc.returncode == -signal.SIGKILL


DAMAGE = [
    ("context file torn below 2164 bytes", lambda p: os.truncate(p["ctx"], 2000)),
    ("context file empty", lambda p: os.truncate(p["ctx"], 0)),
    ("context file without its check text", lambda p: os.truncate(p["ctx"], os.path.getsize(p["ctx"]) - 1)),
    ("wrong magic", lambda p: _poke(p["ctx"], 0, b"\0\0\0\0")),
    ("version file shorter than the context says", lambda p: os.truncate(p["ver"], BLOCK)),
]


def _poke(path, offset, data):
    with open(path, "r+b") as fh:
        fh.seek(offset)
        fh.write(data)


@pytest.mark.parametrize("what,damage", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_damaged_context_restarts_cleanly(paths, tmp_path, what, damage):
    img = image()
    with us.UpgradeServer(img, BLOCK) as srv:
        kill_after_block(paths, srv, tmp_path, 3)
        assert os.path.getsize(paths["ctx"]) > 2164
        damage(paths)
        r = download(paths, srv.port, tmp_path)
        second = srv.requests_by_conn.get(2, [])
    assert r["rc"] == 0 and r["resume"] == 0
    assert second == list(range(1, srv.block_total + 1))
    assert open(paths["ver"], "rb").read() == img


def test_other_task_does_not_resume(paths, tmp_path):
    img = image()
    with us.UpgradeServer(img, BLOCK) as srv:
        kill_after_block(paths, srv, tmp_path, 2)
        r = run_host("test_host_upgrade", args(paths, srv.port) + ["--task", "111111111111"], [],
                     tmp_path).result("download")
        second = srv.requests_by_conn.get(2, [])
    assert r["rc"] == 0 and r["resume"] == 0 and second[0] == 1
    assert open(paths["ver"], "rb").read() == img
