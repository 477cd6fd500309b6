"""Measures what docs/large-archives.md states about converting archives
with python3 -m ich6.batch, on this machine:

  - documents an hour one worker converts: ich6.to_text on the benchmark
    documents (bench/bench_documents.h) of several sizes, in one process;
  - the same through the batch runner end to end, one worker process,
    outputs written and the manifest kept;
  - what the scheduler costs per task: tasks that do nothing, through a
    local cluster set up as the batch runner sets it up;
  - memory per worker: the resident size of a worker process with the
    module loaded, and its peak after converting each size.

Usage (from the source tree, after building the default preset):
  PYTHONPATH=build/default/python /usr/bin/python3 bench/python_batch.py
      [--build build/default] [--sizes 20k,1m,10m] [--copies 40] [--memory-sizes 1m,10m,100m]
"""

from __future__ import annotations

import argparse
import logging
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import ich6
from ich6 import batch


def parse_size(s: str) -> int:
    mult = {"k": 1024, "m": 1024 * 1024}.get(s[-1].lower(), 1)
    return int(s.rstrip("kKmM")) * mult


def best_of(n: int, f) -> float:
    best = float("inf")
    for _ in range(n):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def noop(x: int) -> int:
    return x


def worker_memory() -> tuple[float, float]:
    """Resident and peak resident size of this worker process, in MB."""
    with open("/proc/self/statm") as f:
        resident = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return resident / 2**20, peak_kb / 1024


def convert_for_memory(path: str, output: str) -> tuple[float, float]:
    record = batch.convert_document(path, output, "text", "bench")
    assert record["status"] == batch.OK, record
    return worker_memory()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/default")
    p.add_argument("--sizes", default="20k,1m,10m")
    p.add_argument("--copies", type=int, default=40, help="documents of each size in the batch run")
    p.add_argument("--memory-sizes", default="1m,10m,100m", help="sizes whose conversion the memory figures follow")
    args = p.parse_args()
    maker = pathlib.Path(args.build) / "bin" / "ich6_bench_document"
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="ich6-python-bench-"))
    try:
        docs = {}
        for s in args.sizes.split(","):
            doc = tmp / f"bench-{s}.jtd"
            subprocess.run([maker, str(parse_size(s)), doc, tmp / f"bench-{s}.sjis"], check=True)
            docs[s] = doc

        print("one process, ich6.to_text (best of 5):")
        warnings.simplefilter("ignore", ich6.UnconvertibleCharactersWarning)  # the documents hold some
        for s, doc in docs.items():
            t = best_of(5, lambda: ich6.to_text(doc))
            print(f"  {s:>5}: {t * 1000:9.1f} ms  {3600 / t:12,.0f} documents/hour")

        from distributed import Client

        print(f"python3 -m ich6.batch, one worker, {args.copies} documents of each size:")
        with batch.local_cluster(1, silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            client.submit(noop, 0).result()
            for s, doc in docs.items():
                src = tmp / f"src-{s}"
                for i in range(args.copies):
                    (src / f"{i % 7}").mkdir(parents=True, exist_ok=True)
                    os.link(doc, src / f"{i % 7}" / f"doc-{i}.jtd")
                t = time.perf_counter()
                summary = batch.run(str(src), str(tmp / f"dst-{s}"), client=client)
                t = time.perf_counter() - t
                assert summary.converted == args.copies, summary
                print(f"  {s:>5}: {t / args.copies * 1000:9.1f} ms each  {3600 * args.copies / t:12,.0f} documents/hour")

            print("  memory of the worker process (resident, peak), MB, converting as a batch task does:")
            rss, peak = client.submit(worker_memory, pure=False).result()
            print(f"    idle, module loaded:   {rss:7.1f} {peak:7.1f}")
            for s in args.memory_sizes.split(","):
                doc = tmp / f"memory-{s}.jtd"
                subprocess.run([maker, str(parse_size(s)), doc, tmp / f"memory-{s}.sjis"], check=True)
                rss, peak = client.submit(convert_for_memory, str(doc), str(tmp / f"memory-{s}.txt"),
                                          pure=False).result()
                print(f"    after a {s:>5} document: {rss:7.1f} {peak:7.1f}")

        print("scheduler cost per task (tasks that do nothing, one thread per worker):")
        for workers in (1, 4, 8):
            with batch.local_cluster(workers, silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
                client.submit(noop, 0).result()
                n = 4000
                t = time.perf_counter()
                futures = client.map(noop, range(n), pure=False)
                client.gather(futures)
                t = time.perf_counter() - t
                print(f"  {workers} workers: {t / n * 1e6:7.0f} us per task ({n / t:,.0f} tasks/s)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"(on {os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
