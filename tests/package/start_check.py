#!/usr/bin/env python3
"""Starts an installed kiv-pdf under its own Xvfb with private folders, waits
for its window and closes it as a user does: the program must find every
library and file it loads (its web process the program's own plugin), show
its window and end with status 0.
Usage: start_check.py PROGRAM"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import X11, Xvfb  # noqa: E402


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The parent's id follows the command name in parentheses.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (ValueError, OSError, IndexError):
            pass
    return found


def plugin_loaded(pid, timeout):
    """Waits until one of the program's web processes has loaded its
    web-process plugin, found from the program's own folder."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for child in children(pid):
            try:
                with open(f"/proc/{child}/maps") as f:
                    if "/libkivwebext.so" in f.read():
                        return
            except OSError:
                pass
        time.sleep(0.1)
    raise AssertionError("no web process of the program loaded its web-process plugin")


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="kiv-package-")
    xvfb = Xvfb()
    x11 = X11(xvfb.display)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": runtime,
                "DISPLAY": xvfb.display, "LC_ALL": "C.UTF-8", "NO_AT_BRIDGE": "1",
                "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "GSETTINGS_BACKEND": "memory"})
    proc = subprocess.Popen([program], env=env, cwd=home, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        started = time.monotonic()
        window = x11.find("KIV PDF", timeout=30)
        print(f"window shown after {time.monotonic() - started:.1f} s")
        plugin_loaded(proc.pid, timeout=15)
        if proc.poll() is not None:
            raise AssertionError(f"the program ended with {proc.returncode}")
        x11.request_close(window)
        out, err = proc.communicate(timeout=15)
        if proc.returncode != 0:
            raise AssertionError(f"exit status {proc.returncode}: {err.decode(errors='replace')}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        x11.close()
        xvfb.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
