"""Native dialogs as a user meets them: read through the accessibility bus
(texts, buttons, the icon's kind), answered with real clicks and keys.

The program's toolkit speaks to the accessibility bus only when a session bus
is there, so a test that looks at dialogs gets a private one of its own
(`AccessibilityBus`), started before the program. Debian's GObject bindings
(python3-gi, gir1.2-atspi-2.0) read the bus; xdotool types.
"""
import grp
import os
import pwd
import subprocess
import time


class AccessibilityBus:
    """A private session bus for one test; the accessibility bus launcher is
    started by it on the first request and ends with it. With a `user` (a
    test run as root for a program that runs as that user), the bus and the
    launcher run as the user and let root in too, as the accessibility bus
    itself does, so that the test can read the program's dialogs."""

    def __init__(self, env, user=None):
        read, write = os.pipe()
        command = ["dbus-daemon", "--session"]
        if user:
            self.config = os.path.join(env["XDG_RUNTIME_DIR"], "session-bus.conf")
            with open(self.config, "w") as f:
                f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration '
                        '1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                        "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                        '<policy context="default"><allow user="root"/></policy></busconfig>\n')
            command = ["dbus-daemon", f"--config-file={self.config}"]
        self.proc = subprocess.Popen(
            [*command, "--nofork", "--print-address=" + str(write)],
            pass_fds=[write], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            user=user, group=user and grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name)
        os.close(write)
        with os.fdopen(read) as f:
            self.address = f.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Dialog:
    """A top-level window of the program as the accessibility bus shows it."""

    def __init__(self, atspi, accessible):
        self._atspi = atspi
        self.node = accessible
        self.role = accessible.get_role_name()
        self.name = accessible.get_name()

    def _walk(self, node=None):
        node = node or self.node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is None:
                continue
            yield child
            yield from self._walk(child)

    def texts(self):
        """The non-empty labels, in the order they are laid out."""
        found = []
        for node in self._walk():
            if node.get_role_name() == "label":
                text = self._atspi.Text.get_text(node, 0, -1)
                if text:
                    found.append(text)
        return found

    def icons(self):
        """The names of the icons it shows ("Information", "Warning")."""
        showing = self._atspi.StateType.SHOWING
        return [node.get_name() for node in self._walk()
                if node.get_role_name() == "icon" and node.get_state_set().contains(showing)]

    def buttons(self):
        """The names of the showing push buttons, in order."""
        return [node.get_name() for node in self._buttons()]

    def _buttons(self):
        # The showing named ones: a file chooser keeps hidden buttons in its
        # pop-overs, and its places have unnamed ones.
        showing = self._atspi.StateType.SHOWING
        return [node for node in self._walk()
                if node.get_role_name() == "push button" and node.get_name()
                and node.get_state_set().contains(showing)]

    def press(self, name):
        """Clicks the button through its accessible action, as a screen
        reader's user does."""
        for node in self._buttons():
            if node.get_name() == name:
                self._atspi.Action.do_action(node, 0)
                return
        raise AssertionError(f"no button {name!r} in {self.buttons()}")

    def location_text(self):
        """The file chooser's location field, or None when it is hidden."""
        for node in self._walk():
            if node.get_role_name() == "text" and node.get_state_set().contains(
                    self._atspi.StateType.SHOWING):
                return self._atspi.Text.get_text(node, 0, -1)
        return None


class Dialogs:
    """Finds the program's dialogs on the accessibility bus and types into
    them on the display."""

    def __init__(self, display, bus_address):
        # libatspi reads both when it first connects.
        os.environ["DISPLAY"] = display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.atspi = Atspi
        self.display = display

    def _top_levels(self):
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            app.clear_cache()
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None:
                    yield window

    def find(self, role, name=None, timeout=30.0):
        """The showing top-level of the role (and accessible name)."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            seen = []
            for window in self._top_levels():
                try:
                    states = window.get_state_set()
                    found = (window.get_role_name(), window.get_name())
                except Exception:  # gone while looked at
                    continue
                seen.append(found)
                if found[0] == role and (name is None or found[1] == name) and \
                        states.contains(self.atspi.StateType.SHOWING):
                    return Dialog(self.atspi, window)
            time.sleep(0.1)
        raise AssertionError(f"no {role} {name!r} showing; have {seen}")

    def gone(self, role, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if not any(w.get_role_name() == role for w in self._top_levels()):
                    return
            except Exception:  # gone while looked at
                pass
            time.sleep(0.1)
        raise AssertionError(f"the {role} stayed open")

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, capture_output=True,
                       env=dict(os.environ, DISPLAY=self.display))

    def focus(self, x_window):
        """Gives the window the keyboard, as a window manager does on a click."""
        self.xdotool("windowfocus", "--sync", str(x_window))

    def type_path(self, chooser, x_window, path, timeout=10.0):
        """Picks the folder by typing its path: the home folder first
        (alt+Home; a chooser opened in its "Recent" view selects nothing),
        then ctrl+L, the path and Return. The chooser may complete the typed
        text inline with a selected suffix; Delete drops it until the field
        has held the path for a moment."""
        self.focus(x_window)
        self.xdotool("key", "alt+Home")
        self.xdotool("key", "ctrl+l")
        self.xdotool("type", "--delay", "15", path)
        deadline = time.monotonic() + timeout
        steady = 0
        while steady < 2:
            if time.monotonic() > deadline:
                raise AssertionError(f"the location field holds {chooser.location_text()!r}")
            time.sleep(0.2)
            if chooser.location_text() == path:
                steady += 1
            else:
                steady = 0
                self.xdotool("key", "Delete")
        self.xdotool("key", "Return")
