#!/usr/bin/env python3
"""The update road with the real tools: the test build's program offered
signed Debian packages made from the real package, installing them through
the real pkexec, a polkit daemon of the check's own and apt, as root.

The program runs in a mount namespace of its own in which the check's
private system bus stands in for /run/dbus, so that pkexec asks the check's
polkit daemon and nothing of the machine's own bus changes; there the test
build's package-program folder shows /usr/bin, so the program restarts into
the program file the package installed. A scenario may run the bus without
polkit, give polkit rules of its own (seen only by that polkit daemon), or
run the program as an unprivileged user. Run by check_package.sh while the
real package is installed; the check purges what the scenarios installed.

Usage: update_check.py --program P --port N --cert C --key K --update-key S
                       --package-program F --deb REAL.deb [SCENARIO ...]"""
import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import e2e  # noqa: E402
from e2e import (INSTALLING, RUNNING, expect, no_child_of_the_old_run, offer_dialog,  # noqa: E402
                 offer_update, uptime_ticks, wait_for, watch_titles, write)
from harness import IDENTIFIER, Session, program_arguments  # noqa: E402

WAITING = "KIV PDF \u00b7 Waiting for another package tool\u2026"
FAILED = ("The update did not finish. KIV PDF keeps working as it is and will try again next "
          "time it opens.\n\n")
UNFINISHED = ("The update did not finish, and the package system needs finishing. KIV PDF goes "
              "on as it is until you close it.\n\n")
LOCK = "/var/lib/dpkg/lock-frontend"
# An account without rights, for the program run as a user.
USER = "nobody"
SCENARIOS = {}


def scenario(fn=None, **bus):
    """Registers a scenario; `bus` holds the options of its private system
    bus (PrivateSystemBus)."""
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, bus)
        return fn
    return register(fn) if fn else register


def newer(steps):
    """The test build's version with its patch number raised by `steps`."""
    major, minor, patch = re.match(r"(\d+)\.(\d+)\.(\d+)", RUNNING).groups()
    return f"{major}.{minor}.{int(patch) + steps}"


class PrivateSystemBus:
    """A system bus of the check's own, with polkitd on it unless `polkit` is
    false. pkexec only ever connects to /run/dbus/system_bus_socket, so the
    program runs where this folder is mounted over /run/dbus. `rules` maps
    file names to polkit rules that this polkitd reads in place of the
    machine's /etc/polkit-1/rules.d."""

    def __init__(self, polkit=True, rules=None):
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
        self.polkit = None
        if not polkit:
            return
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        command = ["/usr/lib/polkit-1/polkitd", "--no-debug"]
        if rules:
            folder = os.path.join(self.dir, "rules.d")
            os.makedirs(folder)
            for name, rule in rules.items():
                write(os.path.join(folder, name), rule)
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       f'mount --bind "{folder}" /etc/polkit-1/rules.d && exec "$0" "$@"',
                       *command]
        self.polkit = subprocess.Popen(command, env=env,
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
            if proc:
                proc.terminate()
                proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def namespaced(s, args, bus, user=None):
    """Runs the session's program in a mount namespace of its own with the
    private system bus at /run/dbus and /usr/bin at the test build's
    package-program folder, as `user` when one is given."""
    installed_dir = os.path.dirname(args.package_program)
    os.makedirs(installed_dir, exist_ok=True)
    wrapper = os.path.join(s.tmp, "namespaced")
    as_user = f"setpriv --reuid={user} --regid={user_group(user)} --clear-groups " if user else ""
    write(wrapper, "#!/bin/sh\nexec unshare -m --propagation private sh -c "
                   f"'mount --bind {bus.dir} /run/dbus && "
                   f"mount --bind /usr/bin \"{installed_dir}\" && exec {as_user}\"$0\" \"$@\"' "
                   f"\"{args.program}\" \"$@\"\n")
    os.chmod(wrapper, 0o755)
    s.program = wrapper


def user_group(user):
    return pwd.getpwnam(user).pw_gid


def acting_as(user):
    """This process takes `user`'s identity and keeps root's to return to
    (`acting_as("root")`). The toolkit's accessibility bridge in a program
    answers only its own user, so the dialogs of a program run as `user` are
    read as that user."""
    uid = pwd.getpwnam(user).pw_uid
    os.setresuid(uid, uid, 0)


def owned_by(s, user):
    """Hands the session's folders to `user`, who runs the program."""
    entry = pwd.getpwnam(user)
    for folder, dirs, files in os.walk(s.tmp):
        for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
            os.lchown(name, entry.pw_uid, entry.pw_gid)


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

    def made(self, version, depends=None, preinst=None, postinst=None):
        control = "".join(f"Version: {version}\n" if line.startswith("Version:") else line + "\n"
                          for line in self.control.splitlines())
        if depends:
            control = control.replace("Depends: ", f"Depends: {depends}, ", 1)
        write(os.path.join(self.tree, "DEBIAN", "control"), control)
        for name, text in (("preinst", preinst), ("postinst", postinst)):
            script = os.path.join(self.tree, "DEBIAN", name)
            if text:
                write(script, text)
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


def package_status():
    return subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", "kiv-pdf"],
                          capture_output=True, text=True).stdout


def follow_advice(text):
    """Runs the commands that the warning's text ends with, one a line, in
    their order, as the user would in a terminal; this check is root
    already, so without their "sudo". The user's answer to a question is
    yes."""
    commands = []
    for line in reversed(text.splitlines()):
        if not line.startswith("sudo "):
            break
        commands.insert(0, line)
    expect(commands, text)
    for command in commands:
        ran = subprocess.run(["sh", "-c", command[len("sudo "):]], input="y\n",
                             capture_output=True, text=True,
                             env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        expect(ran.returncode == 0, f"{command}: {ran.stdout}{ran.stderr}")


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


def agreed(s, args, bus, package, version, user=None, before_agreeing=None):
    """Offers `package` as `version` and answers "Update now", with the
    program run as `user` when one is given; answers the program's process,
    its window, its PDF argument and the list of window titles seen, which
    starts with the title before the click. `s.agreed_at` is the moment of
    the click in uptime ticks. `before_agreeing` runs while the offer is
    shown."""
    if user:
        owned_by(s, user)
    dialogs = s.enable_dialogs(user)
    s.private_temp()
    namespaced(s, args, bus, user)
    offer_update(s, args, 0, pieces=4, package=package, version=version)
    pdf = os.path.join(s.tmp, "docs", "plan.pdf")
    write(pdf, b"%PDF-1.4\n")
    if user:
        owned_by(s, user)
    launched = time.monotonic()
    proc = s.start(pdf)
    if user:
        acting_as(user)
    window = s.x11.find("KIV PDF", timeout=30)
    offer = offer_dialog(s, dialogs, launched, version)
    if before_agreeing:
        before_agreeing()
    titles = [s.x11.title(window)]
    s.agreed_at = uptime_ticks()
    offer.press("Update now")
    return proc, window, pdf, titles


def warned(s, proc, window, text, lead=FAILED):
    """The failure warning with `text` as its reason; the window's title is
    back and the program goes on."""
    warning = s.dialogs.find("alert", "Warning", timeout=90)
    expect(warning.texts() == [lead + text], warning.texts())
    expect(s.x11.title(window) == "KIV PDF", s.x11.title(window))
    warning.press("OK")
    s.dialogs.gone("alert")
    # Another user's process table entries are root's to read.
    acting_as("root")
    expect(proc.poll() is None and os.path.realpath(f"/proc/{proc.pid}/exe") == s.args.program,
           "the program did not go on")
    s.close_window(proc)


def restarted(s, proc, pdfs, version):
    """The package of `version` is installed and the program runs again as
    the program file it installed, with the PDFs `pdfs` (a list) as its
    arguments."""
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
    expect(cmdline[1:] == [pdf.encode() for pdf in pdfs], cmdline)
    # The installed program is a release build: its window shows, its pages
    # are out of reach here. The run before it left no process behind:
    # neither running nor as a zombie of the restarted program.
    s.x11.find("KIV PDF", timeout=30)
    no_child_of_the_old_run(proc.pid, s.agreed_at)
    s.close_window(proc)


@scenario
def installs_and_restarts(s, args, bus, packages):
    """The signed package of the announced version: the title says it
    installs, apt installs it, and the program runs again as the installed
    program file with the same arguments, without a child process of the
    run before."""
    version = newer(1)
    proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    restarted(s, proc, [pdf], version)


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
    restarted(s, proc, [pdf], version)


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


def installed_by_hand(s, args, bus, packages, version, cause, user=None):
    """The road on which the permission prompt cannot ask at all: the
    warning gives `cause`, keeps the verified package in the data folder of
    the program's user and names the command that installs it; that command
    installs it, and the next start, finding it installed, removes it."""
    proc, window, pdf, _ = agreed(s, args, bus, packages.made(version), version, user)
    kept = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "update", f"KIV PDF-{version}.deb")
    text = (f"{cause}\n\nThe update is kept as {kept}. To install it, run this in a terminal:\n"
            f"sudo apt install '{kept}'")
    warned(s, proc, window, text)
    expect(os.path.isfile(kept), f"{kept} is not kept")
    follow_advice(text)
    expect(installed_version() == version, installed_version())
    # The test build still runs the older version, so the next start offers
    # the update again, after it has looked for the kept package.
    s.server.request_log.clear()
    launched = time.monotonic()
    proc = s.start(pdf)
    if user:
        acting_as(user)
    offer_dialog(s, s.dialogs, launched, version).press("Later")
    s.dialogs.gone("alert")
    acting_as("root")
    expect(not os.path.exists(os.path.dirname(kept)), f"{kept} is left")
    s.close_window(proc)


@scenario(polkit=False)
def polkit_absent_on_a_running_bus(s, args, bus, packages):
    """The system bus runs, polkit does not: the warning says so in words of
    the program's own, without GLib's diagnostics, and the update can be
    installed by hand."""
    installed_by_hand(s, args, bus, packages, newer(4),
                      "The system's permission service (polkit) is not running or cannot be "
                      "reached, so the update could not be authorised.")


@scenario
def no_authentication_agent(s, args, bus, packages):
    """An unprivileged user whose desktop runs no authentication agent:
    pkexec cannot ask for the password, and the update can be installed by
    hand."""
    installed_by_hand(s, args, bus, packages, newer(5),
                      "No authentication agent is running to ask for your password, so the update "
                      "could not be authorised. Desktops start one when you log in.\nError "
                      "creating textual authentication agent: Error opening current controlling "
                      "terminal for the process (`/dev/tty'): No such device or address", USER)


REFUSE_THE_USER = f"""polkit.addRule(function(action, subject) {{
    if (action.id == "org.freedesktop.policykit.exec" && subject.user == "{USER}") {{
        return polkit.Result.NO;
    }}
}});
"""


@scenario(rules={"00-kiv-update-check.rules": REFUSE_THE_USER})
def account_refused_by_a_polkit_rule(s, args, bus, packages):
    """A polkit rule refuses the program's user without asking for a
    password (so no agent is needed): pkexec says what it says of a wrong
    password, and the warning is true of both. Nothing is installed or
    kept."""
    before = installed_version()
    version = newer(9)
    proc, window, _, _ = agreed(s, args, bus, packages.made(version), version, user=USER)
    warned(s, proc, window,
           "The update was not authorised: the password was not accepted, the request was "
           "cancelled, or this account is not allowed to install software.")
    expect(installed_version() == before, installed_version())
    expect(not os.path.exists(os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "update")),
           "a package is kept")


@scenario
def failing_postinst_leaves_it_unpacked(s, args, bus, packages):
    """A package whose set-up script (postinst) fails after its files are in
    place: dpkg holds it half-configured, and the warning says the package
    system needs finishing, with the command; once the script's cause is
    gone, that command finishes it."""
    version = newer(6)
    cause = os.path.join(packages.tmp, "frobnicator-missing")
    write(cause, "")
    package = packages.made(version, postinst=(
        f"#!/bin/sh\nif [ -e '{cause}' ]; then\n"
        "  echo 'kiv-pdf: this computer lacks the frobnicator; install it first' >&2\n"
        "  exit 1\nfi\n"))
    try:
        proc, window, _, _ = agreed(s, args, bus, package, version)
        text = ("The package's installation script failed.\nkiv-pdf: this computer lacks the "
                f"frobnicator; install it first\n\nkiv-pdf {version} is unpacked but not set up, "
                f"so KIV PDF's files are already those of version {version}. To finish setting "
                "it up, run this in a terminal:\nsudo dpkg --configure -a")
        warned(s, proc, window, text, lead=UNFINISHED)
        expect(package_status() == "install ok half-configured", package_status())
        os.remove(cause)
        follow_advice(text)
    finally:
        # Later scenarios need the package system whole.
        if os.path.exists(cause):
            os.remove(cause)
            subprocess.run(["dpkg", "--configure", "-a"], capture_output=True)
    expect(package_status() == "install ok installed" and installed_version() == version,
           (package_status(), installed_version()))


@scenario
def held_package(s, args, bus, packages):
    """The package is held (apt-mark hold): the warning names the hold and
    the command that releases it, which does."""
    before = installed_version()
    version = newer(9)
    subprocess.run(["apt-mark", "hold", "kiv-pdf"], check=True, capture_output=True)
    try:
        proc, window, _, _ = agreed(s, args, bus, packages.made(version), version)
        text = ("The update cannot be installed while kiv-pdf is held at its installed version. "
                "To release the hold, run this in a terminal:\nsudo apt-mark unhold kiv-pdf")
        warned(s, proc, window, text)
        expect(installed_version() == before, installed_version())
        follow_advice(text)
        held = subprocess.run(["apt-mark", "showhold"], capture_output=True, text=True).stdout
        expect(held == "", held)
    finally:
        subprocess.run(["apt-mark", "unhold", "kiv-pdf"], capture_output=True)


@scenario
def shell_not_in_etc_shells(s, args, bus, packages):
    """The program's own SHELL names a shell that /etc/shells does not list,
    which pkexec refuses: the update installs all the same."""
    version = newer(7)
    s.env["SHELL"] = "/opt/kiv-no-such-shell"
    proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    restarted(s, proc, [pdf], version)


def processes_named(*names):
    """The processes, of any user, whose command name is one of `names`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() in names:
                    found.append(int(entry))
        except OSError:
            continue  # ended between listing and reading
    return found


@scenario
def later_launch_pdfs_survive_the_restart(s, args, bus, packages):
    """A later launch hands the running window its PDFs while the update is
    offered, the first launch's among them: the restart opens every PDF the
    run had been handed, in the order they came, each once."""
    version = newer(10)
    docs = os.path.join(s.tmp, "docs")
    more = [os.path.join(docs, name) for name in ("b.pdf", "c d.pdf")]
    for pdf in more:
        write(pdf, b"%PDF-1.4\n")

    def later_launch():
        status, out, err = s.run(more[0], "plan.pdf", more[1], cwd=docs)
        expect(status == 0 and out == b"" and err == b"", (status, out, err))

    proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version,
                                       before_agreeing=later_launch)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    restarted(s, proc, [pdf, *more], version)


@scenario
def package_tools_by_full_path(s, args, bus, packages):
    """The first folder of the program's PATH holds logging wrappers of every
    package tool, each of which runs the real one: the update installs with
    none of them run."""
    version = newer(11)
    wrappers = os.path.join(s.tmp, "wrappers")
    log = os.path.join(s.tmp, "wrapped-tools.log")
    for tool in ("pkexec", "dpkg-deb", "dpkg", "dpkg-query", "apt-get"):
        write(os.path.join(wrappers, tool),
              f'#!/bin/sh\necho "$0 $*" >> "{log}"\nexec /usr/bin/{tool} "$@"\n')
        os.chmod(os.path.join(wrappers, tool), 0o755)
    s.env["PATH"] = wrappers + os.pathsep + s.env.get("PATH", "/usr/bin:/bin")
    proc, window, pdf, titles = agreed(s, args, bus, packages.made(version), version)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    restarted(s, proc, [pdf], version)
    ran = open(log).read() if os.path.exists(log) else ""
    expect(ran == "", f"tools run through PATH:\n{ran}")


@scenario
def program_ended_during_install(s, args, bus, packages):
    """The program is killed in apt-get's first second: the install goes on
    to its end, and no temporary folder of the update is left."""
    version = newer(12)
    proc, window, _, titles = agreed(s, args, bus, packages.made(version), version)
    watch_titles(s, window, titles, lambda seen: seen[-1] == INSTALLING, timeout=60)
    wait_for("apt-get", lambda: processes_named("apt-get"), timeout=30)
    proc.kill()
    proc.wait()
    temp = s.env["TMPDIR"]

    def left():
        return [name for name in os.listdir(temp) if name.startswith("kiv-update-")]

    def finished():
        return (not processes_named("apt-get", "dpkg") and installed_version() == version
                and package_status() == "install ok installed" and left() == [])
    try:
        wait_for("the install to finish", finished, timeout=60)
    finally:
        # The install is cut off on the road that fails: dpkg must be whole
        # for the roads after it.
        wait_for("apt-get to end", lambda: not processes_named("apt-get", "dpkg"), timeout=60)
        if package_status() != "install ok installed":
            subprocess.run(["dpkg", "--configure", "-a"], capture_output=True)
    expect(installed_version() == version and left() == [], (installed_version(), left()))


def older_than(version):
    """A version below the Debian version `version` (major.minor.patch…)."""
    major, minor, patch = (int(n) for n in re.match(r"(\d+)\.(\d+)\.(\d+)", version).groups())
    if patch:
        return f"{major}.{minor}.{patch - 1}"
    return f"{major}.{minor - 1}.99" if minor else f"{major - 1}.99.99"


@scenario
def older_kept_package_removed(s, args, bus, packages):
    """A package kept for installing by hand whose version is below the
    installed one goes at start; a newer one stays."""
    folder = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "update")
    older = os.path.join(folder, f"KIV PDF-{older_than(installed_version())}.deb")
    newer_kept = os.path.join(folder, f"KIV PDF-{newer(40)}.deb")
    for kept in (older, newer_kept):
        write(kept, packages.real)
    namespaced(s, args, bus)
    proc = s.start()
    s.x11.find("KIV PDF", timeout=30)
    wait_for("the older kept package to go", lambda: not os.path.exists(older), timeout=30)
    expect(os.path.exists(newer_kept), f"{newer_kept} is gone")
    s.close_window(proc)


@scenario
def interrupted_dpkg_advice_works(s, args, bus, packages):
    """dpkg is killed in the middle of the install (by the package's own
    preinst, once), which leaves the package only partly installed: the
    warning's commands, typed as shown, finish the package system and then
    install the kept package; the next start before that offers nothing and
    says once what to run."""
    before = installed_version()
    version = newer(13)
    killed = os.path.join(packages.tmp, "dpkg-killed")
    package = packages.made(version, preinst=(
        f"#!/bin/sh\nif [ ! -e '{killed}' ]; then touch '{killed}'; kill -KILL $PPID; exit 1; fi\n"))
    kept = os.path.join(s.env["XDG_DATA_HOME"], IDENTIFIER, "update", f"KIV PDF-{version}.deb")
    advice = (f"kiv-pdf {before} is only partly installed, so some of KIV PDF's files may have "
              f"changed. The update is kept as {kept}. To finish the package system and then "
              "install the update, run these in a terminal, one after the other:\nsudo dpkg "
              f"--configure -a\nsudo apt install '{kept}'")
    try:
        proc, window, pdf, _ = agreed(s, args, bus, package, version)
        warning = s.dialogs.find("alert", "Warning", timeout=90)
        text = warning.texts()[0]
        expect(text.startswith(UNFINISHED) and text.endswith("\n\n" + advice), text)
        expect(package_status() == "install reinstreq half-installed", package_status())
        warning.press("OK")
        s.dialogs.gone("alert")
        s.close_window(proc)

        # The next start asks the server nothing and offers nothing: it says
        # what to run.
        s.server.request_log.clear()
        proc = s.start(pdf)
        warning = s.dialogs.find("alert", "Warning", timeout=60)
        expect(warning.texts() == ["An earlier update did not finish, and the package system "
                                   "needs finishing before KIV PDF can be updated again.\n\n" +
                                   advice], warning.texts())
        expect(s.server.log(e2e.QUERY_PATH) == [], s.server.log(e2e.QUERY_PATH))
        warning.press("OK")
        s.dialogs.gone("alert")
        s.close_window(proc)

        follow_advice(advice)
    finally:
        # Later roads need the package system whole.
        if package_status() != "install ok installed":
            subprocess.run(["dpkg", "--configure", "-a"], capture_output=True)
            subprocess.run(["dpkg", "-i", os.path.join(packages.tmp, f"made-{version}.deb")],
                           capture_output=True)
    expect(package_status() == "install ok installed" and installed_version() == version,
           (package_status(), installed_version()))


def run_scenario(name, args):
    """One scenario with a system bus and packages of its own, in this
    process, which runs no other: the accessibility bindings that read the
    dialogs keep one bus for a process's whole life."""
    fn, bus_options = SCENARIOS[name]
    bus = PrivateSystemBus(**bus_options)
    packages = Packages(args.deb)
    try:
        s = Session(args.program, args.port, args.cert, args.key)
        s.args = args
        try:
            fn(s, args, bus, packages)
        finally:
            acting_as("root")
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
