"""Convert a whole folder tree of documents on a Dask cluster.

    python3 -m ich6.batch SRC DST [--format text|html] [--scheduler ADDRESS]
                          [--workers N] [--force]

Every Ichitaro 5/6 document under SRC becomes one file under DST at the same
relative path, its extension replaced by .txt or .html. Each document is one
task; a worker reads the document from its path itself, so every worker must
see SRC and DST at the same paths as this command (one machine, or a shared
filesystem). DST/ich6-manifest.jsonl receives one line per input.
"""

from __future__ import annotations

import argparse
import dataclasses
import glob
import json
import os
import stat
import sys
import threading
import time
import uuid
from typing import Any, Iterable, Sequence

import ich6
from ich6 import _ich6

MANIFEST_NAME = "ich6-manifest.jsonl"

# Exit statuses, the same numbers the ich6 command uses for the same outcomes.
EXIT_OK = 0
EXIT_INTERNAL = 1
EXIT_BAD_INPUT = 2
EXIT_OUTPUT = 3
EXIT_USAGE = 4
EXIT_SOME_FAILED = 8

# --format: the extension of the outputs, and what the library makes.
FORMATS = {"text": (".txt", _ich6.FORMAT_TEXT), "html": (".html", _ich6.FORMAT_HTML)}

# Names such documents carry. A file with one of them is an input even when its
# content says otherwise, so that a damaged or misnamed document is reported
# in the manifest instead of being passed over in silence.
DOCUMENT_SUFFIXES = (".jtd", ".jtt")


def _has_document_name(name: str) -> bool:
    lower = name.lower()
    # .jaw, .jbw, .jsw, .juw, ...: one letter per product year.
    if len(lower) > 4 and lower[-4:-2] == ".j" and lower[-1] == "w":
        return True
    return lower.endswith(DOCUMENT_SUFFIXES)


def _has_document_signature(path: str) -> bool:
    # Every version of the format, 4 included, starts with this signature;
    # which version it is, and whether the rest holds up, is the converter's
    # to say (and the manifest's to record).
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"DOC\0"
    except OSError:
        return False


def status_name(status: ich6.Status) -> str:
    """The manifest's name for a status of the conversion library:
    Status.OLD_VERSION is "old-version"."""
    return status.name.lower().replace("_", "-")


OK = status_name(ich6.Status.OK)

# Outcomes a document itself causes: converting it again gives the same
# result, so an unchanged input that ended so is not tried again.
DOCUMENT_FAILURES = frozenset(
    {"not-document", "old-version", "damaged", "rejected", "crashed"}
)


@dataclasses.dataclass
class Input:
    path: str  # relative to SRC, with '/' between components
    source: str  # absolute
    output: str  # relative to DST
    bytes: int
    mtime_ns: int


def scan(src: str, dst: str, fmt: str) -> list[Input]:
    """Every input under src, sorted by relative path, with its output name."""
    src = os.path.abspath(src)
    dst_real = os.path.realpath(dst)
    found: list[tuple[str, str, os.stat_result]] = []
    for root, dirs, files in os.walk(src):
        # An output folder inside the tree is not part of the archive.
        dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(root, d)) != dst_real)
        for name in sorted(files):
            full = os.path.join(root, name)
            try:
                st = os.stat(full)
            except OSError:
                continue
            if not stat.S_ISREG(st.st_mode):
                continue
            if _has_document_name(name) or _has_document_signature(full):
                rel = os.path.relpath(full, src).replace(os.sep, "/")
                found.append((rel, full, st))
    found.sort(key=lambda item: item[0])
    outputs = assign_outputs([rel for rel, _, _ in found], FORMATS[fmt][0])
    return [
        Input(rel, full, out, st.st_size, st.st_mtime_ns)
        for (rel, full, st), out in zip(found, outputs)
    ]


def assign_outputs(inputs: Sequence[str], extension: str) -> list[str]:
    """Each input's relative path with its extension replaced; a name given
    twice ("a.jtd" and "a.jbw") gets "-2", "-3", ... before the extension,
    as the ich6 command names batch outputs."""
    taken: set[str] = set()
    inputs_set = set(inputs)
    out = []
    for rel in inputs:
        folder, _, base = rel.rpartition("/")
        dot = base.rfind(".")
        stem = base if dot <= 0 else base[:dot]
        prefix = folder + "/" if folder else ""
        name = prefix + stem + extension
        k = 2
        while name in taken or name in inputs_set:
            name = f"{prefix}{stem}-{k}{extension}"
            k += 1
        taken.add(name)
        out.append(name)
    return out


def convert_document(source: str, output: str, fmt: str, run_id: str) -> dict[str, Any]:
    """One task: convert source into output on the worker that runs it.

    The output is written as the library makes it, never held whole, under
    a temporary name beside its own, and renamed once complete. Returns the
    manifest fields the worker knows.
    """
    started = time.perf_counter()
    record: dict[str, Any] = {"status": OK, "message": None, "outputBytes": None}
    folder, base = os.path.split(output)
    temporary = os.path.join(folder, f".{base}.{run_id}.partial")
    try:
        doc = ich6._open(source)
        os.makedirs(folder, exist_ok=True)
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        try:
            doc.write(FORMATS[fmt][1], False, None, fd)
        finally:
            os.close(fd)
        os.replace(temporary, output)
        record["outputBytes"] = os.stat(output).st_size
        record["unconvertible"] = doc.unconvertible
        record["inconsistencies"] = doc.inconsistencies
    except ich6.Error as e:
        record.update(status=status_name(e.status), message=e.message)
    except OSError as e:
        record.update(
            status=status_name(ich6.Status.WRITE_FAILED),
            message=f"cannot write {e.filename or output}: {e.strerror or e}",
        )
    if record["status"] != OK:
        try:
            os.unlink(temporary)
        except OSError:
            pass
    record["seconds"] = round(time.perf_counter() - started, 6)
    return record


def _load_manifest(path: str) -> dict[str, dict[str, Any]]:
    records: dict[str, dict[str, Any]] = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    r = json.loads(line)
                except ValueError:
                    continue
                if isinstance(r, dict) and isinstance(r.get("path"), str):
                    records[r["path"]] = r
    except OSError:
        pass
    return records


def _still_valid(item: Input, previous: dict[str, Any] | None, dst: str) -> bool:
    """Whether the previous run's record for item still holds, so that
    converting it again would only repeat it."""
    if previous is None:
        return False
    if previous.get("status") == OK:
        if previous.get("output") != item.output:
            return False
        try:
            st = os.stat(os.path.join(dst, item.output))
        except OSError:
            return False
        return st.st_size == previous.get("outputBytes") and st.st_mtime_ns >= item.mtime_ns
    return (
        previous.get("status") in DOCUMENT_FAILURES
        and previous.get("bytes") == item.bytes
        and previous.get("mtimeNs") == item.mtime_ns
    )


@dataclasses.dataclass
class Summary:
    records: list[dict[str, Any]]
    converted: int = 0  # outputs written by this run
    skipped: int = 0  # inputs left alone: their previous outcome still holds
    failed: int = 0  # inputs whose outcome, this run's or a previous one, is not "ok"

    @property
    def exit_status(self) -> int:
        return EXIT_SOME_FAILED if self.failed else EXIT_OK


def _record(item: Input, fields: dict[str, Any]) -> dict[str, Any]:
    r = {
        "path": item.path,
        "output": item.output if fields.get("status") == OK else None,
        "status": fields["status"],
        "message": fields.get("message"),
        "bytes": item.bytes,
        "seconds": fields.get("seconds", 0.0),
        "outputBytes": fields.get("outputBytes"),
        "unconvertible": fields.get("unconvertible", 0),
        "inconsistencies": fields.get("inconsistencies", 0),
        "mtimeNs": item.mtime_ns,
        "skipped": False,
    }
    return r


# How often the progress bar is redrawn; the scheduler's feed to it sleeps
# as long between updates.
PROGRESS_INTERVAL = "100ms"


class _ProgressBar:
    """Dask's text progress bar over a run's tasks, in a thread of its own
    while the results are collected.

    The bar finds its tasks on the scheduler when it starts; one the
    scheduler has forgotten by then (its future released) would keep it
    waiting for ever, so results are released through release(), which
    holds them until the bar has found its tasks. The bar stops at a task
    that failed and starts again over the tasks still pending. Its
    scheduler is named: left alone, the bar asks the newest client in the
    process, which need not be the run's."""

    def __init__(self, futures: list[Any], scheduler: str) -> None:
        from distributed.diagnostics.progressbar import TextProgressBar

        self._lock = threading.Lock()
        self._found = False  # the bar running now has found its tasks
        self._held: list[Any] = []
        owner = self

        class Bar(TextProgressBar):  # type: ignore[misc]
            def _draw_bar(self, **kwargs: Any) -> None:
                owner._tasks_found()
                super()._draw_bar(**kwargs)

        def show() -> None:
            pending = futures
            try:
                while pending:
                    Bar(pending, scheduler=scheduler, interval=PROGRESS_INTERVAL, complete=True)
                    with self._lock:
                        self._found = False
                        pending = [f for f in pending if f.status == "pending"]
            except Exception as e:  # the run goes on without it
                print(f"ich6.batch: the progress bar stopped: {e}", file=sys.stderr)
            finally:
                self._tasks_found()

        self._thread = threading.Thread(target=show, name="ich6-progress", daemon=True)
        self._thread.start()

    def _tasks_found(self) -> None:
        with self._lock:
            self._found = True

    def release(self, future: Any) -> None:
        with self._lock:
            self._held.append(future)
            if not self._found:
                return
        self._release_held()

    def close(self, timeout: float) -> None:
        # It ends once the scheduler has seen the last task finish; the
        # scheduler must not close under it.
        self._thread.join(timeout=timeout)
        self._release_held()

    def _release_held(self) -> None:
        with self._lock:
            held, self._held = self._held, []
        for f in held:
            f.release()


def _feeds_open(dask_scheduler: Any) -> int:
    # Runs on the scheduler: the connections still serving a progress feed.
    return sum(1 for op in list(getattr(dask_scheduler, "_comms", {}).values()) if op == "feed")


def _await_feeds_ended(client: Any, limit: float = 10.0) -> None:
    """A scheduler's feed to a progress bar outlives the bar: it notices the
    bar is gone only when it next wakes to write. A scheduler closed before
    then cancels it and logs the cancellation as an error with a traceback,
    at the end of a run that went well; so a cluster of our own is closed
    only once its feeds have ended (or after limit seconds)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            if client.run_on_scheduler(_feeds_open) == 0:
                return
        except Exception:  # a scheduler that cannot be asked is closed as it is
            return
        time.sleep(0.05)


def local_cluster(workers: int | None = None, **kwargs: Any) -> Any:
    """The cluster a run makes on this machine when given no scheduler:
    worker processes (one per processor by default) of one thread each, so
    that a document that brings its process down takes as few others with
    it as can be."""
    from distributed import LocalCluster

    return LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        # Its status pages on a free port of this machine alone: two runs
        # at once must not fight over the usual one.
        dashboard_address="127.0.0.1:0",
        **kwargs,
    )


class ClusterError(Exception):
    """The cluster could not be started or reached."""


def _open_client(scheduler: str | None, workers: int | None) -> tuple[Any, Any]:
    from distributed import Client

    try:
        if scheduler is not None:
            return Client(scheduler, timeout="20s"), None
        cluster = local_cluster(workers)
        return Client(cluster), cluster
    except (OSError, TimeoutError) as e:
        where = f"the scheduler at {scheduler}" if scheduler else "a local cluster"
        raise ClusterError(f"cannot use {where}: {e}") from e


def run(
    src: str,
    dst: str,
    fmt: str = "text",
    *,
    scheduler: str | None = None,
    workers: int | None = None,
    force: bool = False,
    show_progress: bool = False,
    client: Any = None,
) -> Summary:
    """Convert every input under src into dst and write the manifest.

    client, when given, is a connected distributed.Client used instead of
    scheduler/workers. Raises ValueError for a bad src.
    """
    if fmt not in FORMATS:
        raise ValueError(f"unknown format {fmt!r}")
    if not os.path.isdir(src):
        raise ValueError(f"{src}: not a folder")
    dst = os.path.abspath(dst)
    os.makedirs(dst, exist_ok=True)
    manifest_path = os.path.join(dst, MANIFEST_NAME)
    previous = _load_manifest(manifest_path)
    # A run that was stopped left the log of what it had done by then, newer
    # than the manifest: its work counts.
    stopped = sorted(glob.glob(os.path.join(glob.escape(dst), f".{MANIFEST_NAME}.*.partial")), key=os.path.getmtime)
    for log_path in stopped:
        previous.update(_load_manifest(log_path))

    items = scan(src, dst, fmt)
    summary = Summary(records=[])
    by_path: dict[str, dict[str, Any]] = {}
    todo: list[Input] = []
    for item in items:
        old = previous.get(item.path)
        if not force and _still_valid(item, old, dst):
            assert old is not None
            by_path[item.path] = dict(old, skipped=True)
            summary.skipped += 1
        else:
            todo.append(item)

    run_id = uuid.uuid4().hex[:12]
    partial = os.path.join(dst, f".{MANIFEST_NAME}.{run_id}.partial")
    with open(partial, "w", encoding="utf-8") as log:
        for r in by_path.values():
            log.write(json.dumps(r, ensure_ascii=False) + "\n")
        log.flush()
        if todo:
            _convert_all(todo, dst, fmt, run_id, scheduler, workers, client, show_progress, by_path, log)
    # The manifest in input order, replacing the previous one at once.
    summary.records = [by_path[item.path] for item in items]
    with open(partial, "w", encoding="utf-8") as f:
        for r in summary.records:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")
    os.replace(partial, manifest_path)
    summary.failed = sum(1 for r in summary.records if r["status"] != OK)
    summary.converted = sum(1 for r in summary.records if r["status"] == OK and not r["skipped"])
    _remove_partials(dst, [run_id] + [os.path.basename(p).split(".")[-2] for p in stopped])
    return summary


def _convert_all(
    todo: list[Input],
    dst: str,
    fmt: str,
    run_id: str,
    scheduler: str | None,
    workers: int | None,
    client: Any,
    show_progress: bool,
    by_path: dict[str, dict[str, Any]],
    log: Any,
) -> None:
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    def submit(items: list[Input], prefix: str) -> dict[Any, Input]:
        futures = client.map(
            convert_document,
            [item.source for item in items],
            [os.path.join(dst, item.output) for item in items],
            [fmt] * len(items),
            [run_id] * len(items),
            key=[f"{prefix}-{run_id}-{i}" for i in range(len(items))],
            pure=False,
        )
        return dict(zip(futures, items))

    def finish(future: Any, item: Input, fields: dict[str, Any]) -> None:
        record = _record(item, fields)
        by_path[item.path] = record
        log.write(json.dumps(record, ensure_ascii=False) + "\n")
        log.flush()
        release(future)

    def release(future: Any) -> None:
        if bar is not None:
            bar.release(future)
        else:
            future.release()

    bar: _ProgressBar | None = None
    own_client = client is None
    cluster = None
    if own_client:
        client, cluster = _open_client(scheduler, workers)
    try:
        pending = submit(todo, "ich6-convert")
        if show_progress:
            bar = _ProgressBar(list(pending), client.scheduler.address)
        # A worker that dies takes every task it holds down with it, and
        # Dask counts the death against each; a task given up so may only
        # have stood beside the document that crashed.
        suspects: list[Input] = []
        for future in as_completed(list(pending)):
            item = pending.pop(future)
            try:
                finish(future, item, future.result())
            except KilledWorker:
                suspects.append(item)
                release(future)
            except Exception as e:  # a fault in the task itself
                finish(future, item, {"status": "internal", "message": f"{type(e).__name__}: {e}"})
        if bar is not None:
            bar.close(timeout=10)
        # So each suspect runs again alone: a worker that ends now ends over
        # it and nothing else.
        for item in suspects:
            ((future, _),) = submit([item], f"ich6-alone-{len(by_path)}").items()
            try:
                finish(future, item, future.result())
            except KilledWorker:
                finish(future, item, {
                    "status": "crashed",
                    "message": "the worker converting it ended abruptly, every time it was tried",
                })
            except Exception as e:
                finish(future, item, {"status": "internal", "message": f"{type(e).__name__}: {e}"})
    finally:
        if own_client:
            if show_progress and cluster is not None:
                _await_feeds_ended(client)
            client.close()
            if cluster is not None:
                cluster.close()


def _remove_partials(dst: str, run_ids: list[str]) -> None:
    # Temporary outputs of workers that ended between writing and renaming,
    # and the logs of stopped runs.
    markers = tuple(f".{run_id}.partial" for run_id in run_ids)
    for root, _, files in os.walk(dst):
        for name in files:
            if name.endswith(markers):
                try:
                    os.unlink(os.path.join(root, name))
                except OSError:
                    pass


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m ich6.batch",
        description=(
            "Converts every Ichitaro 5/6 document under SRC (found by its content, or by a "
            "document name such as .jtd or .jbw) into DST at the same relative path, the "
            "extension replaced by .txt or .html, one task per document on a Dask cluster: a "
            "local one by default, an existing one with --scheduler. Workers read the documents "
            "and write the outputs at the paths this command sees, so on several machines SRC "
            "and DST must be on a filesystem they all share, at the same path. Outputs appear "
            "whole or not at all. DST/ich6-manifest.jsonl gets one JSON line per input: path, "
            "output, status, message, bytes, seconds. A second run skips inputs whose outputs "
            "are complete and newer than them, and those that failed for a reason in the "
            "document itself and have not changed since."
        ),
        epilog=(
            "statuses: ok; not-document, old-version (a version 4 document), damaged, rejected "
            "(by the filter), crashed (its worker ended abruptly each time it was tried), io-error, "
            "no-memory, no-filter, internal (ich6's failures); write-failed (DST could not be written). "
            "exit status: 0 every input converted (or already "
            "converted), 8 at least one input failed (see the manifest), 2 SRC is not a folder, "
            "3 DST or its manifest could not be written, 1 the cluster could not be started or "
            "reached, 4 usage error."
        ),
    )
    p.add_argument("src", metavar="SRC", help="the folder to convert, searched recursively")
    p.add_argument("dst", metavar="DST", help="the folder that receives the outputs (created if missing)")
    p.add_argument("--format", choices=sorted(FORMATS), default="text", help="output format (default: text)")
    p.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="an existing scheduler, e.g. tcp://host:8786 (default: a local cluster on this machine)",
    )
    p.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes of the local cluster (default: one per processor)",
    )
    p.add_argument("--force", action="store_true", help="convert every input again, whatever the manifest says")
    return p


def main(argv: Iterable[str] | None = None) -> int:
    parser = _parser()
    try:
        args = parser.parse_args(None if argv is None else list(argv))
    except SystemExit as e:
        return EXIT_OK if e.code == 0 else EXIT_USAGE
    if args.workers is not None and args.workers < 1:
        parser.print_usage(sys.stderr)
        print("ich6.batch: --workers needs a number of at least 1", file=sys.stderr)
        return EXIT_USAGE
    if args.workers is not None and args.scheduler is not None:
        parser.print_usage(sys.stderr)
        print("ich6.batch: --workers is for the local cluster; an existing one has its own workers", file=sys.stderr)
        return EXIT_USAGE
    if not os.path.isdir(args.src):
        print(f"ich6.batch: {args.src}: not a folder", file=sys.stderr)
        return EXIT_BAD_INPUT
    try:
        summary = run(
            args.src,
            args.dst,
            args.format,
            scheduler=args.scheduler,
            workers=args.workers,
            force=args.force,
            show_progress=sys.stdout.isatty(),
        )
    except ClusterError as e:
        print(f"ich6.batch: {e}", file=sys.stderr)
        return EXIT_INTERNAL
    except OSError as e:  # DST or the manifest in it
        print(f"ich6.batch: {e.filename or args.dst}: {e.strerror or e}", file=sys.stderr)
        return EXIT_OUTPUT
    print(
        f"ich6.batch: {len(summary.records)} input{'' if len(summary.records) == 1 else 's'}: "
        f"{summary.converted} converted, "
        f"{summary.skipped} unchanged since the last run, {summary.failed} failed; "
        f"manifest {os.path.join(args.dst, MANIFEST_NAME)}",
        file=sys.stderr,
    )
    return summary.exit_status


if __name__ == "__main__":
    sys.exit(main())
