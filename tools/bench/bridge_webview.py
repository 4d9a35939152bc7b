#!/usr/bin/env python3
"""Benchmark of the page bridge in the real web view, against a bare custom
scheme in the same run (a benchmark build: -DKIV_BENCH_SCHEME=ON), and of the
start: exec to the start page's load event. Run through tools/bench/bridge_webview.sh.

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
    print(f"kiv_pdf_read of {mib:.0f} MiB in 32 MiB pieces, two rounds, roads in turns:")
    for road in ("echo", "bridge"):
        rates = [mib / (ms / 1000) for ms in result[road]]
        print(f"  {road:6s} " + ", ".join(f"{ms / 1000:.2f} s ({r:.0f} MiB/s)"
                                          for ms, r in zip(result[road], rates)))
    ratio = sum(result["echo"]) / sum(result["bridge"])
    print(f"  bridge throughput / bare scheme throughput (pieces taken in turns): {ratio:.2f}")
    print(f"kiv_pdf_count latency: median {result['countMedianMs']:.2f} ms, "
          f"90th percentile {result['countP90Ms']:.2f} ms (300 calls)")
    print(f"exec to the start page's load event: median {statistics.median(starts):.2f} s "
          f"over {len(starts)} launches (" + ", ".join(f"{t:.2f}" for t in starts) + "); "
          f"with a 1 GiB PDF argument {loaded['at'] / 1000 - began:.2f} s")


if __name__ == "__main__":
    main()
