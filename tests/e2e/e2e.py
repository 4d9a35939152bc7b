#!/usr/bin/env python3
"""End-to-end scenarios for kiv-pdf. Usage:
    e2e.py --program PATH --port N --cert PEM --key PEM SCENARIO [--shots DIR]
Each scenario starts its own display, page servers and program runs, and ends
with the program closed and its exit status checked."""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import IDENTIFIER, Session  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENARIOS = {}


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


@scenario
def start(s, args):
    """The window opens on the start page with its title and size, the version
    global is set before the page's first script, and the opening screen shows
    once per launch; closing the window ends the program with status 0."""
    proc = s.start()
    first = s.reports.wait("start")
    if args.shots:
        time.sleep(0.8)  # the opening screen stays at least 1.8 s after start
        s.screenshot(os.path.join(args.shots, "start.png"))
    expect(first["href"] == f"https://localhost:{s.port}/pdf", first)
    expect(first["version"] == "1.2.2" and first["shell"] and first["invoke"] == "function", first)
    expect(first["splash"] is True and first["load"] == 1, first)
    window = s.x11.find("KIV PDF")
    expect(s.x11.size(window) == (1360, 860), s.x11.size(window))
    second = s.reports.wait("start", count=2)
    expect(second["load"] == 2 and second["splash"] is False, second)
    s.close_window(proc)


@scenario
def commands(s, args):
    """Every command once through the custom scheme, the folder picker of
    kiv_ai_add shown and cancelled, an unknown name refused by the grants."""
    pdf = os.path.join(s.tmp, "in", "a.pdf")
    write(pdf, b"%PDF-1.4 original\n")
    sample = os.path.join(SOURCE_DIR, "..", "shared", "ifc", "wall_door_columnt_rgb4x3.ifc")
    if os.path.exists(sample):
        with open(sample, "rb") as f:
            write(os.path.join(s.documents, "KIV", "model.ifc"), f.read())
    s.server.start_page = "commands.html"
    proc = s.start(pdf)
    s.reports.wait("picker-next", timeout=30)
    picker = s.x11.find("KIV PDF · ai")
    s.x11.request_close(picker)
    s.reports.wait("done", timeout=30)
    results = {r["cmd"]: r for r in s.reports.named("result")}
    if os.environ.get("KIV_E2E_VERBOSE"):
        for r in results.values():
            print(json.dumps(r)[:300])
    root = os.path.join(s.documents, "KIV")

    def ok(cmd, value=None):
        r = results[cmd]
        expect(r["ok"], r)
        if value is not None:
            expect(r["value"] == value, r)
        return r["value"]

    ok("kiv_folder", os.path.realpath(root))
    ok("kiv_write", 9)
    listing = ok("kiv_list")
    expect("note one.txt" in [e["name"] for e in listing], listing)
    expect(ok("kiv_read") == {"buffer": list(b"hello")}, results["kiv_read"])
    expect("kiv_show" in results, "kiv_show gave no reply")
    ok("kiv_delete")
    expect(not os.path.exists(os.path.join(root, "note one.txt")), "not deleted")
    ok("kiv_pdf_count", 1)
    expect(ok("kiv_pdf_read") == {"buffer": list(b"%PDF-1.4")}, results["kiv_pdf_read"])
    ok("kiv_pdf_write", 18)
    with open(pdf, "rb") as f:
        expect(f.read() == b"%PDF-1.7 rewritten", "the PDF was not rewritten")
    recent = ok("kiv_pdf_recent")
    expect(len(recent) == 1 and recent[0]["name"] == "a.pdf", recent)
    ok("kiv_pdf_reopen", 0)
    expect("kiv_ifc_split" in results, "kiv_ifc_split gave no reply")
    ready = ok("kiv_ai_ready")
    expect(ready.get("ready") is False, ready)
    expect(not results["kiv_ai"]["ok"], results["kiv_ai"])
    expect(results["kiv_nope"] == {"name": "result", "cmd": "kiv_nope", "ok": False,
                                   "value": "Command kiv_nope not allowed by ACL",
                                   "port": s.port}, results["kiv_nope"])
    expect("kiv_ai_add" in results, "the folder picker never answered")
    s.close_window(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--shots")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    s = Session(os.path.abspath(args.program), args.port, args.cert, args.key)
    started = time.monotonic()
    try:
        SCENARIOS[args.scenario](s, args)
    finally:
        s.close()
    print(f"{args.scenario}: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
