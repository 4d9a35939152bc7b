"""End-to-end harness: the real kiv-pdf of a test build under Xvfb, pages from
a local HTTPS server, and the reports those pages post back.

Each run gets its own HOME and XDG folders, so runs never share a profile,
a recent list, a Downloads folder or a single-instance socket.
"""
import ctypes
import http.server
import json
import os
import re
import shutil
import signal
import socketserver
import ssl
import stat
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
IDENTIFIER = "com.quellin.kiv.pdf"


def program_arguments(parser):
    """The options that name the test build's program, web port and certificate."""
    parser.add_argument("--program", required=True, type=os.path.abspath)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    return parser


def port_holder(port):
    """The programs that listen on the port, as ' (held by NAME (pid N))' for
    a message, where the system tells; else an empty text."""
    try:
        out = subprocess.run(["ss", "-Hlntp", f"sport = :{port}"], capture_output=True,
                             text=True, timeout=5).stdout
    except (OSError, subprocess.SubprocessError):
        return ""
    holders = sorted(set(f"{name} (pid {pid})"
                         for name, pid in re.findall(r'\(\("([^"]*)",pid=(\d+)', out)))
    return f" (held by {', '.join(holders)})" if holders else ""


def memory_kib(pid, field):
    """A memory figure of the process's status, in KiB: "VmRSS" now, "VmHWM" its peak."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def reset_peak(pid):
    """Starts the process's peak resident memory (VmHWM) afresh from now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


class Reports:
    """What the pages posted to /report, in arrival order."""

    def __init__(self):
        self.items = []
        self.cond = threading.Condition()

    def add(self, item):
        with self.cond:
            self.items.append(item)
            self.cond.notify_all()

    def wait(self, name, timeout=20.0, count=1):
        """The `count`-th report named `name`; fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [r for r in self.items if r.get("name") == name]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    names = [r.get("name") for r in self.items]
                    raise AssertionError(f"no report {name!r} (got {names})")
                self.cond.wait(left)

    def named(self, name):
        with self.cond:
            return [r for r in self.items if r.get("name") == name]


class PageServer:
    """HTTPS on localhost: /pdf, /velmar and /start serve the chosen start page,
    /report takes the pages' reports, everything else comes from pages/."""

    def __init__(self, port, cert, key, reports, start_page="start.html"):
        self.start_page = start_page
        self.requests = []
        self.request_log = []  # {"path", "headers"} of each GET
        # Paths a test answers itself: path -> fn(handler), run on the
        # request's own thread.
        self.routes = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                path = self.path.split("?", 1)[0]
                server.request_log.append({"path": path, "headers": dict(self.headers)})
                if path in server.routes:
                    return server.routes[path](self)
                if path in ("/pdf", "/velmar", "/start"):
                    path = "/" + server.start_page
                if path == "/file.pdf":
                    return self.reply(200, b"%PDF-1.4 downloaded\n", "application/pdf",
                                      {"Content-Disposition": "attachment"})
                name = os.path.normpath(path.lstrip("/"))
                full = os.path.join(PAGES, name)
                if name.startswith("..") or not os.path.isfile(full):
                    return self.reply(404, b"not here", "text/plain")
                ctype = "text/html" if full.endswith(".html") else "text/javascript"
                with open(full, "rb") as f:
                    self.reply(200, f.read(), ctype)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path == "/report":
                    item = json.loads(body)
                    item["port"] = self.server.server_address[1]
                    reports.add(item)
                self.reply(200, b"{}", "application/json")

            def reply(self, status, body, ctype, extra=None):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        try:
            self.httpd = Server(("127.0.0.1", port), Handler)
        except OSError as e:
            raise OSError(e.errno, f"port {port} for the test pages: {e.strerror}"
                          f"{port_holder(port)}") from e
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def log(self, path):
        """The requests for the path so far, with their headers."""
        return [r for r in self.request_log if r["path"] == path]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class X11:
    """The few Xlib calls the tests need: find a top-level window by its title,
    read its size, and ask it to close as a window manager would."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_char_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_ulong)] + [ctypes.POINTER(ctypes.c_int)] * 2 + \
            [ctypes.POINTER(ctypes.c_uint)] * 4
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Xlib's own error handler ends the process, skipping the test's
        # clean-up and leaving its programs running. A window that goes away
        # between listing and reading is no error here: the failed call answers
        # what a missing window does.
        self._ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p,
                                               ctypes.c_void_p)(lambda display, event: 0)
        lib.XSetErrorHandler(self._ignore_errors)
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = lib.XDefaultRootWindow(self.dpy)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return found

    def title(self, window):
        """The window's title, or None when it has none: the UTF-8 title the
        toolkit sets for window managers, else the plain WM_NAME (which holds
        no STRING for titles beyond Latin-1, such as "…")."""
        net_name = self._utf8_property(window, b"_NET_WM_NAME")
        if net_name:
            return net_name
        name = ctypes.c_char_p()
        if not self.lib.XFetchName(self.dpy, window, ctypes.byref(name)):
            return None
        try:
            if not name.value:
                return None
            # WM_NAME is Latin-1 when the title fits it, as "·" does.
            try:
                return name.value.decode("utf-8")
            except UnicodeDecodeError:
                return name.value.decode("latin-1")
        finally:
            self.lib.XFree(name)

    def _utf8_property(self, window, atom_name):
        lib = self.lib
        atom = lib.XInternAtom(self.dpy, atom_name, 0)
        utf8 = lib.XInternAtom(self.dpy, b"UTF8_STRING", 0)
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = lib.XGetWindowProperty(self.dpy, window, atom, 0, 4096, 0, utf8,
                                        ctypes.byref(actual_type), ctypes.byref(actual_format),
                                        ctypes.byref(count), ctypes.byref(after),
                                        ctypes.byref(data))
        if status != 0 or not data:
            return None
        try:
            if actual_type.value != utf8 or actual_format.value != 8:
                return None
            return bytes(data[:count.value]).decode("utf-8", errors="replace")
        finally:
            lib.XFree(data)

    def titles(self):
        """Title of each named top-level window."""
        named = {}
        for window in self._children(self.root):
            title = self.title(window)
            if title:
                named[window] = title
        return named

    def find(self, title, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window, name in self.titles().items():
                if name == title:
                    return window
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title!r}; have {list(self.titles().values())}")

    def size(self, window):
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = (ctypes.c_uint() for _ in range(4))
        self.lib.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(x),
                              ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                              ctypes.byref(border), ctypes.byref(depth))
        return w.value, h.value

    def click(self, x, y):
        """A primary-button click at the screen position, as a user makes it."""
        xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.lib.XFlush(self.dpy)

    def request_close(self, window):
        """WM_DELETE_WINDOW, as the window manager sends when the user closes."""
        event = X11.ClientMessage()
        event.type = 33  # ClientMessage
        event.send_event = 1
        event.window = window
        event.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Session:
    """One test: a display, a page server on the build's web port (and one on
    the next port, an origin without grants), private folders, and the
    program's runs."""

    def __init__(self, program, port, cert, key, start_page="start.html"):
        self.program = program
        self.port = port
        self.tmp = tempfile.mkdtemp(prefix="kiv-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.env = dict(os.environ)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
            self.env.pop(var, None)
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(runtime, mode=0o700)
        folders = {
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
        }
        for var, path in folders.items():
            os.makedirs(path, exist_ok=True)
        self.env.update(folders)
        self.env.update({
            "LC_ALL": "C.UTF-8",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        })
        self.documents = os.path.join(self.home, "Documents")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.documents)
        os.makedirs(self.downloads)
        with open(os.path.join(folders["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self._install_url_recorder(folders)

        # The servers first: a busy port then fails the test before anything
        # else has started.
        self.reports = Reports()
        self.server = PageServer(port, cert, key, self.reports, start_page)
        try:
            self.other = PageServer(port + 1, cert, key, self.reports, start_page)
        except OSError:
            self.server.close()
            raise
        self.xvfb = Xvfb()
        self.env["DISPLAY"] = self.xvfb.display
        self.x11 = X11(self.xvfb.display)
        self.procs = []
        self.bus = None

    def _install_url_recorder(self, folders):
        """Makes a desktop handler for web, mail and phone addresses that only
        writes each address it is given to handed.txt, so that what the program
        hands to the system can be seen."""
        self.handed = os.path.join(self.tmp, "handed.txt")
        script = os.path.join(self.tmp, "record-url")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.handed}"\n')
        os.chmod(script, stat.S_IRWXU)
        apps = os.path.join(folders["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        schemes = ["http", "https", "mailto", "tel", "file"]
        with open(os.path.join(apps, "kiv-url-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=URL recorder\n"
                    f"Exec={script} %u\nNoDisplay=true\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(folders["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"x-scheme-handler/{s}=kiv-url-recorder.desktop\n")

    def enable_dialogs(self, user=None):
        """Gives the program's run a session bus, so that its dialogs can be
        read and answered through the accessibility bus (`self.dialogs`);
        `user` names the user the program runs as, when not this one."""
        from dialogs import AccessibilityBus, Dialogs
        self.bus = AccessibilityBus(self.env, user)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.env.pop("NO_AT_BRIDGE", None)
        self.dialogs = Dialogs(self.xvfb.display, self.bus.address)
        return self.dialogs

    def private_temp(self):
        """Points the program's temporary folder at a fresh folder of the
        test's own and answers it."""
        folder = os.path.join(self.tmp, "temp")
        os.makedirs(folder, exist_ok=True)
        self.env["TMPDIR"] = folder
        return folder

    def handed_urls(self):
        try:
            with open(self.handed) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self, *args, cwd=None, ignored_signals=()):
        """Starts the program; `ignored_signals` are ignored from its start on,
        as `nohup` does with SIGHUP."""
        def ignore():
            for sig in ignored_signals:
                signal.signal(sig, signal.SIG_IGN)
        proc = subprocess.Popen([self.program, *args], env=self.env, cwd=cwd or self.tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=ignore if ignored_signals else None)
        self.procs.append(proc)
        return proc

    def run(self, *args, cwd=None, timeout=20):
        """Runs the program to its end; answers (status, stdout, stderr)."""
        proc = self.start(*args, cwd=cwd)
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", path],
                       check=True, env=self.env)

    def close_window(self, proc, title="KIV PDF", timeout=15):
        """Closes the window as a user does; answers the program's exit status."""
        self.x11.request_close(self.x11.find(title))
        out, err = proc.communicate(timeout=timeout)
        if proc.returncode != 0:
            raise AssertionError(f"exit status {proc.returncode}: {err.decode(errors='replace')}")
        return proc.returncode

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.server.close()
        self.other.close()
        if self.bus:
            self.bus.close()
        self.x11.close()
        self.xvfb.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
