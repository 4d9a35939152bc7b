#!/usr/bin/env python3
"""End-to-end scenarios for kiv-pdf. Usage:
    e2e.py --program PATH --port N --cert PEM --key PEM SCENARIO [--shots DIR]
Each scenario starts its own display, page servers and program runs, and ends
with the program closed and its exit status checked."""
import argparse
import base64
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import IDENTIFIER, Session, memory_kib, program_arguments, reset_peak  # noqa: E402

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
    global and the page object (neither replaceable nor removable, as the
    message channel) are set before the page's first script, and the opening
    screen shows once per launch; closing the window ends the program with
    status 0."""
    proc = s.start()
    first = s.reports.wait("start")
    if args.shots:
        time.sleep(0.8)  # the opening screen stays at least 1.8 s after start
        s.screenshot(os.path.join(args.shots, "start.png"))
    expect(first["href"] == f"https://localhost:{s.port}/pdf", first)
    expect(first["version"] == "1.2.2" and first["shell"] and first["invoke"] == "function", first)
    expect(first["marks"] == [[name, False, False] for name in ("__KIV_SHELL__", "__KIV_BRIDGE__",
                                                                 "ipc")], first)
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
    sample = os.path.join(SOURCE_DIR, "tests", "data", "ifc", "wall_door_columnt_rgb4x3.ifc")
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
    split = ok("kiv_ifc_split")
    expect(split["dir"] == "model.ifc.floors" and split["pieces"], split)
    for piece in split["pieces"]:
        expect(os.path.getsize(os.path.join(root, "model.ifc.floors", piece["file"]))
               == piece["bytes"], piece)
    ready = ok("kiv_ai_ready")
    expect(ready.get("ready") is False, ready)
    expect(not results["kiv_ai"]["ok"], results["kiv_ai"])
    expect(results["kiv_nope"] == {"name": "result", "cmd": "kiv_nope", "ok": False,
                                   "value": "Command kiv_nope not allowed by ACL",
                                   "port": s.port}, results["kiv_nope"])
    expect("kiv_ai_add" in results, "the folder picker never answered")
    s.close_window(proc)


@scenario
def fallback(s, args):
    """After one failed custom-protocol request (the page's own content
    policy forbids the scheme) the page sends every call by post-message,
    the native road included: JSON replies arrive as values, raw replies as
    arrays of numbers, raw bodies as JSON arrays ("raw body expected")."""
    pdf = os.path.join(s.tmp, "a.pdf")
    write(pdf, b"%PDF-1.4\n")
    s.server.start_page = "fallback.html"
    proc = s.start(pdf)
    out = s.reports.wait("fallback")
    expect(out["count"] == {"cmd": "kiv_pdf_count", "ok": True, "value": 1}, out)
    expect(out["read"]["value"] == list(b"%PDF"), out["read"])
    expect(out["opened"]["value"] == {"name": "a.pdf", "size": 9}, out["opened"])
    expect(out["write"] == {"cmd": "kiv_pdf_write", "ok": False, "value": "raw body expected"},
           out["write"])
    expect(out["refused"]["value"] == "Command kiv_nope not allowed by ACL", out["refused"])
    expect(out["failed"] == {"cmd": "kiv_read", "ok": False, "value": "bad path"}, out["failed"])
    expect(out["firstBlocked"] >= 1 and out["ipcAfter"] == 0, out)
    s.close_window(proc)


def report_while_alive(s, proc, name, timeout, count=1):
    """The `count`-th report named `name`; fails as soon as the program has
    ended."""
    deadline = time.monotonic() + timeout
    while True:
        expect(proc.poll() is None, f"the program ended with {proc.returncode}")
        try:
            return s.reports.wait(name, timeout=0.5, count=count)
        except AssertionError:
            if time.monotonic() > deadline:
                raise


# What a page's fetch of the custom protocol gets for a request that is
# dropped: a failed load, as if nothing answered there.
DROPPED = "failed TypeError: Load failed"


@scenario
def keys(s, args):
    """A request with a wrong invoke key gets no answer on either road (on the
    custom protocol its load fails, with no status, header or body), and the
    page object shows no key."""
    s.server.start_page = "keys.html"
    proc = s.start()
    out = s.reports.wait("keys")
    expect(out["scheme"] == DROPPED, out)
    expect(out["message"] == "silent", out)
    expect(out["right"]["value"] == 0, out)
    expect(out["keyVisible"] is False, out)
    s.close_window(proc)


@scenario
def deep(s, args):
    """JSON nested 200,000 deep, with a wrong key on the message channel (both
    forms) and the custom protocol, and with the right key: the program
    stays up, answers none of the keyless calls, refuses the keyed body with
    a text and answers the next call."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "deep.html"
    proc = s.start()
    out = report_while_alive(s, proc, "deep", 30)
    expect(out["wrongScheme"] == DROPPED, out)
    expect(out["rightScheme"] == "500 JSON nested deeper than 512 levels", out)
    expect(out["called"] == [], out)
    expect(out["after"] == {"cmd": "kiv_pdf_count", "ok": True, "value": 0}, out)
    s.close_window(proc)


@scenario
def bodies(s, args):
    """A frame of another origin without the key posts a body made of a Blob,
    then a body of 512 MiB: the program stays up, reads neither, gives back
    what WebKit handed it once the loads have failed, and answers the next
    call."""
    s.server.start_page = "bodies.html"
    proc = s.start()
    out = report_while_alive(s, proc, "bodies", 90)
    after = report_while_alive(s, proc, "bodies-after", 10)
    time.sleep(0.5)
    peak, kept = memory_kib(proc.pid, "VmHWM") // 1024, memory_kib(proc.pid, "VmRSS") // 1024
    print(f"bodies: peak {peak} MiB, after {kept} MiB, loads {out}")
    expect(out["blob"]["outcome"] == DROPPED and out["large"]["outcome"] == DROPPED, out)
    expect(after["after"] == {"cmd": "kiv_pdf_count", "ok": True, "value": 0}, after)
    # WebKit holds the body twice while it hands it over; reading it would
    # take a third copy and more.
    expect(peak < 1536, f"peak {peak} MiB")
    expect(kept < 384, f"{kept} MiB kept")
    s.close_window(proc)


@scenario
def bridge_bodies(s, args):
    """A granted page hands invoke a Blob, a File, a FormData holding a file,
    URLSearchParams, a ReadableStream, and a Blob that it passes off as an
    ArrayBuffer; and it hands the bridge's sending function messages whose
    payload, read through a getter or a Proxy, is first a plain object, then
    bytes, then a Blob, a File, a FormData holding a Blob or URLSearchParams.
    The bridge sends none of them as a body the program cannot read: each
    call is answered as the plain object's, nothing is written, and the
    program keeps running."""
    s.server.start_page = "bridge-bodies.html"
    proc = s.start()
    out = report_while_alive(s, proc, "bridge-bodies", 30)
    kinds = ["blob", "file", "form", "params", "stream", "disguised"] + [
        f"{shape}-{later}" for shape in ("getter", "proxy")
        for later in ("blob", "file", "form", "params")]
    for kind in kinds:
        expect(out[kind] == {"cmd": "kiv_write", "ok": False, "value": "raw body expected"},
               f"{kind}: {out}")
    expect(out["after"] == {"cmd": "kiv_pdf_count", "ok": True, "value": 0}, out)
    expect(not os.path.exists(os.path.join(s.documents, "KIV", "body.bin")), "a body was written")
    s.close_window(proc)


@scenario
def request_bodies(s, args):
    """A granted page posts every kind of body fetch takes to the custom
    protocol itself. Without the key none is read: a body made of a Blob is
    dropped (to the channel-data command, which needs no grant and reads the
    body of a call with the key), a type the bridge does not send is refused
    with its text. With the key each that WebKit can hand over is answered:
    with that text, or the JSON reader's for a body that is no JSON. A
    stream WebKit refuses in the page. The program keeps running."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "request-bodies.html"
    proc = s.start()
    out = report_while_alive(s, proc, "request-bodies", 60)
    refused_stream = "failed NotSupportedError: ReadableStream uploading is not supported"
    form = r"500 null content type multipart/form-data; boundary=\S+ is not implemented"
    params = ("500 null content type application/x-www-form-urlencoded;charset=UTF-8"
              " is not implemented")
    # A type the bridge does not send is refused with its text before the
    # key is looked at, and the body is not read either.
    wrong = {"blob": DROPPED, "file": DROPPED, "form-file": form, "form": form, "params": params,
             "stream": refused_stream, "bytes": DROPPED, "empty": DROPPED}
    expect(out["wrongKey"].keys() == wrong.keys(), out)
    for kind, outcome in out["wrongKey"].items():
        expect(re.fullmatch(wrong[kind], outcome) if kind.startswith("form") else
               outcome == wrong[kind], f"{kind}: {out}")
    key = out["key"]
    expect(re.fullmatch(form, key["form"]), key)
    expect(key["formAsJson"].startswith("500 null parse error at line 1, column "), key)
    expect(key["params"] == params, key)
    expect(key["stream"] == refused_stream, key)
    expect(key["bytes"] == "200 ok 2", key)
    expect(key["empty"] == "200 ok 0", key)
    with open(os.path.join(s.documents, "KIV", "posted.bin"), "rb") as f:
        expect(f.read() == b"hi", "the bytes did not arrive")
    s.close_window(proc)


MIB = 1024 * 1024
REFUSED_COUNT = {"cmd": "kiv_pdf_count", "ok": False,
                 "value": "Command kiv_pdf_count not allowed by ACL"}

# Messages from a page without grants, without the key but for the bridge's
# own call of the one command that needs no grant: what the page builds
# (keyless-costs.html), its size (bytes, or headers), the most the program's
# peak memory may grow while it reads the message (MiB), and the console
# errors the page gets. Reading the text costs little beyond holding it;
# building its value would cost about 30 bytes a byte, and comparing every
# header name with every other one minutes.
KEYLESS_COSTS = [
    ("wide", "wide", 32 * MIB, 4 * 32 + 64, []),
    ("many headers", "headers", 40000, 64, []),
    ("over the bound", "padded", 256 * MIB + 1, 64, ["message larger than 256 MiB"]),
    ("channel data", "channel", 32 * MIB, 4 * 32 + 64, []),
]


@scenario
def keyless_costs(s, args):
    """A page without grants posts messages with a wrong key: a wide one, one
    with 40,000 headers, one over the bound; and it calls the command that
    needs no grant with a wide payload. Each is dropped or refused (the one
    over the bound by a console error, without reaching the program), the
    program's memory grows by little more than the text, and the page's next
    call is answered within seconds."""
    s.server.start_page = "keyless-costs.html"
    proc = s.start()
    cases = queue.Queue()
    taken = []
    s.other.routes["/case"] = lambda h: h.reply(200, json.dumps(cases.get(timeout=100)).encode(),
                                                "application/json")

    def armed(h):
        reset_peak(proc.pid)
        taken.append(memory_kib(proc.pid, "VmHWM"))
        h.reply(200, b"{}", "application/json")
    s.other.routes["/armed"] = armed
    for name, kind, size, limit, errors in KEYLESS_COSTS:
        cases.put({"name": name, "kind": kind, "size": size})
        out = report_while_alive(s, proc, "cost-" + name, 100)
        growth = (memory_kib(proc.pid, "VmHWM") - taken[-1]) / 1024
        print(f"keyless {name}: {out['bytes'] / MIB:.1f} MiB of text, peak growth {growth:.0f} MiB, "
              f"next call answered after {out['ms'] / 1000:.2f} s")
        expect(out["answer"] == REFUSED_COUNT, (name, out["answer"]))
        expect(out["errors"] == errors, (name, out["errors"]))
        expect(growth <= limit, f"{name}: the program grew by {growth:.0f} MiB")
    cases.put({"name": ""})
    s.close_window(proc)


def start_with_cases(s, page):
    """Starts the program with the known key on the granted `page`, which
    takes its cases one by one from /case: answers the program and the queue
    the cases go into."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    cases = queue.Queue()
    s.server.routes["/case"] = lambda h: h.reply(200, json.dumps(cases.get(timeout=100)).encode(),
                                                 "application/json")
    s.server.start_page = page
    return s.start(), cases


# Each bound of the roads at the bound and one byte past it, from a granted
# page with the key: the road, the size, what the page gets, and whether the
# web process refuses it, so that the program's memory stays as it was. A raw
# body of 64 MiB reaches kiv_write, which takes pieces of at most 32 MiB. The
# bridge's own form text on the native road only goes past its bound.
EXACT_BOUNDS = [
    ("scheme", 64 * MIB, '200 error "piece too big"', False),
    ("scheme", 64 * MIB + 1, "500 null request body larger than 64 MiB", False),
    ("native", 64 * MIB, "failed piece too big", False),
    ("native", 64 * MIB + 1, "failed request body larger than 64 MiB", True),
    ("message", 256 * MIB, "silent", False),
    ("message", 256 * MIB + 1, "console message larger than 256 MiB", True),
    ("form", 256 * MIB, "failed message larger than 256 MiB", True),
]


@scenario
def exact_bounds(s, args):
    """A body of exactly 64 MiB goes whole to the command on the custom
    protocol and the native road, a message text of exactly 256 MiB reaches
    the program; one byte more is refused on each road with its text, as is
    a longer form text on the native road, in the web process where it can."""
    proc, cases = start_with_cases(s, "exact-bounds.html")
    for road, size, outcome, in_web_process in EXACT_BOUNDS:
        reset_peak(proc.pid)
        taken = memory_kib(proc.pid, "VmHWM")
        cases.put({"road": road, "bytes": size})
        out = report_while_alive(s, proc, f"bound-{road}-{size}", 60)
        growth = (memory_kib(proc.pid, "VmHWM") - taken) / 1024
        expect(out["outcome"] == outcome, (road, size, out["outcome"]))
        if in_web_process:
            expect(growth <= 64, f"{road} {size}: the program grew by {growth:.0f} MiB")
    cases.put({})
    expect(not os.path.exists(os.path.join(s.documents, "KIV", "bound.bin")), "bound.bin written")
    s.close_window(proc)


# Texts with the key on the message channel, with a NUL in or after the
# form: what the page gets for each. The NUL is one byte of the text like any
# other, so the text is no form, and the bound counts every byte.
def nul_outcome(form_length):
    value = "parse error at line 1, column {}: syntax error while parsing {} - {}"
    return {
        "plain": "answered 0",
        "after": "console " + value.format(form_length + 2, "value", "expected end of input"),
        "inside": "console " + value.format(22, "string", "control characters must be escaped"),
        "beyond": "console message larger than 256 MiB",
    }


@scenario
def message_nul(s, args):
    """A granted page with the key posts on the message channel a whole form
    followed by a NUL and more, one with a NUL inside its command, and one
    followed by a NUL and 300 MiB: the first two are no form, the last is
    beyond the bound; only the form alone is answered."""
    proc, cases = start_with_cases(s, "message-nul.html")
    got, expected = {}, {}
    for text in ("plain", "after", "inside", "beyond"):
        cases.put({"text": text})
        out = report_while_alive(s, proc, "nul-" + text, 60)
        got[text], expected[text] = out["outcome"], nul_outcome(out["formLength"])[text]
    cases.put({})
    expect(got == expected, {text: got[text] for text in got if got[text] != expected[text]})
    s.close_window(proc)


def web_processes(pid):
    """The web processes the program started."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except (OSError, IndexError):
            continue
        if fields[1] == str(pid) and name.startswith("WebKitWebProc"):
            found.append(int(entry))
    return found


def process_maps(pids):
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/maps") as f:
                lines += f.read().splitlines()
        except OSError:
            pass
    return lines


# The key the end-to-end build takes for a launch when a scenario names one.
KNOWN_KEY = "e2eKnownKey012345678"
# A user agent without anything of the program's, as WebKit gives the main
# window.
MAIN_USER_AGENT = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                   "Version/18.0 Safari/605.1.15")


@scenario
def frames(s, args):
    """A frame of another origin inside a granted page, given the launch's
    key, reaches no command on any road: the extension's functions are not in
    it, the message handler is gone, the parent's channel is out of reach and
    the custom scheme answers with the ACL text. Its target file stays."""
    victim = os.path.join(s.documents, "KIV", "victim.txt")
    write(victim, b"keep me")
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "frames.html"
    proc = s.start()
    top = s.reports.wait("top")
    expect(top["ok"] is True, top)
    frame = s.reports.wait("frame")
    time.sleep(1.0)  # any late message would have arrived by now
    expect(os.path.exists(victim), f"a frame deleted the file: {frame}")
    expect(frame["port"] == s.port + 1, frame)
    expect(frame["bridge"] == "undefined" and frame["ipc"] == "undefined"
           and frame["native"] == "undefined", frame)
    expect(all("threw" in t for t in frame["tried"]), frame)
    expect(frame["scheme"] == "error \"Command kiv_delete not allowed by ACL\"", frame)
    s.close_window(proc)


@scenario
def hostile(s, args):
    """A page that replaces fetch, XMLHttpRequest, JSON.stringify and Headers
    before calling invoke still gets its replies, and none of its
    replacements is ever handed the key."""
    pdf = os.path.join(s.tmp, "a.pdf")
    write(pdf, b"%PDF-1.4\n")
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    s.server.start_page = "hostile.html"
    proc = s.start(pdf)
    out = s.reports.wait("hostile")
    expect(out["count"]["value"] == 1, out)
    expect(out["read"]["value"] == {"buffer": list(b"%PDF")}, out)
    expect(out["write"]["value"] == 4, out)
    with open(os.path.join(s.documents, "KIV", "hostile.txt"), "rb") as f:
        expect(f.read() == b"kept", "the raw body did not arrive")
    leaked = [entry for entry in out["seen"] if KNOWN_KEY in entry or "invoke-key" in entry]
    expect(leaked == [], leaked)
    # The bytes went through the web process's memory files, which have no
    # name in any file system.
    expect(any("/memfd:kiv-region" in m for m in process_maps(web_processes(proc.pid))),
           "no web process maps a shared region")
    expect(not [n for n in os.listdir("/dev/shm") if "kiv" in n], os.listdir("/dev/shm"))
    s.close_window(proc)


@scenario
def hostile_table(s, args):
    """A granted page replaces every global and prototype member that the
    bridge or fetch could consult (the iterators of Headers, Array, Map and
    Object included) before it calls: on the custom protocol, the native road
    and then the message channel every call still works, and no replacement
    ever sees the key. A plain array goes as its text form."""
    pdf = os.path.join(s.tmp, "a.pdf")
    write(pdf, b"%PDF-1.4\n")
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "hostile-table.html"
    proc = s.start(pdf)
    refusal = {"cmd": "kiv_nope", "ok": False, "value": "Command kiv_nope not allowed by ACL"}
    direct = s.reports.wait("hostile-table")
    expect(direct["leaked"] == [], direct["leaked"])
    expect(direct["consulted"].get("HeadersIterator.next", 0) > 0, "the table replaced too little")
    expect(direct["count"]["value"] == 1 and direct["list"]["ok"], direct)
    expect(direct["read"]["value"] == {"buffer": list(b"%PDF")}, direct["read"])
    expect(direct["bytes"]["value"] == 4 and direct["plain"]["value"] == 5, direct)
    expect(direct["refused"] == refusal, direct["refused"])
    kiv = os.path.join(s.documents, "KIV")
    for name, data in (("bytes.txt", b"kept"), ("plain.txt", b"1,2,3")):
        with open(os.path.join(kiv, name), "rb") as f:
            expect(f.read() == data, name)
    channel = s.reports.wait("hostile-table", count=2)
    expect(channel["page"] == "/hostile-table-channel.html", channel)
    expect(channel["leaked"] == [], channel["leaked"])
    expect(channel["count"]["value"] == 1 and channel["list"]["ok"], channel)
    expect(channel["read"]["value"] == list(b"%PDF"), channel["read"])
    for raw in ("bytes", "plain"):
        expect(channel[raw]["value"] == "raw body expected", channel[raw])
    expect(channel["refused"] == refusal, channel["refused"])
    s.close_window(proc)


@scenario
def late_replies(s, args):
    """A granted page asks on the message channel and leaves for a page of
    another origin before the replies come: neither the reply by script nor
    the channel data reaches the new page, which also asks for channel data
    by numbers from 0."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "late-ask.html"
    proc = s.start()
    s.reports.wait("asked")
    s.reports.wait("catcher")
    # Both commands answer once their folder pickers are closed.
    def pickers():
        return [w for w, title in s.x11.titles().items() if title == "KIV PDF \u00b7 ai"]
    wait_for("the two folder pickers", lambda: len(pickers()) == 2, timeout=20)
    for picker in pickers():
        s.x11.request_close(picker)
    out = s.reports.wait("caught")
    expect(out["caught"] == [] and out["guessed"] == [], out)
    s.close_window(proc)


@scenario
def leaving(s, args):
    """A page without grants that has started to load a granted one, which
    answers slowly, still calls as itself: the ACL text, nothing written."""

    def slow(handler):
        time.sleep(3)
        handler.reply(200, b"<!doctype html><title>slow</title>", "text/html")

    s.server.routes["/slow"] = slow
    s.server.start_page = "navigate-other.html"
    proc = s.start()
    out = s.reports.wait("leaving")
    expect(out["port"] == s.port + 1, out)
    expect(out["ok"] is False and out["value"] == "Command kiv_write not allowed by ACL", out)
    expect(not os.path.exists(os.path.join(s.documents, "KIV", "leaving.txt")), "written")
    s.close_window(proc)


@scenario
def parallel(s, args):
    """Reads and writes of different sizes at the same time through shared
    memory: each arrives whole and byte-exact, none mixed with another. A body
    one byte over the limit is refused, and no region that large is made."""
    size = 34 * 1024 * 1024
    data = bytes(((n * 7) + (n >> 12)) & 255 for n in range(size))
    pdf = os.path.join(s.tmp, "big.pdf")
    write(pdf, data)
    s.server.start_page = "parallel.html"
    proc = s.start(pdf)
    out = s.reports.wait("parallel", timeout=60)
    expect("error" not in out, out)
    mib = 1024 * 1024
    expect(out["reads"] == [
        {"at": 0, "bytes": 32 * mib, "wrongAt": -1},
        {"at": 3 * mib + 5, "bytes": mib, "wrongAt": -1},
        {"at": 9 * mib, "bytes": 2 * mib + 3, "wrongAt": -1},
        {"at": 20 * mib, "bytes": 7, "wrongAt": -1},
        {"at": 33 * mib, "bytes": mib, "wrongAt": -1}], out["reads"])
    expect(out["writes"] == [mib, 2 * mib, 3 * mib], out["writes"])
    expect(out["huge"] == {"ok": False, "value": "request body larger than 64 MiB"}, out["huge"])
    regions = [m for m in process_maps([proc.pid] + web_processes(proc.pid)) if "memfd:kiv-region" in m]
    largest = max(int(end, 16) - int(start, 16)
                  for start, end in (m.split()[0].split("-") for m in regions))
    expect(largest <= 64 * mib, f"a region of {largest} bytes is mapped")
    expect(not os.path.exists(os.path.join(s.documents, "KIV", "huge.bin")), "huge.bin written")
    for k in (1, 2, 3):
        with open(os.path.join(s.documents, "KIV", f"part{k}.bin"), "rb") as f:
            expect(f.read() == bytes([k]) * (k * mib), f"part{k}.bin is not what was sent")
    s.close_window(proc)


@scenario
def navigation(s, args):
    """The top page's server redirect to plain HTTP is cancelled and handed to
    the system; a mail link the page clicks itself is cancelled and handed to
    no one; an HTTPS page of another origin loads, shows the opening screen
    once more, but gets no command (ACL text)."""
    s.server.routes["/to-plain-http"] = lambda h: h.reply(
        302, b"", "text/plain", {"Location": "http://kiv-e2e.invalid/plain-http"})
    s.server.start_page = "navigate.html"
    proc = s.start()
    for step in (0, 1):
        s.reports.wait("navigate-stayed", count=step + 1)
    acl = s.reports.wait("acl")
    # Another origin of the web host: its first page shows the opening screen too.
    expect(acl["port"] == s.port + 1 and acl["shell"] is True and acl["splash"] is True, acl)
    expect(acl["ok"] is False and acl["value"] == "Command kiv_pdf_count not allowed by ACL", acl)
    expect(s.handed_urls() == ["http://kiv-e2e.invalid/plain-http"], s.handed_urls())
    s.close_window(proc)


@scenario
def frame_navigation(s, args):
    """Frames hand nothing to the system, however deep or foreign they are and
    whether they are loaded with a mail or plain-HTTP address or send
    themselves there; neither does the top page's own navigation without a
    click. A link and a button the user clicks in the top page do."""
    s.server.start_page = "frame_navigation.html"
    proc = s.start()
    out = s.reports.wait("frames-stayed")
    expect(out["href"] == f"https://localhost:{s.port}/pdf" and out["evalBlocked"] is True, out)
    time.sleep(0.5)  # the recorder writes what it is handed on its own time
    expect(s.handed_urls() == [], s.handed_urls())
    s.x11.find("KIV PDF")
    s.x11.click(600, 400)
    s.reports.wait("link-clicked")
    time.sleep(0.3)
    s.x11.click(600, 400)
    wait_for("the clicked button's address",
             lambda: len(s.handed_urls()) >= 2, timeout=10)
    time.sleep(0.5)
    expect(s.handed_urls() == ["mailto:clicked-link@example.com",
                               "mailto:clicked-button@example.com"], s.handed_urls())
    s.close_window(proc)


def click_page(s, ready, count=1):
    """Clicks the main window's page as a user does, once the page reported
    `ready` (its opening screen gone) for the `count`-th time: pop-ups open
    only on a click."""
    s.reports.wait(ready, count=count)
    s.x11.find("KIV PDF")
    time.sleep(0.3)
    s.x11.click(600, 400)


@scenario
def popups(s, args):
    """A pop-up on an allowed host opens as a window of its own without the
    bridge; one elsewhere is refused and handed to the system. So it stays
    when the pop-up's user agent is the main window's own, as WebKit's
    quirks make it on some sign-in hosts: nothing tells a pop-up by it."""
    for number, agent in enumerate((None, MAIN_USER_AGENT), 1):
        if agent:
            s.env["KIV_E2E_POPUP_USER_AGENT"] = agent
        s.server.start_page = "popup.html"
        proc = s.start()
        click_page(s, "popup-ready", count=number)
        out = s.reports.wait("popup", count=number)
        expect(out["allowed"] is True and out["refused"] is True, out)
        child = s.reports.wait("popup-child", count=number)
        expect(child["shell"] is False and child["bridge"] == "undefined"
               and child["version"] == "undefined" and child["ipc"] == "undefined"
               and child["native"] == "undefined", child)
        expect(agent is None or child["agent"] == agent, child)
        direct = s.reports.wait("popup-direct", count=number)
        expect(direct["direct"] == "failed", direct)
        s.x11.find("KIV e2e pop-up child")
        expect(s.handed_urls() == ["https://not-allowed.example/"] * number, s.handed_urls())
        s.close_window(proc)


@scenario
def kept_functions(s, args):
    """A page without grants keeps its bridge functions in an about:blank
    pop-up and sends the main window to a granted page: calls through the
    kept functions, on the native road and on the message channel, act for
    no one, while the granted page's own calls work. The extension holds its
    page objects correctly meanwhile (no failed assertion in the log)."""
    kiv = os.path.join(s.documents, "KIV")
    write(os.path.join(kiv, "secret.txt"), b"top secret")
    write(os.path.join(kiv, "victim.txt"), b"keep me")
    s.server.start_page = "keeper-start.html"
    proc = s.start()
    click_page(s, "keeper-ready")
    granted = s.reports.wait("granted")
    expect(granted["ok"] and granted["value"] == 0 and granted["port"] == s.port, granted)
    out = s.reports.wait("keeper")
    for road in ("read", "write", "remove"):
        expect(not out[road].get("ok"), out)
    expect(not os.path.exists(os.path.join(kiv, "planted.txt")), "the pop-up wrote a file")
    expect(os.path.exists(os.path.join(kiv, "victim.txt")), "the pop-up deleted a file")
    s.x11.request_close(s.x11.find("KIV PDF"))
    _, err = proc.communicate(timeout=15)
    expect(proc.returncode == 0, proc.returncode)
    expect(b"JSC_IS_CONTEXT" not in err, err.decode(errors="replace"))


def serve_known_key(s):
    """Gives the pages of both origins the launch's key as /key.js, only so
    that they can look for it in what their own functions were handed."""
    for server in (s.server, s.other):
        server.routes["/key.js"] = lambda h: h.reply(
            200, f"window.knownKey = '{KNOWN_KEY}';".encode(), "text/javascript")


@scenario
def rewrite(s, args):
    """A page rewrites itself in its own window, where a start script run
    again would find its replacements: it calls document.open() after it
    replaced Object.create, or after it replaced every global the bridge
    could call, or document.write() after its load with a native road of its
    own. On the granted origin and on the other one, none of its functions
    is handed the key, the page object stays the first one, and the first
    functions keep working on the custom protocol and the native road (the
    other origin's calls are answered with the grants' refusal)."""
    pdf = os.path.join(s.tmp, "a.pdf")
    write(pdf, b"%PDF-1.4\n")
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "rewrite.html"
    proc = s.start(pdf)
    cases = [(attack, granted) for granted in (True, False)
             for attack in ("open-create", "write-native", "open-everything")]
    for number, (attack, granted) in enumerate(cases, 1):
        out = s.reports.wait("rewrite", timeout=30, count=number)
        what = f"{attack} on the {'granted' if granted else 'other'} origin: {out}"
        expect(out["attack"] == attack and out["granted"] == granted, what)
        expect(out["port"] == (s.port if granted else s.port + 1), what)
        expect(out["leaked"] == [], what)
        expect(out["samePageObject"] is True, what)
        for call, cmd, value in (("count", "kiv_pdf_count", 1), ("firstCount", "kiv_pdf_count", 1),
                                 ("read", "kiv_pdf_read", {"buffer": list(b"%PDF")})):
            expected = {"ok": True, "value": value} if granted else \
                {"ok": False, "value": f"Command {cmd} not allowed by ACL"}
            expect(out[call] == expected, f"{call}: {what}")
    s.close_window(proc)


@scenario
def popup_rewrite(s, args):
    """A page scripts a pop-up of its own origin (it hides anything of the
    program's in the pop-up's user agent and replaces Object.create there),
    then rewrites it: by document.open() in an about:blank pop-up, by
    document.open() in the empty window of a pop-up whose page has not come
    yet, or by letting that page come, which WebKit puts into the same
    window. The pop-up gets no bridge, no globals and no native functions,
    and the page sees no key."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    s.server.start_page = "popup-rewrite.html"
    proc = s.start()
    for number, case in enumerate(("blank-open", "empty-open", "empty-load"), 1):
        click_page(s, "popup-rewrite-ready", count=number)
        out = s.reports.wait("popup-rewrite", count=number)
        expect(out["case"] == case, out)
        expect(out["bridge"] == "undefined" and out["shell"] is False and out["ipc"] == "undefined"
               and out["native"] == "undefined", out)
        expect(out["leaked"] == [], out)
    s.close_window(proc)


def page_bytes(page):
    with open(os.path.join(SOURCE_DIR, "tests", "e2e", "pages", page), "rb") as f:
        return f.read()


def stalled(page, comment=b"<!-- the markup comes later -->\n" * 100, pause=1.5):
    """A route that sends the page's first bytes (comments, which make the
    document but not its root element) and the rest after `pause`."""
    def reply(h):
        rest = page_bytes(page)
        h.send_response(200)
        h.send_header("Content-Type", "text/html; charset=utf-8")
        h.send_header("Content-Length", str(len(comment) + len(rest)))
        h.send_header("Cache-Control", "no-store")
        h.end_headers()
        h.wfile.write(comment)
        h.wfile.flush()
        time.sleep(pause)
        h.wfile.write(rest)
    return reply


def served_twice(first, second):
    """A route that answers with `first` once and with `second` after."""
    calls = []

    def reply(h):
        calls.append(1)
        return (first if len(calls) == 1 else second)(h)
    return reply


def page_file(page):
    return lambda h: h.reply(200, page_bytes(page), "text/html")


@scenario
def next_document_hooked(s, args):
    """A page in the main window opens a pop-up of its own origin, which lies
    in wait through `opener` for the main window's next document and, the
    moment that document exists without its markup, puts its own native
    road, fetch and Object.create into the new window. The next document
    comes slowly after a navigation or after the page reloads itself, on
    the granted origin and on the other one. None of the pop-up's functions
    is handed the key, and the next page's own bridge works (answered with
    the grants' refusal on the other origin)."""
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    cases = [(case, granted) for granted in (True, False) for case in ("slow", "reload")]
    for number, (case, granted) in enumerate(cases, 1):
        port = s.port if granted else s.port + 1
        for server in (s.server, s.other):
            server.routes["/hook-next.html"] = stalled("hook-next.html")
            server.routes["/hook.html"] = served_twice(page_file("hook.html"),
                                                       stalled("hook-next.html"))
        start = f"<script>location.href = 'https://localhost:{port}/hook.html?case={case}';</script>"
        s.server.routes["/pdf"] = lambda h, page=start: h.reply(200, page.encode(), "text/html")
        proc = s.start()
        click_page(s, "hook-ready", count=number)
        what = f"{case} on the {'granted' if granted else 'other'} origin"
        out = s.reports.wait("hook-popup", count=number)
        expect(out["hooked"] is True and out["leaked"] == [], f"{what}: {out}")
        after = s.reports.wait("hook-next", count=number)
        expected = {"ok": True, "value": 0} if granted else \
            {"ok": False, "value": "Command kiv_pdf_count not allowed by ACL"}
        expect(after["port"] == port and after["bridge"] == "object"
               and after["count"] == dict(expected, cmd="kiv_pdf_count"), f"{what}: {after}")
        s.close_window(proc)


@scenario
def granted_kept_functions(s, args):
    """A granted page keeps its own bridge functions and its message channel
    in an about:blank pop-up and sends the main window on to another page, of
    its own origin or of the other one: calls through the kept functions (on
    the custom protocol, the native road and the message channel) act for no
    one although the grants would allow them to the page that made the
    functions, and so does a message with the key through the kept channel,
    which only the extension's check of the calling document stops. The next
    page's own calls are answered."""
    kiv = os.path.join(s.documents, "KIV")
    write(os.path.join(kiv, "secret.txt"), b"top secret")
    write(os.path.join(kiv, "victim.txt"), b"keep me")
    write(os.path.join(kiv, "channel-victim.txt"), b"keep me")
    s.env["KIV_E2E_INVOKE_KEY"] = KNOWN_KEY
    serve_known_key(s)
    for number, next_page in enumerate(("granted", "other"), 1):
        start = f"<script>location.href = '/granted-keeper.html?next={next_page}';</script>"
        s.server.routes["/pdf"] = lambda h, page=start: h.reply(200, page.encode(), "text/html")
        proc = s.start()
        click_page(s, "granted-keeper-ready", count=number)
        after = s.reports.wait("keeper-next", count=number)
        expected = {"cmd": "kiv_pdf_count", "ok": True, "value": 0} if next_page == "granted" else \
            {"cmd": "kiv_pdf_count", "ok": False, "value": "Command kiv_pdf_count not allowed by ACL"}
        expect(after == dict(expected, name="keeper-next",
                             port=s.port if next_page == "granted" else s.port + 1), after)
        out = s.reports.wait("granted-keeper", count=number)
        for road in ("read", "write", "remove"):
            expect(out[road] == {"pending": True}, f"{road} with the {next_page} page next: {out}")
        expect(not os.path.exists(os.path.join(kiv, "planted.txt")), "the pop-up wrote a file")
        expect(os.path.exists(os.path.join(kiv, "victim.txt")), "the pop-up deleted a file")
        expect(os.path.exists(os.path.join(kiv, "channel-victim.txt")),
               f"the kept channel deleted a file with the {next_page} page next")
        s.close_window(proc)


@scenario
def download(s, args):
    """Downloads land in the Downloads folder under the suggested name; a
    second one of the same name does not overwrite the first."""
    s.server.start_page = "download.html"
    proc = s.start()
    s.reports.wait("download-clicked")
    first = os.path.join(s.downloads, "report (1).pdf")
    second = os.path.join(s.downloads, "report (1) (1).pdf")
    expected = b"%PDF-1.4 downloaded\n"

    def content(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    # A download's file exists before its bytes are all written: wait for them.
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not all(
            content(path) == expected for path in (first, second)):
        time.sleep(0.1)
    for path in (first, second):
        expect(content(path) == expected, (path, content(path), os.listdir(s.downloads)))
    s.close_window(proc)


def first_launch_with_a_pdf(s):
    """Starts the program on a.pdf with the page that reports later launches'
    PDFs; b.pdf lies beside it. Answers the program and the PDFs' folder."""
    docs = os.path.join(s.tmp, "docs")
    for name in ("a.pdf", "b.pdf"):
        write(os.path.join(docs, name), b"%PDF-1.4\n")
    s.server.start_page = "more.html"
    proc = s.start(os.path.join(docs, "a.pdf"))
    s.reports.wait("more-ready")
    return proc, docs


def later_launch_hands_over_b(s, docs):
    """A later launch with b.pdf and a file that is no PDF ends with status
    0 and silently, and the page hears of b.pdf as PDF number 1."""
    status, out, err = s.run("b.pdf", "notes.txt", cwd=docs)
    expect(status == 0 and out == b"" and err == b"", (status, out, err))
    more = s.reports.wait("more")
    expect(more["numbers"] == [1] and more["count"] == 2, more)


@scenario
def second_launch(s, args):
    """A later launch hands its PDFs to the running instance, which tells the
    page their numbers; the later launch ends with status 0 and no window."""
    proc, docs = first_launch_with_a_pdf(s)
    later_launch_hands_over_b(s, docs)
    status, _, _ = s.run(os.path.join(docs, "a.pdf"), "b.pdf", cwd=docs)
    expect(status == 0, status)
    more = s.reports.wait("more", count=2)
    expect(more["numbers"] == [0, 1] and more["count"] == 2, more)
    titles = list(s.x11.titles().values())
    expect(titles.count("KIV PDF") == 1, titles)
    s.close_window(proc)


@scenario
def second_launch_long_home(s, args):
    """Without a runtime folder, and with a data folder whose path is longer
    than a socket address holds, the program starts and a later launch still
    reaches it."""
    del s.env["XDG_RUNTIME_DIR"]
    s.env["XDG_DATA_HOME"] = os.path.join(s.home, "h" * 120, "share")
    os.makedirs(s.env["XDG_DATA_HOME"])
    proc, docs = first_launch_with_a_pdf(s)
    later_launch_hands_over_b(s, docs)
    s.close_window(proc)


def install_model_server(s):
    """The test model server as this user's AI folder; answers the folder."""
    ai = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "ai")
    with open(os.path.join(SOURCE_DIR, "tests", "ai", "llama_server.py"), "rb") as f:
        write(os.path.join(ai, "llama-server"), f.read())
    os.chmod(os.path.join(ai, "llama-server"), 0o755)
    write(os.path.join(ai, "model.gguf"), b"GGUF")
    return ai


def chat_started(s, ai, count=1):
    """Waits for the page's chat (ai.html) to be answered; answers the one
    model server it started, whose key is in its environment and not on its
    command line, where every local user can read it."""
    out = s.reports.wait("ai", timeout=30, count=count)
    expect(out["ok"], out)
    answer = json.loads(out["value"])["choices"][0]["message"]["content"]
    expect(answer == "echo:hi", out)
    servers = model_servers(ai)
    expect(len(servers) == 1, servers)
    with open(f"/proc/{servers[0]}/cmdline", "rb") as f:
        cmdline = f.read().split(b"\0")
    with open(f"/proc/{servers[0]}/environ", "rb") as f:
        keys = [e for e in f.read().split(b"\0") if e.startswith(b"LLAMA_API_KEY=")]
    expect(len(keys) == 1 and re.fullmatch(rb"LLAMA_API_KEY=[0-9a-f]{32}", keys[0]), keys)
    key = keys[0].split(b"=", 1)[1]
    expect(not [a for a in cmdline if key in a or a.startswith(b"--api-key")], cmdline)
    return servers[0]


def wait_gone(ai, what, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and model_servers(ai):
        time.sleep(0.05)
    expect(not model_servers(ai), what)


@scenario
def exit_stops_ai(s, args):
    """Closing the window ends the program with status 0 and stops the local
    model server that a chat started."""
    ai = install_model_server(s)
    s.server.start_page = "ai.html"
    proc = s.start()
    chat_started(s, ai)
    s.close_window(proc)
    wait_gone(ai, "the model server outlived the program")


@scenario
def signals(s, args):
    """SIGTERM, SIGINT and SIGHUP end the program like closing the window:
    status 0, the model server stopped. A program killed outright (SIGKILL)
    takes its model server with it. A program started with SIGHUP ignored
    (nohup) goes on at SIGHUP."""
    ai = install_model_server(s)
    s.server.start_page = "ai.html"
    runs = 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
        proc = s.start()
        runs += 1
        chat_started(s, ai, count=runs)
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=15)
        expected = -signal.SIGKILL if sig == signal.SIGKILL else 0
        expect(proc.returncode == expected, (sig.name, proc.returncode, err))
        wait_gone(ai, f"the model server outlived the program ended by {sig.name}")
    proc = s.start(ignored_signals=(signal.SIGHUP,))
    chat_started(s, ai, count=runs + 1)
    proc.send_signal(signal.SIGHUP)
    time.sleep(1)
    expect(proc.poll() is None and len(model_servers(ai)) == 1, "SIGHUP under nohup ended it")
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=15)
    expect(proc.returncode == 0, proc.returncode)
    wait_gone(ai, "the model server outlived the program ended by SIGTERM")


@scenario
def no_display(s, args):
    """Without a display the program cannot build its event loop: it writes
    "KIV could not start: …" and aborts, leaving no window and no socket."""
    s.env["DISPLAY"] = ":9999"
    status, out, err = s.run()
    expect(status == -6, status)  # SIGABRT
    expect(err.decode().startswith("KIV could not start: ") and out == b"", err)
    expect(not os.listdir(s.env["XDG_RUNTIME_DIR"]), os.listdir(s.env["XDG_RUNTIME_DIR"]))


# The test build's version, which CTest hands over, and one above it.
RUNNING = os.environ.get("KIV_E2E_VERSION") or sys.exit("KIV_E2E_VERSION: the test build's version")
NEWER = "{}.{}.{}".format(*(lambda v: (v[0], v[1], int(v[2]) + 1))(
    re.match(r"(\d+)\.(\d+)\.(\d+)", RUNNING).groups()))
QUERY_PATH = f"/api/desktop/update/linux-pdf/x86_64/{RUNNING}"
PACKAGE_PATH = "/updates/kiv-pdf-setup.exe"
OFFER_TITLE = "KIV PDF update"


def offer_text(version):
    return (f"KIV PDF {version} is ready. You have {RUNNING}.\n\nThe update downloads now and "
            "its progress shows in the window title. Then KIV PDF closes, updates and opens "
            "again by itself.\n\nSave your work before you start.")


INSTALLING = "KIV PDF \u00b7 Installing the update\u2026"
PROGRESS = re.compile("^KIV PDF \u00b7 Updating\u2026 ([0-9]+) %$")


def offer_update(s, args, size, pieces=1, pause=0.0, package=None, version=NEWER):
    """Announces `version` at the build's update address, and serves a package of
    `size` bytes (a Windows executable by its first bytes) or the given one,
    signed with the test build's key, in `pieces` writes `pause` seconds
    apart. Answers the package."""
    package = package or b"MZ" + os.urandom(size - 2)
    path = os.path.join(s.tmp, "package.exe")
    write(path, package)
    subprocess.run(["minisign", "-S", "-s", args.update_key, "-m", path, "-x", path + ".minisig",
                    "-t", "version:" + version], check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    announcement = json.dumps({
        "version": version, "notes": "e2e", "pub_date": "2026-12-17T09:00:00Z",
        "platforms": {"linux-x86_64": {"url": f"https://localhost:{s.port}{PACKAGE_PATH}",
                                       "signature": signature}}}).encode()

    def announce(handler):
        handler.reply(200, announcement, "application/json")

    def serve_package(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(package)))
        handler.end_headers()
        step = -(-len(package) // pieces)
        for at in range(0, len(package), step):
            handler.wfile.write(package[at:at + step])
            handler.wfile.flush()
            time.sleep(pause)

    s.server.routes[QUERY_PATH] = announce
    s.server.routes[PACKAGE_PATH] = serve_package
    return package


def offer_dialog(s, dialogs, launched, version=NEWER):
    """The offer as the user meets it: not before the task's 8 s wait, with
    its title, text, information icon and two buttons."""
    offer = dialogs.find("alert", "Information", timeout=60)
    expect(time.monotonic() - launched >= 8, time.monotonic() - launched)
    s.x11.find(OFFER_TITLE)
    expect(offer.texts() == [offer_text(version)], offer.texts())
    expect(offer.icons() == ["Information"], offer.icons())
    expect(offer.buttons() == ["Later", "Update now"], offer.buttons())
    query = s.server.log(QUERY_PATH)
    expect(len(query) == 1 and query[0]["headers"]["Accept"] == "application/json"
           and query[0]["headers"]["User-Agent"] == "kiv-update-client/" + RUNNING, query)
    return offer


def page_works(s):
    """The page gets a command's reply after this moment."""
    seq = len(s.reports.named("tick"))
    tick = s.reports.wait("tick", count=seq + 2)
    expect(tick["ok"] and tick["value"] == 0, tick)


def shot(s, args, name):
    if args.shots:
        time.sleep(0.5)  # let the dialog draw
        s.screenshot(os.path.join(args.shots, name))


@scenario
def update_later(s, args):
    """A newer release is offered after the task's wait, and the page goes
    on working while the offer is open; "Later" ends the check: nothing is
    downloaded and the window keeps its title."""
    dialogs = s.enable_dialogs()
    offer_update(s, args, 4096)
    s.server.start_page = "busy.html"
    launched = time.monotonic()
    proc = s.start()
    offer = offer_dialog(s, dialogs, launched)
    page_works(s)
    shot(s, args, "update-offer.png")
    offer.press("Later")
    dialogs.gone("alert")
    expect(proc.poll() is None, "the program ended")
    s.close_window(proc)  # finds the window under its unchanged title
    expect(s.server.log(PACKAGE_PATH) == [], "the package was downloaded")
    expect(len(s.server.log(QUERY_PATH)) == 1, s.server.log(QUERY_PATH))


@scenario
def update_failed(s, args):
    """"Update now" downloads the package with its progress in the window
    title, verifies it and starts the installer; this desktop has no
    application for Windows installers, so the title comes back, the warning
    names the failure, nothing is left in the temporary folder and the
    program goes on."""
    dialogs = s.enable_dialogs()
    temp = s.private_temp()
    offer_update(s, args, 24 << 20, pieces=48, pause=0.02)
    s.server.start_page = "busy.html"
    launched = time.monotonic()
    proc = s.start()
    window = s.x11.find("KIV PDF", timeout=30)
    offer = offer_dialog(s, dialogs, launched)
    before = s.x11.title(window)  # read before the click starts the download
    offer.press("Update now")
    titles = watch_titles(s, window, [before],
                          lambda seen: seen[-1] == "KIV PDF" and len(seen) > 1)
    if os.environ.get("KIV_E2E_VERBOSE"):
        print(titles)
    expect(titles[0] == "KIV PDF" and titles[-1] == "KIV PDF", titles)
    progress = [int(PROGRESS.match(t).group(1)) for t in titles[1:-2] if PROGRESS.match(t)]
    expect(len(progress) == len(titles) - 3 and len(progress) >= 3, titles)
    expect(progress == sorted(progress) and progress[-1] <= 100, progress)
    expect(titles[-2] == INSTALLING, titles)
    warning = dialogs.find("alert", "Warning")
    s.x11.find(OFFER_TITLE)
    expect(warning.texts() == [
        "The update did not finish. KIV PDF keeps working as it is and will try again next time "
        "it opens.\n\nno application is associated with the installer"], warning.texts())
    expect(warning.icons() == ["Warning"], warning.icons())
    expect(warning.buttons() == ["OK"], warning.buttons())
    page_works(s)
    shot(s, args, "update-failed.png")
    warning.press("OK")
    dialogs.gone("alert")
    log = s.server.log(PACKAGE_PATH)
    expect(len(log) == 1 and log[0]["headers"]["Accept"] == "application/octet-stream", log)
    left = [os.path.join(d, f) for d, _, files in os.walk(temp) for f in files]
    expect(not [f for f in left if f.endswith("-installer.exe")], left)
    expect(s.x11.title(window) == "KIV PDF" and proc.poll() is None, "the program did not go on")
    s.close_window(proc)


@scenario
def update_installed(s, args):
    """With an application for Windows installers, "Update now" ends in the
    installer started through it with the installer's arguments and the
    program's own, and the program ends at once with status 0."""
    dialogs = s.enable_dialogs()
    temp = s.private_temp()
    package = offer_update(s, args, 1 << 20, pieces=4)
    started = install_recorder(s, "application/x-ms-dos-executable")
    pdf = os.path.join(s.tmp, "docs", "open me.pdf")
    write(pdf, b"%PDF-1.4\n")
    launched = time.monotonic()
    proc = s.start(pdf)
    offer = offer_dialog(s, dialogs, launched)
    offer.press("Update now")
    proc.communicate(timeout=60)
    expect(proc.returncode == 0, proc.returncode)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not os.path.exists(started + ".done"):
        time.sleep(0.05)
    with open(started) as f:
        recorded = f.read().split("\n")[:-1]
    installer = recorded[0]
    expect(os.path.dirname(os.path.dirname(installer)) == temp
           and os.path.basename(installer) == f"KIV PDF-{NEWER}-installer.exe", recorded)
    expect(recorded[1:] == ["/P", "/UPDATE", "/R", "/ARGS", pdf], recorded)
    with open(started + ".copy", "rb") as f:
        expect(f.read() == package, "the installer is not the package")


@scenario
def update_close(s, args):
    """Closing the main window ends the program at once while the update
    offer is shown, and while the failure warning is shown."""
    dialogs = s.enable_dialogs()
    s.private_temp()
    offer_update(s, args, 4096)
    launched = time.monotonic()
    proc = s.start()
    offer_dialog(s, dialogs, launched)
    s.close_window(proc, timeout=5)

    s.server.request_log.clear()
    launched = time.monotonic()
    proc = s.start()
    offer_dialog(s, dialogs, launched).press("Update now")
    warning = dialogs.find("alert", "Warning", timeout=30)
    expect(warning.texts()[0].endswith("no application is associated with the installer"),
           warning.texts())
    s.close_window(proc, timeout=5)


def debian_package(s, version):
    """A real Debian package of `version`, made with dpkg-deb, that holds a
    program file."""
    root = os.path.join(s.tmp, "deb-root")
    write(os.path.join(root, "DEBIAN", "control"),
          f"Package: kiv-pdf\nVersion: {version}\nArchitecture: all\n"
          "Maintainer: Quellin\nDescription: e2e package\n")
    write(os.path.join(root, "usr", "bin", "kiv-pdf"), "#!/bin/sh\n")
    # Bytes that do not compress, so that the download takes a few pieces.
    write(os.path.join(root, "usr", "share", "kiv-pdf", "filler"), os.urandom(1 << 20))
    out = os.path.join(s.tmp, "kiv-pdf.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, out], check=True,
                   capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def privilege_prompt(s, args, answer):
    """Puts stand-ins of the desktop's privilege prompt ("pkexec") and of the
    package database's query ("dpkg-query") where the test build runs the
    package tools from, the folder of its package program, beside links to
    the real dpkg-deb and dpkg. The prompt records its arguments, one a line,
    and a copy of the package it was given; "install" then waits for the
    test's go, puts the program where the package installs it and has the
    query answer the package's version; "refuse" answers as a dismissed
    prompt. Answers the record's path; "<record>.running" shows while it
    waits."""
    tools = os.path.dirname(args.package_program)
    record = os.path.join(s.tmp, "prompt.txt")
    installed = args.package_program
    if answer == "install":
        then = (f'touch "{record}.running"\n'
                f'i=0; while [ ! -e "{record}.go" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n'
                f'mkdir -p "{os.path.dirname(installed)}"\ncp "{args.program}" "{installed}.part"\n'
                f'mv "{installed}.part" "{installed}"\n'
                f'printf "install ok installed\\n{NEWER}\\n" > "{record}.installed"\n'
                f'rm "{record}.running"\nexit 0\n')
    else:
        then = "exit 126\n"
    write(os.path.join(tools, "pkexec"),
          f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}"\nfor last; do :; done\n'
          f'cp "$last" "{record}.deb"\n' + then)
    write(os.path.join(tools, "dpkg-query"),
          f'#!/bin/sh\ncat "{record}.installed" 2>/dev/null || exit 1\n')
    for tool in ("pkexec", "dpkg-query"):
        os.chmod(os.path.join(tools, tool), 0o700)
    for tool in ("dpkg-deb", "dpkg"):
        if not os.path.lexists(os.path.join(tools, tool)):
            os.symlink(os.path.join("/usr/bin", tool), os.path.join(tools, tool))
    if os.path.exists(installed):
        os.remove(installed)
    return record


def privilege_prompt_removed(args):
    """Takes the stand-ins and links of `privilege_prompt` away again."""
    tools = os.path.dirname(args.package_program)
    for tool in ("pkexec", "dpkg-query", "dpkg-deb", "dpkg"):
        if os.path.lexists(os.path.join(tools, tool)):
            os.remove(os.path.join(tools, tool))


def descriptors(pid):
    """What the process's descriptors point at, beyond the standard three."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed between listing and reading
        if int(fd) > 2:
            found.append(re.sub(r"/proc/[0-9]+/", "/proc/PID/", target))
    return sorted(found)


def descriptors_beyond(some, others):
    """The files among `some` that `others` do not hold as often; sockets,
    kernel objects and the web view's shared memory are left out, as their
    number varies between runs."""
    extra = [d for d in some if d.startswith("/") and not d.startswith("/memfd:")]
    for target in others:
        if target in extra:
            extra.remove(target)
    return extra


def settled_descriptors(s, pid, count):
    """The descriptors of the program once its page has reported its
    `count`-th start and the web view has settled."""
    s.reports.wait("start", timeout=30, count=count)
    time.sleep(1.5)
    return descriptors(pid)


def uptime_ticks():
    """The time since boot in the clock ticks of the process table."""
    with open("/proc/uptime") as f:
        return float(f.read().split()[0]) * os.sysconf("SC_CLK_TCK")


def children(pid):
    """The processes whose parent is `pid`: (pid, state, name, start in clock
    ticks since boot)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended between listing and reading
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0], name, int(fields[19])))
    return found


def no_child_of_the_old_run(pid, restart_began):
    """The restarted program has no zombie and no child that it did not start
    itself: every child began after `restart_began` (uptime ticks)."""
    old = [c for c in children(pid) if c[1] == "Z" or c[3] < restart_began]
    expect(old == [], f"children of the run before the restart: {old}")


def deb_update_agreed(s, args, answer):
    """The run up to an agreed update of a Debian package: answers
    (process, record, package, temporary folder, window, the PDF argument,
    the descriptors of the fresh start)."""
    dialogs = s.enable_dialogs()
    temp = s.private_temp()
    package = offer_update(s, args, 0, pieces=8, pause=0.05, package=debian_package(s, NEWER))
    record = privilege_prompt(s, args, answer)
    pdf = os.path.join(s.tmp, "docs", "open me.pdf")
    write(pdf, b"%PDF-1.4\n")
    launched = time.monotonic()
    proc = s.start(pdf)
    window = s.x11.find("KIV PDF", timeout=30)
    fresh = settled_descriptors(s, proc.pid, 1)
    offer = offer_dialog(s, dialogs, launched)
    before = s.x11.title(window)
    offer.press("Update now")
    titles = watch_titles(s, window, [before], lambda seen: seen[-1] in (INSTALLING, "KIV PDF")
                          and len(seen) > 1)
    progress = [int(PROGRESS.match(t).group(1)) for t in titles if PROGRESS.match(t)]
    expect(len(progress) >= 2 and progress == sorted(progress) and progress[-1] <= 100, titles)
    return proc, record, package, temp, window, pdf, fresh


def wait_for(what, check, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


@scenario
def update_deb_installed(s, args):
    """A signed Debian package offered over HTTPS: "Update now" downloads it
    with progress titles, hands it to the package installer through the
    privilege prompt while the title says it installs, and the program then
    runs the installed program file with the same arguments."""
    proc, record, package, temp, window, pdf, fresh = deb_update_agreed(s, args, "install")
    wait_for("the privilege prompt", lambda: os.path.exists(record + ".running"))
    expect(s.x11.title(window) == INSTALLING, s.x11.title(window))
    with open(record) as f:
        recorded = f.read().split("\n")[:-1]
    # Every package tool by its full path, none through PATH.
    expect(recorded[:6] == [os.path.join(os.path.dirname(args.package_program), "apt-get"),
                            "install", "--yes", "--no-remove", "-o", "DPkg::Lock::Timeout=10"],
           recorded)
    deb = recorded[6]
    expect(os.path.dirname(os.path.dirname(deb)) == temp
           and os.path.basename(deb) == f"KIV PDF-{NEWER}.deb", recorded)
    with open(record + ".deb", "rb") as f:
        expect(f.read() == package, "the installed file is not the package")
    starts = len(s.reports.named("start"))
    restart_began = uptime_ticks()
    write(record + ".go", "")

    # The new run replaces the process; its arguments read empty while the
    # new image is being set up.
    installed = args.package_program

    def restarted():
        if proc.poll() is not None:
            return True
        # While the new image is set up, its program file may read as missing.
        try:
            with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                cmdline = f.read().split(b"\0")[:-1]
            return os.path.realpath(f"/proc/{proc.pid}/exe") == installed and cmdline
        except FileNotFoundError:
            return False
    wait_for("the restart", restarted)
    expect(proc.poll() is None, f"the program ended with {proc.returncode}")
    with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
        cmdline = f.read().split(b"\0")[:-1]
    expect(cmdline == [args.program.encode(), pdf.encode()], cmdline)
    s.x11.find("KIV PDF", timeout=30)
    # The new run holds what a fresh start holds, and nothing the old image
    # had opened.
    restarted = settled_descriptors(s, proc.pid, starts + 1)
    expect(descriptors_beyond(restarted, fresh) == [] and len(restarted) <= len(fresh) + 2,
           (restarted, fresh))
    # Nor does it keep the old run's processes: the web view's helpers of
    # the run before are neither running nor its zombies.
    no_child_of_the_old_run(proc.pid, restart_began)
    left = [os.path.join(d, f) for d, _, files in os.walk(temp) for f in files]
    expect(left == [], left)
    s.close_window(proc)
    os.remove(installed)
    privilege_prompt_removed(args)


@scenario
def update_deb_refused(s, args):
    """The privilege prompt dismissed: the title comes back, the warning says
    the update was not authorised, the package is gone from the temporary
    folder and the program goes on as it was."""
    proc, record, _, temp, window, _, _ = deb_update_agreed(s, args, "refuse")
    warning = s.dialogs.find("alert", "Warning", timeout=60)
    expect(warning.texts() == [
        "The update did not finish. KIV PDF keeps working as it is and will try again next time "
        "it opens.\n\nThe update was not authorised: the password was not accepted, the request "
        "was cancelled, or this account is not allowed to install software."], warning.texts())
    expect(os.path.exists(record), "the privilege prompt was not asked")
    expect(s.x11.title(window) == "KIV PDF", s.x11.title(window))
    warning.press("OK")
    s.dialogs.gone("alert")
    left = [os.path.join(d, f) for d, _, files in os.walk(temp) for f in files]
    expect(left == [], left)
    expect(proc.poll() is None and os.path.realpath(f"/proc/{proc.pid}/exe") == args.program,
           "the program did not go on")
    s.close_window(proc)
    privilege_prompt_removed(args)


def install_recorder(s, content_type):
    """Makes a desktop application for the content type that only records
    its arguments, one a line, and a copy of the file it was given; its Exec
    line starts it through another program, from a quoted path. Answers
    the record's path; "<path>.done" appears when it has finished."""
    record = os.path.join(s.tmp, "installer-started.txt")
    script = os.path.join(s.tmp, "record-installer")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{record}"\ncp "$1" "{record}.copy"\n'
                f'touch "{record}.done"\n')
    os.chmod(script, 0o700)
    apps = os.path.join(s.env["XDG_DATA_HOME"], "applications")
    with open(os.path.join(apps, "kiv-installer-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Installer recorder\n"
                f'Exec=env KIV_RECORDER=1 "{script}" %f\nNoDisplay=true\nMimeType={content_type};\n')
    with open(os.path.join(s.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
        f.write(f"{content_type}=kiv-installer-recorder.desktop\n")
    return record


def watch_titles(s, window, seen, done, timeout=60.0):
    """The window's titles in the order they were seen after those `seen`
    already, read every few milliseconds until `done(titles)`."""
    deadline = time.monotonic() + timeout
    while not done(seen):
        if time.monotonic() > deadline:
            raise AssertionError(f"titles so far: {seen}")
        title = s.x11.title(window)
        if title != seen[-1]:
            seen.append(title)
        time.sleep(0.002)
    return seen


@scenario
def ai_add(s, args):
    """kiv_ai_add shows the folder picker: the user types the path of a
    folder whose "ai" subfolder holds the AI files, and the page gets the new
    status; a second picker, cancelled, answers the status as it is now."""
    dialogs = s.enable_dialogs()
    source = os.path.join(s.tmp, "my models")
    files = {"llama-server": b"#!/bin/sh\n", "model.gguf": b"GGUF model",
             "mmproj.gguf": b"GGUF projector"}
    for name, data in files.items():
        write(os.path.join(source, "ai", name), data)
    own = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "ai")
    s.server.start_page = "ai-add.html"
    proc = s.start()
    s.reports.wait("picker-next", timeout=30)
    title = "KIV PDF \u00b7 ai"
    chooser = dialogs.find("file chooser", title)
    expect(chooser.buttons() == ["Cancel", "Select"], chooser.buttons())
    shot(s, args, "ai-picker.png")
    dialogs.type_path(chooser, s.x11.find(title), source)
    first = s.reports.wait("ai-add", timeout=30)
    expect(first["ok"] and first["value"] == {"ready": True, "vision": True}, first)
    for name, data in files.items():
        with open(os.path.join(own, name), "rb") as f:
            expect(f.read() == data, name)
    # Without the projector the status changes; a cancelled picker copies
    # nothing, so it stays away.
    os.remove(os.path.join(own, "mmproj.gguf"))
    s.reports.wait("picker-next", count=2)
    dialogs.find("file chooser", title).press("Cancel")
    second = s.reports.wait("ai-add", count=2)
    expect(second["ok"] and second["value"] == {"ready": True, "vision": False}, second)
    expect(not os.path.exists(os.path.join(own, "mmproj.gguf")), "the cancelled picker copied")
    s.close_window(proc)


def model_servers(folder):
    """Process ids of running programs started from the folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if folder.encode() in cmdline and state != "Z":
            found.append(int(pid))
    return found


def main():
    parser = program_arguments(argparse.ArgumentParser())
    parser.add_argument("--shots")
    parser.add_argument("--update-key", help="the secret minisign key of the test build")
    parser.add_argument("--package-program",
                        help="where the test build expects the Debian package's program")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    s = Session(args.program, args.port, args.cert, args.key)
    started = time.monotonic()
    try:
        SCENARIOS[args.scenario](s, args)
    finally:
        s.close()
    print(f"{args.scenario}: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
