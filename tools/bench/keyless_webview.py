#!/usr/bin/env python3
"""Benchmark of what a message without the key costs the program, in the real
web view (a benchmark build; run through tools/bench/keyless_webview.sh): a
page without grants sends a text with a wrong key of 1, 32 and 128 MiB, and
calls again at once. For each it shows the program's peak memory growth and
the time from the post to the answer of the next call.

On the message channel (window.ipc.postMessage), texts of two kinds: white
space after a small form, which the program reads past, is what the web
view's own hand-over of the text costs; the others put the size where the
program looks (an array of empty objects in a member it does not read, one
long command, key, header name or value, or member name), and each should
cost no more than that hand-over, at most twice the text.

On the custom protocol, one header of the size: to the bridge, to a bare
scheme that only asks WebKit for the request's headers as the bridge must,
and to one that does not ask. The last is what WebKit alone holds of the
request, the second what asking it for the headers adds; beyond those the
bridge should add nothing.

    keyless_webview.py --program PATH --port N --cert PEM --key PEM [--rounds 3] [--kinds a,b]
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
# The shapes of the message channel: the hand-over of the text, then those
# where the program looks.
PADDED = ("padded", "white space after a small form: the hand-over of the text")
LOOKED_AT = (("wide", "an array of empty objects"),
             ("cmd", "one long command"),
             ("key", "one long key that begins with an escape"),
             ("header-name", "one long header name"),
             ("header-value", "one long header value"),
             ("member-name", "one long member name that begins with an escape"))
# The shapes of the custom protocol: one long header.
HEADER = (("echo-header", "to a scheme that does not ask for the headers: WebKit alone"),
          ("asked-header", "to a scheme that asks WebKit for the headers"),
          ("scheme-header", "to the bridge"))
KINDS = (PADDED,) + LOOKED_AT + HEADER


def main():
    parser = program_arguments(argparse.ArgumentParser())
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kinds", default=",".join(kind for kind, _ in KINDS))
    args = parser.parse_args()
    chosen = args.kinds.split(",")
    kinds = [(kind, what) for kind, what in KINDS if kind in chosen]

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
        for kind, _ in kinds:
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

    def median(kind, mib, field):
        return statistics.median(r[field] for r in results[(kind, mib)])

    def ratio(kind, mib):
        return median(kind, mib, 0) / results[(kind, mib)][0][2]

    print("texts without the key from a page without grants: the program's peak memory "
          f"growth and the time from the send to the answer of the next call (median of "
          f"{args.rounds}):")
    for kind, what in kinds:
        print(f"  {kind} ({what}):")
        for mib in SIZES:
            size = results[(kind, mib)][0][2]
            seconds = median(kind, mib, 1)
            print(f"    {size:6.1f} MiB: growth {median(kind, mib, 0):6.0f} MiB "
                  f"({ratio(kind, mib):4.2f} x the text), next answer after {seconds:6.2f} s "
                  f"({seconds / size * 1000:5.1f} ms per MiB)")
    big = SIZES[1:]
    shown = dict(kinds)
    if "padded" in shown:
        print(f"  the hand-over of a message alone: {max(ratio('padded', m) for m in big):.2f} x "
              "the text from 32 MiB on (the web view's share)")
    for kind, _ in LOOKED_AT:
        if kind in shown:
            most = max(ratio(kind, m) for m in big)
            print(f"  {kind}: growth at most {most:.2f} x the text from 32 MiB on (goal 2) "
                  f"{'met' if most <= 2 else 'MISSED'}")
    if "wide" in shown:
        per_mib = {m: median("wide", m, 1) / results[("wide", m)][0][2] for m in SIZES}
        print(f"  wide: time per MiB at 128 MiB / at 32 MiB: {per_mib[128] / per_mib[32]:.2f} "
              "(linear in the size: about 1)")
    if all(kind in shown for kind, _ in HEADER):
        for m in big:
            alone, asked, bridge = (ratio(kind, m) for kind, _ in HEADER)
            print(f"  a header of {m} MiB: WebKit alone {alone:.2f} x, asking it for the headers "
                  f"{asked - alone:+.2f} x, the bridge's own work {bridge - asked:+.2f} x "
                  f"(goal: nothing beyond WebKit's, within the measure's 0.05) "
                  f"{'met' if bridge - asked <= 0.05 else 'MISSED'}")


if __name__ == "__main__":
    main()
