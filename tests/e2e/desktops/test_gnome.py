#!/usr/bin/env python3
"""The program in GNOME Shell 43 (headless, one 1280 x 1024 virtual monitor) with the
AppIndicator extension as its tray, started one of three ways (TUNIVOX_GNOME_MODE): `wayland`
(forced onto Wayland), `xwayland` (forced onto Xwayland) or `session` (as a GNOME Wayland session
starts it: WAYLAND_DISPLAY and DISPLAY set, no QT_QPA_PLATFORM). The shell's own view (windows,
media players) is read through its Eval call, which a small extension of the test's opens."""

import glob
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (EVENT_TIMEOUT, START_TIMEOUT, WATCHER, NotificationWatch, WindowView,  # noqa: E402
                             check, check_tray, log, run_test, start_buses, wait_until)

MODES = {
    "wayland": {"QT_QPA_PLATFORM": "wayland"},
    "xwayland": {"QT_QPA_PLATFORM": "xcb"},
    "session": {},
}
EXTENSION = "tunivox-e2e@tests"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
WIDTH, HEIGHT = 1280, 1024


class GnomeShell:
    def __init__(self, h, bus):
        self.h, self.bus = h, bus

    def eval(self, script):
        ok, result = self.bus.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", (script,), "(s)")
        check(ok, f"the shell could not run {script!r}: {result}")
        return json.loads(result) if result else None


class GnomeView(WindowView):
    """The program's main window as mutter has it, Wayland client or X11 client alike."""

    def __init__(self, shell, pid):
        self.shell, self.pid = shell, pid

    def _windows(self, action=""):
        return self.shell.eval(
            "global.get_window_actors().map(a => a.meta_window)"
            f".filter(w => w.get_pid() === {self.pid} && w.get_frame_rect().width > 250)"
            f".map(w => {{ {action} return {{minimised: w.minimized, maximised: w.get_maximized() === 3,"
            " shown: w.showing_on_its_workspace(), width: w.get_frame_rect().width,"
            " wayland: w.get_client_type() === 0}; })")

    def state(self):
        shown = [w for w in self._windows() if w["shown"] and not w["minimised"]]
        return shown[0] if shown else None

    def in_tray(self):
        # Withdrawn by the program, the window is no longer managed; minimised, it still is.
        return not self._windows()

    def minimise(self):
        check(self._windows("w.minimize();"), "no window to minimise")

    def unminimise(self):
        check(self._windows("w.unminimize();"), "no window to bring back")


def remove_x_locks(displays, pid):
    """The X displays' lock files and sockets that the shell, killed, left behind (only those
    that name its process: another server may have the display by now)."""
    for display in displays:
        number = display.lstrip(":")
        lock = f"/tmp/.X{number}-lock"
        try:
            with open(lock, encoding="ascii") as f:
                owner = int(f.read().strip() or 0)
        except (OSError, ValueError):
            continue
        if owner == pid:
            for path in (lock, f"/tmp/.X11-unix/X{number}"):
                try:
                    os.unlink(path)
                except OSError:
                    pass


def check_caption_scrolls(h, app, view):
    """A station tuned over the media-player bus plays; minimised into the tray, the window's
    caption scrolls the now-playing line."""
    window = app.wait_main_window()
    captions = h.watch_caption(window)
    mark = app.mark()
    h.run(["playerctl", "--player=tivelotunivox", "open", f"{h.relay}/listen/kelvora17"])
    app.wait_trace(r"state 3", start=mark, what="the relay's station to play")
    line = wait_until(lambda: next((text for _, text in captions.values() if " ; Artist = " in text), None),
                      EVENT_TIMEOUT, "the now-playing line in the caption")
    view.minimise()
    wait_until(view.in_tray, EVENT_TIMEOUT, "the minimised window to hide into the tray")
    since = len(captions.values())
    # Scrolling: in the tray each tick shows the line from one character further on.
    def scrolled():
        return {text for _, text in captions.values()[since:] if text != line and line.endswith(text)}

    wait_until(lambda: len(scrolled()) >= 5, EVENT_TIMEOUT, f"the caption to scroll {line!r} while in the tray")
    log(f"GNOME (session): in the tray the caption scrolled through {len(scrolled())} values of {line!r}")


def body(h):
    mode = os.environ.get("TUNIVOX_GNOME_MODE", "session")
    check(mode in MODES, f"unknown TUNIVOX_GNOME_MODE {mode!r}")
    bus = start_buses(h)
    data = h.env["XDG_DATA_HOME"]
    # A GSettings key file in the private configuration folder enables the two extensions.
    h.env["GSETTINGS_BACKEND"] = "keyfile"
    settings = os.path.join(h.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(settings)
    with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as f:
        f.write(f"[org/gnome/shell]\nenabled-extensions=['{APPINDICATOR}', '{EXTENSION}']\n"
                "welcome-dialog-last-shown-version='999'\n")
    extension = os.path.join(data, "gnome-shell", "extensions", EXTENSION)
    os.makedirs(extension)
    with open(os.path.join(extension, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump({"uuid": EXTENSION, "name": "Tunivox test access", "description": "Opens the shell's Eval call",
                   "shell-version": ["43"]}, f)
    with open(os.path.join(extension, "extension.js"), "w", encoding="utf-8") as f:
        f.write("function init() {\n  return {\n    enable() { global.context.unsafe_mode = true; },\n"
                "    disable() { global.context.unsafe_mode = false; },\n  };\n}\n")

    # mutter puts Xwayland's sockets there and refuses a missing folder (X servers make it).
    if not os.path.isdir("/tmp/.X11-unix"):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
    watch = NotificationWatch(h)
    socket = f"wayland-tunivox-gnome-{os.getpid()}"
    shell_proc = h.spawn("gnome-shell", ["gnome-shell", "--headless", "--wayland", f"--virtual-monitor={WIDTH}x{HEIGHT}", f"--wayland-display={socket}"])
    shell = GnomeShell(h, bus)
    log_path = os.path.join(h.work, "gnome-shell.log")

    def ready():
        check(shell_proc.poll() is None, "GNOME Shell ended at start")
        # The shell, its tray (the extension's watcher) and its notification daemon.
        if not all(bus.has_owner(name) for name in ("org.gnome.Shell", WATCHER, "org.freedesktop.Notifications")):
            return False
        return shell.eval("global.context.unsafe_mode") is True

    wait_until(ready, START_TIMEOUT, "GNOME Shell with its tray extension")
    with open(log_path, encoding="utf-8", errors="replace") as f:
        display = re.search(r"Using public X11 display (:\d+), \(using (:\d+) for managed services\)", f.read())
    check(display, "the shell named no X display")
    h.at_close(lambda: remove_x_locks(display.groups(), shell_proc.pid))
    auth = glob.glob(os.path.join(h.env["XDG_RUNTIME_DIR"], ".mutter-Xwaylandauth.*"))
    check(auth, "the shell wrote no X authority file")
    h.env.pop("QT_QPA_PLATFORM", None)
    h.env.update(WAYLAND_DISPLAY=socket, DISPLAY=display.group(1), XAUTHORITY=auth[0],
                 XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
    log(f"GNOME Shell up: Wayland {socket}, X {display.group(1)}; program started the {mode!r} way")

    if mode == "session":
        # A station of the demo relay plays in the session run, so that its caption can scroll.
        h.start_relay()
    app = h.start_app(extra_env=MODES[mode])
    view = GnomeView(shell, app.pid)
    state = wait_until(view.state, START_TIMEOUT, "the main window in the shell")
    log(f"the window is a {'Wayland' if state['wayland'] else 'X11'} client")
    if mode == "session":
        # Minimise-to-tray needs to know of the minimising, which Wayland does not tell a
        # client: in a GNOME Wayland session the program takes Xwayland.
        check(not state["wayland"], "in a GNOME Wayland session the program did not take Xwayland")
    else:
        check(state["wayland"] == (mode == "wayland"), f"the window is not on {mode}")

    def shell_sees_player():
        return shell.eval("Main.panel.statusArea.dateMenu._messageList._mediaSection._players"
                          ".has('org.mpris.MediaPlayer2.tivelotunivox')")

    def shell_sees_balloon():
        # The shell's notification daemon (a gjs process of its own) hands balloons to the
        # shell's message tray.
        return shell.eval("Main.messageTray.getSources().some(s => s.notifications.some("
                          "n => n.title === 'Tivelo Tunivox' && n.bannerBodyText.includes('Double Click a format')))")

    # A Wayland compositor does not tell a client of its minimising: forced onto Wayland the
    # window stays in the shell's minimised state instead of hiding into the tray, and Activate
    # and Show must bring it back from there.
    check_tray(h, bus, app, view, f"GNOME ({mode})", WIDTH, minimise_hides=mode != "wayland", tooltip=False,
               notification_program="gjs",
               shell_sees_balloon=shell_sees_balloon, watch=watch, shell_sees_player=shell_sees_player,
               before_exit=(lambda: check_caption_scrolls(h, app, view)) if mode == "session" else None)


if __name__ == "__main__":
    run_test(f"e2e_desktop_gnome_{os.environ.get('TUNIVOX_GNOME_MODE', 'session')}", body)
