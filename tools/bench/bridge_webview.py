#!/usr/bin/env python3
"""Benchmark of the page bridge in the real web view, against a bare custom
scheme, the page's own fresh ArrayBuffer and the plain native file work in
the same run (a benchmark build: -DKIV_BENCH_SCHEME=ON), and of the start:
exec to the start page's load event. Run through tools/bench/bridge_webview.sh.

    bridge_webview.py --program PATH --port N --cert PEM --key PEM [--gib 1]
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Session, program_arguments  # noqa: E402


def main():
    parser = program_arguments(argparse.ArgumentParser())
    parser.add_argument("--gib", type=float, default=1.0)
    parser.add_argument("--starts", type=int, default=5)
    args = parser.parse_args()
    program = args.program

    # Exec to load event, each launch with fresh folders but one warm disk cache.
    starts = []
    for _ in range(args.starts):
        s = Session(program, args.port, args.cert, args.key, "bench.html")
        try:
            s.server.start_page = "start.html"
            began = time.time()
            proc = s.start()
            s.reports.wait("start")
            starts.append(s.reports.named("start")[0]["at"] / 1000 - began)
            s.x11.request_close(s.x11.find("KIV PDF"))
            proc.communicate(timeout=15)
        finally:
            s.close()

    s = Session(program, args.port, args.cert, args.key, "bench.html")
    try:
        size = int(args.gib * 1024 ** 3)
        pdf = os.path.join(s.tmp, "big.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4\n")
            # Real bytes, not a hole: the disk cache then holds what is read.
            block = os.urandom(1024 * 1024)
            while f.tell() + len(block) <= size:
                f.write(block)
            f.write(b"\0" * (size - f.tell()))
        began = time.time()
        proc = s.start(pdf)
        loaded = s.reports.wait("loaded", timeout=30)
        result = s.reports.wait("bench", timeout=600)
        s.x11.request_close(s.x11.find("KIV PDF"))
        proc.communicate(timeout=15)
    finally:
        s.close()
    if "error" in result:
        raise SystemExit(result["error"])

    mib = result["bytes"] / 1024 ** 2

    def rate(ms):
        return mib / (ms / 1000)

    def report(title, rounds, names):
        print(title)
        for name in names:
            print(f"  {name:7s} " + ", ".join(f"{r[name] / 1000:.2f} s ({rate(r[name]):.0f} MiB/s)"
                                             for r in rounds))
        return {name: sum(r[name] for r in rounds) for name in names}

    reads = report(f"reads of {mib:.0f} MiB in 32 MiB pieces, page side, four rounds, roads in turns "
                   "(plain: the native read alone; fresh: the page making and filling a new "
                   "ArrayBuffer):", result["reads"], ("bridge", "echo", "fresh", "plain"))
    writes = report(f"writes of {mib:.0f} MiB in 32 MiB pieces (plain: the native write alone, "
                    "flushed at the end as kiv_write does):", result["writes"], ("bridge", "plain"))
    goals = [
        ("reads: bridge / bare scheme", reads["echo"] / reads["bridge"], 5.0),
        ("reads: bridge / fresh ArrayBuffer", reads["fresh"] / reads["bridge"], 0.5),
        ("writes: bridge / plain native write", writes["plain"] / writes["bridge"], 0.8),
    ]
    for what, ratio, goal in goals:
        print(f"  {what}: {ratio:.2f} (goal {goal:g}) {'met' if ratio >= goal else 'MISSED'}")
    print(f"  the file read alone is {reads['plain'] / reads['bridge']:.0%} of a bridge read")
    print(f"kiv_pdf_count latency: {result['countMedianMs']:.3f} ms per call (median of 5 runs "
          f"of 100 calls in a row; best run {result['countBestMs']:.3f} ms)")
    print(f"exec to the start page's load event: median {statistics.median(starts):.2f} s "
          f"over {len(starts)} launches (" + ", ".join(f"{t:.2f}" for t in starts) + "); "
          f"with a 1 GiB PDF argument {loaded['at'] / 1000 - began:.2f} s")


if __name__ == "__main__":
    main()
