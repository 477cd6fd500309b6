"""python3 -m ich6.batch on a local cluster of two worker processes, over an
archive of writer documents in nested folders with damaged, version 4 and
misnamed files among them."""

from __future__ import annotations

import dataclasses
import json
import logging
import os
import pathlib
import pty
import subprocess
import sys
import threading
import time

import dask
import pytest
from distributed import Client, LocalCluster

from cluster_plugins import KillOnce
from conftest import make_document, run_tool
from ich6 import batch

FOLDERS = ["", "2019", "2019/letters", "2019/letters/old", "2020/reports", "misc/a/b/c"]
SUFFIXES = [".jtd", ".jbw", ".jaw", ".juw", ".jsw", "", ".bin", ".JTD"]


@dataclasses.dataclass
class Archive:
    root: pathlib.Path
    status: dict[str, str]  # relative path -> the status the manifest must give
    ignored: list[str]  # files that are no input at all

    @property
    def good(self) -> list[str]:
        return sorted(p for p, s in self.status.items() if s == "ok")


def make_archive_document(seed: int, size: str, path: pathlib.Path) -> None:
    # The writer refuses a few seed and size pairs (their index blocks would
    # overlap); any other seed serves an archive as well.
    path.parent.mkdir(parents=True, exist_ok=True)
    for attempt in range(3):
        r = run_tool("make", "--random", str(seed + 1000 * attempt), "--size", size, "-o", path)
        if r.returncode == 0:
            return
    raise AssertionError(r.stderr.decode())


def build_archive(root: pathlib.Path, documents: int, broken_every: int = 0) -> Archive:
    status: dict[str, str] = {}
    for i in range(documents):
        folder = FOLDERS[i % len(FOLDERS)]
        # No suffix, or one that says nothing: found by the content.
        rel = f"{folder}/doc-{i:03d}{SUFFIXES[i % len(SUFFIXES)]}".lstrip("/")
        make_archive_document(i + 1, f"{1 + i % 6}k", root / rel)
        status[rel] = "ok"
    # Two names that lose their extensions to the same output name.
    for suffix in (".jbw", ".jtd"):
        rel = f"2020/reports/minutes{suffix}"
        make_document(f"version 3\ntext 議事録 {suffix}\n", root / rel)
        status[rel] = "ok"
    if broken_every:
        for i in range(0, documents, broken_every):
            folder = FOLDERS[(i // broken_every) % len(FOLDERS)]
            rel = f"{folder}/old-{i:03d}.jsw".lstrip("/")
            make_document(f"version 3\nheader version=1\ntext 古い {i}\n", root / rel)
            status[rel] = "old-version"
            rel = f"{folder}/cut-{i:03d}".lstrip("/")  # recognised by content
            make_document(f"version 3\ntext 切れた {i}\ntruncate {1200 + i}\n", root / rel)
            status[rel] = "damaged"
        (root / "2019/letters/not-really.jtd").write_text("a text file under a document's name\n")
        status["2019/letters/not-really.jtd"] = "not-document"
    ignored = ["README.txt", "2019/notes.md", "misc/a/picture.png"]
    for rel in ignored:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(b"\x89PNG\r\n" if rel.endswith(".png") else b"DO not convert\n")
    return Archive(root, status, ignored)


def expected_outputs(archive: Archive, where: pathlib.Path) -> dict[str, bytes]:
    """What `ich6 text -o` makes of the good documents, folder by folder."""
    by_folder: dict[str, list[str]] = {}
    for rel in archive.good:
        by_folder.setdefault(os.path.dirname(rel), []).append(rel)
    for folder, rels in by_folder.items():
        (where / folder).mkdir(parents=True, exist_ok=True)
        r = run_tool("text", "-o", where / folder / "", *(archive.root / rel for rel in rels))
        assert r.returncode == 0, r.stderr.decode()
    return {p.relative_to(where).as_posix(): p.read_bytes() for p in where.rglob("*") if p.is_file()}


def outputs(dst: pathlib.Path) -> dict[str, bytes]:
    return {
        p.relative_to(dst).as_posix(): p.read_bytes()
        for p in dst.rglob("*")
        if p.is_file() and p.name != batch.MANIFEST_NAME
    }


def manifest(dst: pathlib.Path) -> dict[str, dict]:
    lines = (dst / batch.MANIFEST_NAME).read_text(encoding="utf-8").splitlines()
    records = [json.loads(line) for line in lines]
    by_path = {r["path"]: r for r in records}
    assert len(by_path) == len(records), "an input is listed twice"
    return by_path


@pytest.fixture(scope="module")
def archive(tmp_path_factory: pytest.TempPathFactory) -> Archive:
    return build_archive(tmp_path_factory.mktemp("archive"), documents=190, broken_every=40)


@pytest.fixture(scope="module")
def expected(archive: Archive, tmp_path_factory: pytest.TempPathFactory) -> dict[str, bytes]:
    return expected_outputs(archive, tmp_path_factory.mktemp("expected"))


def local_cluster(**env: str) -> LocalCluster:
    """The cluster the batch command makes, with two workers whose
    processes, restarted ones included, start with env in their
    environment."""
    return batch.local_cluster(2, silence_logs=logging.ERROR, env=env)


@pytest.fixture(scope="module")
def client() -> Client:
    with local_cluster() as cluster, Client(cluster) as c:
        yield c


def test_a_run_converts_every_document_and_lists_every_input(
    archive: Archive, expected: dict[str, bytes], client: Client, tmp_path: pathlib.Path
) -> None:
    assert len(archive.status) >= 200
    dst = tmp_path / "out"
    summary = batch.run(str(archive.root), str(dst), client=client)

    assert outputs(dst) == expected  # nothing else either: no temporary left behind
    records = manifest(dst)
    assert {p: r["status"] for p, r in records.items()} == archive.status
    for path, r in records.items():
        source = archive.root / path
        assert r["bytes"] == source.stat().st_size
        assert r["seconds"] >= 0 and r["skipped"] is False
        if r["status"] == "ok":
            assert r["message"] is None and (dst / r["output"]).read_bytes() == expected[r["output"]]
        else:
            assert r["output"] is None
            assert r["message"] == run_tool("text", source).stderr.decode().splitlines()[0].split(": ", 2)[2]
    assert records["2020/reports/minutes.jbw"]["output"] == "2020/reports/minutes.txt"
    assert records["2020/reports/minutes.jtd"]["output"] == "2020/reports/minutes-2.txt"
    failures = sum(1 for s in archive.status.values() if s != "ok")
    assert (summary.converted, summary.skipped, summary.failed) == (len(archive.good), 0, failures)
    assert summary.exit_status == batch.EXIT_SOME_FAILED

    # Again: nothing to convert, so no cluster is even needed; the
    # failures still count.
    before = {p: (dst / p).stat().st_mtime_ns for p in outputs(dst)}
    again = batch.run(str(archive.root), str(dst), scheduler="tcp://127.0.0.1:9")
    assert (again.converted, again.skipped, again.failed) == (0, len(archive.status), failures)
    assert again.exit_status == batch.EXIT_SOME_FAILED
    assert {p: (dst / p).stat().st_mtime_ns for p in outputs(dst)} == before
    second = manifest(dst)
    assert {p: r["status"] for p, r in second.items()} == archive.status
    assert all(r["skipped"] for r in second.values())

    # What changed is converted again, and nothing else: an input newer than
    # its output, a deleted output, an output cut short.
    changed = archive.good[:3]
    first = records[changed[0]]
    os.utime(archive.root / changed[0], ns=(before[first["output"]] + 10**9,) * 2)
    (dst / records[changed[1]]["output"]).unlink()
    with open(dst / records[changed[2]]["output"], "r+b") as f:
        f.truncate(1)
    third = batch.run(str(archive.root), str(dst), client=client)
    assert (third.converted, third.skipped) == (3, len(archive.status) - 3)
    assert outputs(dst) == expected
    assert {p for p, r in manifest(dst).items() if not r["skipped"]} == set(changed)

    forced = batch.run(str(archive.root), str(dst), client=client, force=True)
    assert (forced.converted, forced.skipped, forced.failed) == (len(archive.good), 0, failures)
    assert outputs(dst) == expected


def test_a_worker_killed_mid_run_loses_no_document(
    archive: Archive, expected: dict[str, bytes], tmp_path: pathlib.Path
) -> None:
    marker = tmp_path / "killed"
    with local_cluster() as cluster, Client(cluster) as c:
        c.register_worker_plugin(KillOnce(str(marker), after=25))
        summary = batch.run(str(archive.root), str(tmp_path / "out"), client=c)
    assert marker.exists(), "no worker was killed"
    assert outputs(tmp_path / "out") == expected
    assert {p: r["status"] for p, r in manifest(tmp_path / "out").items()} == archive.status
    assert summary.converted == len(archive.good)


def test_a_document_that_crashes_its_worker_is_reported_and_the_rest_converted(tmp_path: pathlib.Path) -> None:
    filter_path = os.environ.get("ICH6_MISBEHAVING_FILTER")
    if not filter_path:
        pytest.skip("ICH6_MISBEHAVING_FILTER names no stand-in filter")
    small = build_archive(tmp_path / "src", documents=20)
    make_document("version 3\ntext ICH6-TEST-CRASH\n", tmp_path / "src" / "2019" / "crash.jtd")
    small.status["2019/crash.jtd"] = "crashed"
    want = expected_outputs(small, tmp_path / "expected")
    # Every task goes to its worker at once, and one death is enough for
    # Dask to give up each task the dead worker held: all but the crashing
    # one must be converted again, each alone.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0,
                          "distributed.scheduler.worker-saturation": "inf"}):
        with local_cluster(ICH6_FILTER=filter_path) as cluster, Client(cluster) as c:
            summary = batch.run(str(small.root), str(tmp_path / "out"), client=c)
    assert outputs(tmp_path / "out") == want
    records = manifest(tmp_path / "out")
    assert {p: r["status"] for p, r in records.items()} == small.status
    assert "ended abruptly" in records["2019/crash.jtd"]["message"]
    assert summary.exit_status == batch.EXIT_SOME_FAILED


def read_all(fd: int) -> str:
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(fd)
    return b"".join(chunks).decode(errors="replace")


def test_the_command_line(tmp_path: pathlib.Path) -> None:
    small = build_archive(tmp_path / "src", documents=6)
    make_document("version 3\ntext x\ntruncate 1000\n", tmp_path / "src" / "cut.jtd")
    command = [sys.executable, "-m", "ich6.batch", str(tmp_path / "src"), str(tmp_path / "out")]

    # On a terminal, Dask's progress bar; the terminal is standard output.
    terminal, other_end = pty.openpty()
    shown: list[str] = []
    reader = threading.Thread(target=lambda: shown.append(read_all(terminal)))
    reader.start()  # read as it is written, so that a full terminal never stops the run
    r = subprocess.run([*command, "--workers", "2", "--format", "html"], stdout=other_end, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    os.close(other_end)
    reader.join()
    assert r.returncode == batch.EXIT_SOME_FAILED, r.stderr
    assert "100% Completed" in shown[0], shown
    assert "Traceback" not in r.stderr and "ERROR" not in r.stderr, r.stderr
    assert "9 inputs: 8 converted, 0 unchanged since the last run, 1 failed" in r.stderr
    inputs = sorted([*small.status, "cut.jtd"])
    names = dict(zip(inputs, batch.assign_outputs(inputs, ".html")))
    assert set(outputs(tmp_path / "out")) == {names[p] for p in small.good}
    page = (tmp_path / "out" / "doc-000.html").read_bytes()
    assert page == run_tool("html", tmp_path / "src" / "doc-000.jtd").stdout

    r = subprocess.run([*command, "--format", "html"], capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stdout) == (batch.EXIT_SOME_FAILED, "")
    assert "9 inputs: 0 converted, 9 unchanged since the last run, 1 failed" in r.stderr

    for args, status in [
        (["--workers", "0"], batch.EXIT_USAGE),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:9"], batch.EXIT_USAGE),
        (["--format", "pdf"], batch.EXIT_USAGE),
    ]:
        assert subprocess.run([*command, *args], capture_output=True, timeout=60).returncode == status, args
    missing = subprocess.run([sys.executable, "-m", "ich6.batch", str(tmp_path / "nowhere"), str(tmp_path / "o")],
                             capture_output=True, text=True, timeout=60)
    assert missing.returncode == batch.EXIT_BAD_INPUT and "not a folder" in missing.stderr
    (tmp_path / "a-file").write_text("")
    blocked = subprocess.run([sys.executable, "-m", "ich6.batch", str(tmp_path / "src"), str(tmp_path / "a-file" / "o")],
                             capture_output=True, text=True, timeout=60)
    assert blocked.returncode == batch.EXIT_OUTPUT and "a-file" in blocked.stderr, blocked.stderr
    help_text = subprocess.run([sys.executable, "-m", "ich6.batch", "--help"], capture_output=True, text=True,
                               timeout=60)
    assert help_text.returncode == 0 and "at the same path" in " ".join(help_text.stdout.split())


class Recorded(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.ERROR)
        self.records: list[logging.LogRecord] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)


def test_a_run_with_its_progress_bar_ends_without_errors(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    # The scheduler's feed to the bar wakes once an interval; a long one
    # leaves it asleep when the bar has ended, as a loaded machine does.
    monkeypatch.setattr(batch, "PROGRESS_INTERVAL", "1s")
    small = build_archive(tmp_path / "src", documents=3)
    errors = Recorded()
    logging.getLogger("distributed").addHandler(errors)
    try:
        summary = batch.run(str(small.root), str(tmp_path / "out"), workers=1, show_progress=True)
    finally:
        logging.getLogger("distributed").removeHandler(errors)
    assert (summary.converted, summary.failed) == (len(small.good), 0)
    assert "100% Completed" in capsys.readouterr().out
    assert not errors.records, [r.getMessage() for r in errors.records]


def test_an_output_that_cannot_be_written_is_reported_and_tried_again(client: Client, tmp_path: pathlib.Path) -> None:
    small = build_archive(tmp_path / "src", documents=3)
    dst = tmp_path / "out"
    (dst / "doc-000.txt").mkdir(parents=True)  # a folder where an output goes
    first = batch.run(str(small.root), str(dst), client=client)
    record = manifest(dst)["doc-000.jtd"]
    assert (record["status"], record["output"]) == ("write-failed", None)
    assert "doc-000.txt" in record["message"]
    assert not [p for p in dst.rglob("*") if p.name.endswith(".partial")]
    assert (first.converted, first.failed) == (len(small.good) - 1, 1)
    # Not the document's fault: the next run tries it again.
    (dst / "doc-000.txt").rmdir()
    second = batch.run(str(small.root), str(dst), client=client)
    assert (second.converted, second.skipped, second.failed) == (1, len(small.good) - 1, 0)
    assert second.exit_status == batch.EXIT_OK


def test_a_stopped_run_leaves_its_work_to_the_next(client: Client, tmp_path: pathlib.Path) -> None:
    small = build_archive(tmp_path / "src", documents=4)
    dst = tmp_path / "out"
    batch.run(str(small.root), str(dst), client=client)
    done = outputs(dst)
    # As a run stopped before its end leaves things: its log of what it had
    # converted under a temporary name, the manifest before it, and an
    # output a worker had not yet renamed.
    log = dst / f".{batch.MANIFEST_NAME}.0123456789ab.partial"
    (dst / batch.MANIFEST_NAME).rename(log)
    (dst / ".doc-001.txt.0123456789ab.partial").write_bytes(b"half an out")
    resumed = batch.run(str(small.root), str(dst), client=client)
    assert (resumed.converted, resumed.skipped) == (0, len(small.status))
    assert outputs(dst) == done  # the leftovers are gone
    assert {p: r["status"] for p, r in manifest(dst).items()} == small.status


def test_a_cluster_started_with_dask_scheduler_and_dask_worker(tmp_path: pathlib.Path) -> None:
    small = build_archive(tmp_path / "src", documents=5)
    want = expected_outputs(small, tmp_path / "expected")
    info = tmp_path / "scheduler.json"
    dask_command = [sys.executable, "-m", "dask"]
    started = [subprocess.Popen([*dask_command, "scheduler", "--host", "127.0.0.1", "--port", "0",
                                 "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(info)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for _ in range(600):
            try:
                address = json.loads(info.read_text())["address"]
                break
            except (OSError, ValueError):  # not there, or not whole, yet
                time.sleep(0.05)
        else:
            raise AssertionError("the scheduler never wrote its address")
        started.append(subprocess.Popen([*dask_command, "worker", address, "--nworkers", "2", "--nthreads", "1"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with Client(address) as c:
            c.wait_for_workers(2, timeout=60)
        r = subprocess.run([sys.executable, "-m", "ich6.batch", str(small.root), str(tmp_path / "out"),
                            "--scheduler", address], capture_output=True, text=True, timeout=120)
    finally:
        for p in reversed(started):
            p.terminate()
            p.wait(timeout=30)
    assert r.returncode == batch.EXIT_OK, r.stderr
    assert outputs(tmp_path / "out") == want
