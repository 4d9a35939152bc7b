#!/usr/bin/env python3
"""The update road with the real tools: the test build's program offered
signed Debian packages made from the real package, installing them through
the real pkexec, a polkit daemon of the check's own and apt, as root.

The program runs in a mount namespace of its own in which the check's
private system bus stands in for /run/dbus, so that pkexec asks the check's
polkit daemon and nothing of the machine's own bus changes; there the test
build's package-program folder shows /usr/bin, so the program restarts into
the program file the package installed. Run by check_package.sh while the
real package is installed; the check purges what the scenarios installed.

Usage: update_check.py --program P --port N --cert C --key K --update-key S
                       --package-program F --deb REAL.deb [SCENARIO ...]"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e  # noqa: E402
from e2e import (INSTALLING, RUNNING, expect, offer_dialog, offer_update, watch_titles,  # noqa: E402
                 write)
from harness import Session, program_arguments  # noqa: E402

WAITING = "KIV PDF \u00b7 Waiting for another package tool\u2026"
FAILED = ("The update did not finish. KIV PDF keeps working as it is and will try again next "
          "time it opens.\n\n")
LOCK = "/var/lib/dpkg/lock-frontend"
SCENARIOS = {}


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


def newer(steps):
    """The test build's version with its patch number raised by `steps`."""
    major, minor, patch = re.match(r"(\d+)\.(\d+)\.(\d+)", RUNNING).groups()
    return f"{major}.{minor}.{int(patch) + steps}"


class PrivateSystemBus:
    """A system bus of the check's own, with polkitd on it. pkexec only ever
    connects to /run/dbus/system_bus_socket, so the program runs where this
    folder is mounted over /run/dbus."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kiv-system-bus-")
        os.chmod(self.dir, 0o755)
        with open("/usr/share/dbus-1/system.conf") as f:
            config = f.read()
        # Its own socket; no pid file, syslog, fork or service activation of
        # the machine's bus; the policy folders by their full paths.
        replace = {
            "<listen>unix:path=/run/dbus/system_bus_socket</listen>":
                f"<listen>unix:path={self.dir}/system_bus_socket</listen>",
            "<fork/>": "", "<pidfile>/run/dbus/pid</pidfile>": "", "<syslog/>": "",
            "<standard_system_servicedirs/>": "",
            "<servicehelper>/usr/lib/dbus-1.0/dbus-daemon-launch-helper</servicehelper>": "",
            "<includedir>system.d</includedir>":
                "<includedir>/usr/share/dbus-1/system.d</includedir>",
        }
        for old, new in replace.items():
            expect(old in config, f"the system bus configuration lacks {old}")
            config = config.replace(old, new)
        conf = os.path.join(self.dir, "system.conf")
        write(conf, config)
        read, write_end = os.pipe()
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork",
                                     f"--print-address={write_end}"], pass_fds=[write_end],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read) as f:
            address = f.readline().strip()
        expect(address.startswith("unix:path="), "the private system bus did not start")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        self.polkit = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # polkitd is there once it owns its name on the bus.
        deadline = time.monotonic() + 20
        while True:
            names = subprocess.run(
                ["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                capture_output=True, text=True).stdout
            if "org.freedesktop.PolicyKit1" in names:
                break
            expect(time.monotonic() < deadline and self.polkit.poll() is None,
                   "polkitd did not start on the private system bus")
            time.sleep(0.1)

    def close(self):
        for proc in (self.polkit, self.bus):
            proc.terminate()
            proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def namespaced(s, args, bus):
    """Runs the session's program in a mount namespace of its own with the
    private system bus at /run/dbus and /usr/bin at the test build's
    package-program folder."""
    installed_dir = os.path.dirname(args.package_program)
    os.makedirs(installed_dir, exist_ok=True)
    wrapper = os.path.join(s.tmp, "namespaced")
    write(wrapper, "#!/bin/sh\nexec unshare -m --propagation private sh -c "
                   f"'mount --bind {bus.dir} /run/dbus && "
                   f"mount --bind /usr/bin \"{installed_dir}\" && exec \"$0\" \"$@\"' "
                   f"\"{args.program}\" \"$@\"\n")
    os.chmod(wrapper, 0o700)
    s.program = wrapper


class Packages:
    """Debian packages made from the real package's tree with other control
    fields, and damaged ones."""

    def __init__(self, deb):
        self.tmp = tempfile.mkdtemp(prefix="kiv-update-packages-")
        self.tree = os.path.join(self.tmp, "tree")
        subprocess.run(["dpkg-deb", "--raw-extract", deb, self.tree], check=True)
        with open(deb, "rb") as f:
            self.real = f.read()
        with open(os.path.join(self.tree, "DEBIAN", "control")) as f:
            self.control = f.read()

    def made(self, version, depends=None, preinst=None):
        control = "".join(f"Version: {version}\n" if line.startswith("Version:") else line + "\n"
                          for line in self.control.splitlines())
        if depends:
            control = control.replace("Depends: ", f"Depends: {depends}, ", 1)
        write(os.path.join(self.tree, "DEBIAN", "control"), control)
        script = os.path.join(self.tree, "DEBIAN", "preinst")
        if preinst:
            write(script, preinst)
            os.chmod(script, 0o755)
        elif os.path.exists(script):
            os.remove(script)
        out = os.path.join(self.tmp, f"made-{version}.deb")
        # Quick to pack: the packages go to the program over loopback.
        subprocess.run(["dpkg-deb", "-Zgzip", "-z1", "--root-owner-group", "--build", self.tree,
                        out], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def installed_version():
    ran = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", "kiv-pdf"],
                         capture_output=True, text=True)
    return ran.stdout if ran.returncode == 0 else None


def hold_lock():
    """Holds the package tools' front-end lock, as another package tool
    does, in a process of its own until it is ended. Answers the holder once
    it holds the lock."""
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import ctypes, fcntl, os, signal, time\n"
         # It must not outlive a check that ends before it can end it.
         "ctypes.CDLL(None).prctl(1, signal.SIGKILL)\n"  # PR_SET_PDEATHSIG
         f"fd = os.open({LOCK!r}, os.O_RDWR)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
         "print('held', flush=True)\n"
         "time.sleep(3600)\n"],
        stdout=subprocess.PIPE, text=True)
    expect(holder.stdout.readline().strip() == "held", "the lock was not taken")
    return holder


def agreed(s, args, bus, package, version):
    """Offers `package` as `version` and answers "Update now"; answers the
    program's process, its window, its PDF argument and the list of window
    titles seen, which starts with the title before the click."""
    dialogs = s.enable_dialogs()
    s.private_temp()
    namespaced(s, args, bus)
    offer_update(s, args, 0, pieces=4, package=package, version=version)
    pdf = os.path.join(s.tmp, "docs", "plan.pdf")
    write(pdf, b"%PDF-1.4\n")
    launched = time.monotonic()
    proc = s.start(pdf)
    window = s.x11.find("KIV PDF", timeout=30)
    offer = offer_dialog(s, dialogs, launched, version)
    titles = [s.x11.title(window)]
    offer.press("Update now")
    return proc, window, pdf, titles


def warned(s, proc, window, text):
    """The failure warning with `text` as its reason; the window's title is
    back and the program goes on."""
    warning = s.dialogs.find("alert", "Warning", timeout=90)
    expect(warning.texts() == [FAILED + text], warning.texts())
    expect(s.x11.title(window) == "KIV PDF", s.x11.title(window))
    warning.press("OK")
    s.dialogs.gone("alert")
    expect(proc.poll() is None and os.path.realpath(f"/proc/{proc.pid}/exe") == s.args.program,
           "the program did not go on")
    s.close_window(proc)


def restarted(s, proc, pdf, version):
    """The package of `version` is installed and the program runs again as
    the program file it installed, with the same arguments."""
    def running_installed():
        if proc.poll() is not None:
            return True
        try:
            exe = os.stat(f"/proc/{proc.pid}/exe")
        except FileNotFoundError:
            return False
        # apt replaces the file, so the installed one is looked up each time.
        installed = os.stat("/usr/bin/kiv-pdf")
        return (exe.st_dev, exe.st_ino) == (installed.st_dev, installed.st_ino)
    e2e.wait_for("the restart", running_installed, timeout=90)
    expect(proc.poll() is None, f"the program ended with {proc.returncode}")
    expect(installed_version() == version, installed_version())
    with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
        cmdline = f.read().split(b"\0")[:-1]
    expect(cmdline[1:] == [pdf.encode()], cmdline)
    # The installed program is a release build: its window shows, its pages
    # are out of reach here.
    s.x11.find("KIV PDF", timeout=30)
    s.close_window(proc)


@scenario
def installs_and_restarts(s, args, bus, packages):
    """The signed package of the announced version: the title says it
    installs, apt installs it, and the program runs again as the installed
    program file with the same arguments."""
    version = newer(1)
    proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    restarted(s, proc, pdf, version)


@scenario
def waits_for_another_package_tool(s, args, bus, packages):
    """Another package tool holds the lock for a few seconds: the title says
    the update waits for it, then that it installs, and the update ends as
    one that found the lock free."""
    version = newer(2)
    holder = hold_lock()
    try:
        proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version)
        watch_titles(s, window, titles, lambda seen: seen[-1] == WAITING, timeout=60)
        time.sleep(3)
    finally:
        holder.kill()
        holder.wait()
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=30)
    expect(titles[-3:] == [INSTALLING, WAITING, INSTALLING], titles)
    restarted(s, proc, pdf, version)


@scenario
def another_package_tool_keeps_the_lock(s, args, bus, packages):
    """Another package tool holds the lock beyond the wait: the warning says
    so and names the holder; nothing is installed."""
    before = installed_version()
    holder = hold_lock()
    try:
        version = newer(3)
        proc, window, _, titles = agreed(s, args, bus, packages.made(version), version)
        watch_titles(s, window, titles, lambda seen: seen[-1] == WAITING, timeout=60)
        warned(s, proc, window,
               "Another package tool is still using the package system after 10 seconds of "
               "waiting. Let it finish first.\nCould not get lock /var/lib/dpkg/lock-frontend. It "
               f"is held by process {holder.pid} (python3)")
    finally:
        holder.kill()
        holder.wait()
    expect(installed_version() == before, installed_version())


@scenario
def refuses_another_version(s, args, bus, packages):
    """The real package, of the running version, announced as a newer one:
    refused before pkexec is asked, and nothing is installed."""
    before = installed_version()
    version = newer(3)
    proc, window, _, titles = agreed(s, args, bus, packages.real, version)
    warned(s, proc, window,
           f"The downloaded package is version {RUNNING}, not the announced {version}, so it was "
           "not installed.")
    expect(INSTALLING not in titles, titles)
    expect(installed_version() == before, installed_version())


@scenario
def names_an_unmet_dependency(s, args, bus, packages):
    """A package that needs a package no source has: the warning names it."""
    before = installed_version()
    version = newer(3)
    package = packages.made(version, depends="kiv-no-such-package (>= 9)")
    proc, window, _, _ = agreed(s, args, bus, package, version)
    warned(s, proc, window,
           "The update needs kiv-no-such-package (>= 9), which cannot be installed.\n"
           "kiv-pdf : Depends: kiv-no-such-package (>= 9) but it is not installable")
    expect(installed_version() == before, installed_version())


@scenario
def shows_a_failing_install_script(s, args, bus, packages):
    """A package whose install script stops with a message of its own: the
    warning shows that message."""
    before = installed_version()
    version = newer(3)
    package = packages.made(version, preinst="#!/bin/sh\necho 'kiv-pdf: this computer lacks "
                                             "the frobnicator; install it first' >&2\nexit 1\n")
    proc, window, _, _ = agreed(s, args, bus, package, version)
    warned(s, proc, window, "The package's installation script failed.\nkiv-pdf: this computer "
                            "lacks the frobnicator; install it first")
    expect(installed_version() == before, installed_version())


@scenario
def names_a_damaged_package(s, args, bus, packages):
    """A package cut short after its control member, signed as it is: its
    control fields pass, apt finds it damaged."""
    before = installed_version()
    version = newer(3)
    whole = packages.made(version)
    proc, window, _, _ = agreed(s, args, bus, whole[:len(whole) * 2 // 3], version)
    warned(s, proc, window, "The downloaded package is damaged.\nInvalid archive member header")
    expect(installed_version() == before, installed_version())


def run_scenario(name, args):
    """One scenario with a system bus and packages of its own, in this
    process, which runs no other: the accessibility bindings that read the
    dialogs keep one bus for a process's whole life."""
    bus = PrivateSystemBus()
    packages = Packages(args.deb)
    try:
        s = Session(args.program, args.port, args.cert, args.key)
        s.args = args
        try:
            SCENARIOS[name](s, args, bus, packages)
        finally:
            s.close()
    finally:
        packages.close()
        bus.close()


def main():
    parser = program_arguments(argparse.ArgumentParser())
    parser.add_argument("--update-key", required=True)
    parser.add_argument("--package-program", required=True)
    parser.add_argument("--deb", required=True)
    parser.add_argument("scenarios", nargs="*", help="some of: " + ", ".join(SCENARIOS))
    args = parser.parse_args()
    unknown = [name for name in args.scenarios if name not in SCENARIOS]
    expect(not unknown, f"no such scenarios: {unknown}")
    expect(os.geteuid() == 0, "the update check installs packages and needs root")
    expect(installed_version() is not None, "the real package is not installed")
    if len(args.scenarios) == 1:
        run_scenario(args.scenarios[0], args)
        return
    started = time.monotonic()
    options = sys.argv[1:len(sys.argv) - len(args.scenarios)]
    for name in args.scenarios or SCENARIOS:
        began = time.monotonic()
        ran = subprocess.run([sys.executable, os.path.abspath(__file__), *options, name])
        expect(ran.returncode == 0, f"update check {name}: failed")
        print(f"update check {name}: passed in {time.monotonic() - began:.1f} s", flush=True)
    print(f"update check: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
