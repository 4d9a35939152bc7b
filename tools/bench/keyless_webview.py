#!/usr/bin/env python3
"""Benchmark of what a message without the key costs the program, in the real
web view (a benchmark build; run through tools/bench/keyless_webview.sh): a
page without grants posts, through window.ipc.postMessage, a text with a
wrong key of 1, 32 and 128 MiB, and calls again at once. For each it shows
the program's peak memory growth and the time from the post to the answer of
the next call. Two kinds of text: a long array of empty objects in a member
the program does not read (what the program reads), and white space after a
small form (what the web view's own hand-over of the text costs).

    keyless_webview.py --program PATH --port N --cert PEM --key PEM [--rounds 3]
"""
import argparse
import json
import os
import queue
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Session, memory_kib, program_arguments, reset_peak  # noqa: E402

MIB = 1024 * 1024
SIZES = (1, 32, 128)
KINDS = (("wide", "an array of empty objects"), ("padded", "white space after a small form"))


def main():
    parser = program_arguments(argparse.ArgumentParser())
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    s = Session(args.program, args.port, args.cert, args.key, "keyless-costs.html")
    results = {}
    try:
        proc = s.start()
        cases = queue.Queue()
        taken = []
        s.other.routes["/case"] = lambda h: h.reply(
            200, json.dumps(cases.get(timeout=300)).encode(), "application/json")

        def armed(h):
            reset_peak(proc.pid)
            taken.append(memory_kib(proc.pid, "VmHWM"))
            h.reply(200, b"{}", "application/json")
        s.other.routes["/armed"] = armed
        for kind, _ in KINDS:
            for mib in SIZES:
                for round_ in range(args.rounds):
                    name = f"{kind}-{mib}-{round_}"
                    cases.put({"name": name, "kind": kind, "size": mib * MIB})
                    out = s.reports.wait("cost-" + name, timeout=300)
                    if out["answer"].get("pending"):
                        raise SystemExit(f"{name}: the next call got no answer")
                    growth = (memory_kib(proc.pid, "VmHWM") - taken[-1]) / 1024
                    results.setdefault((kind, mib), []).append(
                        (growth, out["ms"] / 1000, out["bytes"] / MIB))
        cases.put({"name": ""})
        s.x11.request_close(s.x11.find("KIV PDF"))
        proc.communicate(timeout=15)
    finally:
        s.close()

    print("messages without the key from a page without grants: the program's peak memory "
          f"growth and the time from the post to the answer of the next call (median of "
          f"{args.rounds}):")
    for kind, what in KINDS:
        print(f"  {kind} ({what}):")
        for mib in SIZES:
            rounds = results[(kind, mib)]
            growth = statistics.median(r[0] for r in rounds)
            seconds = statistics.median(r[1] for r in rounds)
            size = rounds[0][2]
            print(f"    {size:6.1f} MiB: growth {growth:6.0f} MiB ({growth / size:4.2f} x the text), "
                  f"next answer after {seconds:6.2f} s ({seconds / size * 1000:5.1f} ms per MiB)")
    wide = {mib: results[("wide", mib)] for mib in SIZES}
    ratio = max(statistics.median(r[0] for r in wide[mib]) / wide[mib][0][2] for mib in SIZES[1:])
    per_mib = {mib: statistics.median(r[1] for r in wide[mib]) / wide[mib][0][2] for mib in SIZES}
    print(f"  wide: growth at most {ratio:.2f} x the text from 32 MiB on (goal 2) "
          f"{'met' if ratio <= 2 else 'MISSED'}")
    print(f"  wide: time per MiB at 128 MiB / at 32 MiB: {per_mib[128] / per_mib[32]:.2f} "
          "(linear in the size: about 1)")


if __name__ == "__main__":
    main()
