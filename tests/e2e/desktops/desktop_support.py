"""What the desktop tests share: a private session bus and a system-bus stand-in, the bus calls a
panel makes to a StatusNotifierItem (properties, Activate, com.canonical.dbusmenu GetLayout,
AboutToShow, Event), the balloons seen on their way to the notification service, and one run of
the tray checks that every desktop goes through. Each desktop's own set-up is in its test file.
Bus calls go through GLib's D-Bus client (python3-gi), which reads variants as they are."""

import json
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_support import (EVENT_TIMEOUT, START_TIMEOUT, LineReader, TestFailure, check, log,  # noqa: E402,F401
                         run_test, wait_until)

APP_BUS_NAME = "com.tivelo.Tunivox"
MPRIS_NAME = "org.mpris.MediaPlayer2.tivelotunivox"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
NOTIFICATIONS = "org.freedesktop.Notifications"
GREETING_LINE = "Double Click a format"
CONNECTING = "Connecting to "
TUNING_ADDRESS = "http://127.0.0.1:9/listen/kelvora17"  # the discard port: nothing answers

# An unprivileged account for the desktops that refuse root (sway).
DESKTOP_USER = "tunivox-desktop"


class Bus:
    """A client connection to one bus, by address."""

    def __init__(self, address):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(self, dest, path, interface, method, args=None, signature=None, timeout=10.0):
        params = GLib.Variant(signature, args) if signature else None
        try:
            reply = self.conn.call_sync(dest, path, interface, method, params, None, Gio.DBusCallFlags.NONE,
                                        int(timeout * 1000), None)
        except GLib.Error as error:
            raise TestFailure(f"{interface}.{method} on {dest}{path}: {error.message}") from None
        return reply.unpack() if reply is not None else ()

    def get(self, dest, path, interface, name):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get", (interface, name), "(ss)")[0]

    def get_all(self, dest, path, interface):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "GetAll", (interface,), "(s)")[0]

    def _bus(self, method, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                         (name,), "(s)")[0]

    def has_owner(self, name):
        return self._bus("NameHasOwner", name)

    def owner(self, name):
        return self._bus("GetNameOwner", name)

    def owner_pid(self, name):
        return self._bus("GetConnectionUnixProcessID", name)


def start_bus(h, label, config=None, user=None):
    """A dbus-daemon of the session kind (or of the given configuration); returns its address."""
    argv = ["dbus-daemon", "--nofork", "--print-address=1"]
    argv += [f"--config-file={config}"] if config else ["--session"]
    proc = h.spawn(label, as_user(user, argv), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader = LineReader(proc.stdout, os.path.join(h.work, f"{label}.address"))
    address = wait_until(lambda: reader.snapshot() and reader.snapshot()[0][1].strip(), START_TIMEOUT,
                         f"the {label} bus to start")
    return address


def start_buses(h, user=None, folder=None):
    """The test's private session bus, and a second private bus standing in for the system bus,
    so that the desktop's calls to system services get a quick 'unknown name', never the
    machine's own services. A bus run for another user (its configuration in that user's
    folder) lets root, this test, in too."""
    config = None
    if user:
        config = os.path.join(folder, "session-bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><include>/usr/share/dbus-1/session.conf</include>\n"
                    '<policy context="default"><allow user="root"/><allow user="%s"/></policy>'
                    "</busconfig>\n" % DESKTOP_USER)
        os.chmod(config, 0o644)
    h.env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(h, "session-bus", config, user)
    h.env["DBUS_SYSTEM_BUS_ADDRESS"] = start_bus(h, "system-bus-stand-in", config, user)
    return Bus(h.env["DBUS_SESSION_BUS_ADDRESS"])


# --- an unprivileged user's processes

def desktop_user(h):
    """(uid, gid) of the unprivileged desktop user; made when missing, and then removed again
    when the test ends."""
    try:
        entry = pwd.getpwnam(DESKTOP_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        DESKTOP_USER], check=True, capture_output=True, timeout=60)
        h.at_close(lambda: subprocess.run(["userdel", DESKTOP_USER], capture_output=True, timeout=60))
        entry = pwd.getpwnam(DESKTOP_USER)
    return entry.pw_uid, entry.pw_gid


def as_user(user, argv):
    """argv run as `user` (uid, gid) through setpriv, which keeps the death signal that a change
    of identity would clear."""
    if not user:
        return argv
    uid, gid = user
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--pdeathsig=SIGKILL", "--", *argv]


def user_folder(h, user):
    """A folder of the user's own, removed with the test."""
    path = tempfile.mkdtemp(prefix="tunivox-desktop-")
    os.chown(path, user[0], user[1])
    os.chmod(path, 0o700)
    h.at_close(lambda: shutil.rmtree(path, ignore_errors=True))
    return path


def process_name(pid):
    with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
        return f.read().strip()


# --- the StatusNotifierItem as a panel sees it

def split_item(entry):
    """(bus name, object path) of a watcher's entry: watchers write "name/path" or "name@path"."""
    match = re.fullmatch(r"([^/@]+)[@]?(/.*)?", entry)
    return match.group(1), match.group(2) or "/StatusNotifierItem"


def program_item(bus, pid):
    """The program's item among those registered with the watcher, or None."""
    if not bus.has_owner(WATCHER):
        return None
    for entry in bus.get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER,
                         "RegisteredStatusNotifierItems"):
        name, path = split_item(entry)
        try:
            if bus.owner_pid(name) == pid:
                return name, path
        except TestFailure:
            continue  # an item whose owner has just gone
    return None


def wait_tray_host(bus, what):
    """Waits until a panel that shows StatusNotifierItems is registered with the watcher: the
    program asks for that before it chooses between such an item and an XEmbed icon."""
    def registered():
        return bus.has_owner(WATCHER) and bus.get("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER,
                                                  "IsStatusNotifierHostRegistered")

    wait_until(registered, START_TIMEOUT, f"{what} on the bus")


def wait_name(bus, name, what):
    wait_until(lambda: bus.has_owner(name), START_TIMEOUT, what)


def wait_window_manager(h, what):
    wait_until(lambda: "window id" in h.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
               START_TIMEOUT, what)


def menu_entries(bus, item):
    """The tray menu's top-level entries as the panel reads them: (id, label, type, enabled)."""
    menu = bus.get(item[0], item[1], ITEM, "Menu")
    check(menu and menu != "/NO_DBUSMENU", f"the item exports no menu (Menu={menu})")
    bus.call(item[0], menu, DBUSMENU, "AboutToShow", (0,), "(i)")
    _revision, (_root, _props, children) = bus.call(item[0], menu, DBUSMENU, "GetLayout", (0, -1, []), "(iias)")
    entries = []
    for child in children:
        cid, props, _ = child
        entries.append((cid, props.get("label", ""), props.get("type", "standard"), props.get("enabled", True)))
    return menu, entries


def menu_click(bus, item, menu, entry_id):
    # The panel's way of choosing an item: AboutToShow for the menu, then the "clicked" event.
    bus.call(item[0], menu, DBUSMENU, "AboutToShow", (0,), "(i)")
    bus.call(item[0], menu, DBUSMENU, "Event", (entry_id, "clicked", GLib.Variant("i", 0), 0), "(isvu)")


def plain_label(label):
    """A label without its mnemonic mark: "&Show" in Qt's spelling, "_Show" in the menu's."""
    return re.sub(r"[&_](?=\w)", "", label)


def tooltip_text(bus, item):
    """The item's ToolTip as one text: title and body (the host shows them together)."""
    _icon, _pixmaps, title, text = bus.get(item[0], item[1], ITEM, "ToolTip")
    return f"{title}\n{text}"


# --- balloons on their way to the notification service

class NotificationWatch:
    """dbus-monitor's view of Notify calls and their answers on the session bus. Started before
    the program, so the greeting balloon at start-up is seen too."""

    HEADER = re.compile(r"^(method call|method return|error) time=\S+ sender=(\S+) -> destination=(\S+)"
                        r"(?: serial=(\d+))?(?: reply_serial=(\d+))?(?:.*member=(\w+))?")

    def __init__(self, h):
        proc = h.spawn("dbus-monitor", ["stdbuf", "-oL", "dbus-monitor", "--session",
                                        f"type='method_call',interface='{NOTIFICATIONS}',member='Notify'",
                                        "type='method_return'", "type='error'"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = LineReader(proc.stdout, os.path.join(h.work, "notifications.txt"))
        wait_until(lambda: len(self.lines) > 0, EVENT_TIMEOUT, "dbus-monitor to start")

    def messages(self):
        messages, current = [], None
        for _, line in self.lines.snapshot():
            head = self.HEADER.match(line)
            if head:
                kind, sender, dest, serial, reply_serial, member = head.groups()
                current = {"kind": kind, "sender": sender, "dest": dest, "serial": serial,
                           "reply_serial": reply_serial, "member": member, "body": []}
                messages.append(current)
            elif current is not None:
                current["body"].append(line)
        return messages

    def notify_calls(self):
        return [m for m in self.messages() if m["kind"] == "method call" and m["member"] == "Notify"]

    def answered_balloons(self, sender, service_owner):
        """(summary, body) of each Notify the sender made that the service owner answered with
        an id. Notify's arguments: app name, replaces id, icon, summary, body, ..."""
        messages = self.messages()
        answers = {m["reply_serial"]: m for m in messages if m["kind"] == "method return"
                   and m["sender"] == service_owner}
        found = []
        for m in messages:
            if m["kind"] == "method call" and m["member"] == "Notify" and m["sender"] == sender:
                answer = answers.get(m["serial"])
                # dbus-monitor writes a text's line breaks as they are: read the body whole.
                strings = re.findall(r'^\s*string "(.*?)"$', "\n".join(m["body"]), re.S | re.M)
                if answer and any(line.strip().startswith("uint32 ") for line in answer["body"]) and len(strings) >= 4:
                    found.append((strings[2], strings[3]))
        return found


# --- sway's (i3's) IPC

def sway_ipc(socket_path, message_type, payload=b""):
    """One request over sway's IPC socket (message type 0 runs a command, 4 gets the tree);
    returns the JSON answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(socket_path)
        s.sendall(b"i3-ipc" + struct.pack("=II", len(payload), message_type) + payload)
        header = b""
        while len(header) < 14:
            chunk = s.recv(14 - len(header))
            check(chunk, "sway closed its IPC socket")
            header += chunk
        length, _ = struct.unpack("=II", header[6:])
        body = b""
        while len(body) < length:
            chunk = s.recv(length - len(body))
            check(chunk, "sway closed its IPC socket")
            body += chunk
    return json.loads(body)


# --- one run of the tray checks

# Faults of the program that a desktop shows today. A test lists those its desktop shows: each
# must still be seen (a fixed one fails the test until it is taken off the list), and every
# other check stays as strict as before.
KNOWN_FAULTS = {
    "opens-unmaximised": "the window opens at its normal size, not maximised",
    "first-restore-lost": "the first restore after a minimise is undone at once (the window is hidden "
                          "again); the next one restores",
    "no-way-back": "nothing brings the window back from the desktop's own minimised state",
}


class KnownFaults:
    def __init__(self, desktop, known):
        self.desktop, self.known = desktop, set(known)
        check(self.known <= set(KNOWN_FAULTS), f"unknown faults {self.known - set(KNOWN_FAULTS)}")

    def expect(self, fault, attempt):
        """Runs attempt (which raises TestFailure when the behaviour is wrong); returns whether it
        was right. Wrong is a failure unless the fault is listed; right is one if it is."""
        try:
            attempt()
        except TestFailure as failure:
            check(fault in self.known, str(failure))
            log(f"{self.desktop}: KNOWN FAULT {fault}: {KNOWN_FAULTS[fault]} ({failure})")
            return False
        check(fault not in self.known, f"{self.desktop} no longer shows the fault {fault!r} "
              f"({KNOWN_FAULTS[fault]}): take it off the test's list")
        return True


class WindowView:
    """How a test sees and minimises the program's main window on one desktop. Methods:
    state() -> None (not on screen) or dict(maximised=bool, width=int); in_tray() -> True when
    the window is withdrawn (hidden by the program, unknown to the window manager), not merely
    minimised by the window manager; minimise(), as the title bar's button does; unminimise(),
    as the desktop's own window list does (where a test needs it)."""


class X11View(WindowView):
    def __init__(self, h, app):
        self.h, self.app = h, app

    def state(self):
        window = self.app.main_window()
        if not window:
            return None
        info = self.h.window_info(window)
        wm_state = self.h.property(window, "_NET_WM_STATE")
        hidden = "_NET_WM_STATE_HIDDEN" in wm_state
        if not info or not info["viewable"] or hidden:
            return None
        return {"maximised": "MAXIMIZED_VERT" in wm_state and "MAXIMIZED_HORZ" in wm_state,
                "width": info["width"]}

    def in_tray(self):
        windows = [w for w in self.app.windows() if (self.h.window_info(w) or {}).get("width", 0) > 250]
        # A withdrawn window has no WM_STATE left or a Withdrawn one; a minimised one is Iconic.
        return all(not self.h.window_info(w)["viewable"] and "Iconic" not in self.h.property(w, "WM_STATE")
                   for w in windows)

    def minimise(self):
        window = self.app.main_window()
        check(window, "no window to minimise")
        self.h.xdotool("windowminimize", "--sync", window)


def check_tray(h, bus, app, view, desktop, screen_width, can_minimise=True, minimise_hides=True, tooltip=True,
               notification_program=None, watch=None, shell_sees_balloon=None, shell_sees_player=None,
               known_faults=(), x_events=None, notification_service=True, panel_restores=(), panel_exit=None,
               before_exit=None):
    """The tray's behaviour on one desktop, through the calls its panel makes: the icon
    registered, the greeting balloon answered by the desktop's own notification service, the
    media-player name, the tooltip, the menu's items, Activate and Show restoring the window
    maximised from the tray (or, where minimising cannot hide it, from the desktop's minimised
    state), Exit ending the program with status 0 and taking the icon away. known_faults names
    the faults of KNOWN_FAULTS this desktop shows today; x_events, the X server's event log
    (Harness.watch_root) where the desktop is on an X server of the test's own;
    notification_service=False where the desktop runs none; panel_restores, more (name, call)
    ways to restore that go through the panel itself (a real click), and panel_exit a way to
    choose Exit there; before_exit, more checks of the desktop's own to run just before Exit."""
    item = wait_until(lambda: (app.assert_running(), program_item(bus, app.pid))[1], START_TIMEOUT,
                      f"the program's icon registered with {desktop}'s StatusNotifierWatcher")
    log(f"{desktop}: icon registered as {item[0]}{item[1]}")
    props = bus.get_all(item[0], item[1], ITEM)
    check(props.get("IconName") or props.get("IconPixmap"), "the item has neither an icon name nor pixels")
    check(props.get("Status") in ("Active", "NeedsAttention"), f"the item's status is {props.get('Status')}")

    faults = KnownFaults(desktop, known_faults)

    def shown_maximised():
        state = view.state()
        return state and state["maximised"] and state["width"] >= screen_width * 0.9 and state

    def wait_window(predicate, what):
        try:
            return wait_until(predicate, EVENT_TIMEOUT, what)
        except TestFailure as failure:
            raise TestFailure(f"{failure}; the window is {view.state()}") from None

    # The window comes up maximised (the start-up's last window state), filling the screen's width.
    wait_until(view.state, START_TIMEOUT, "the main window on screen")
    if faults.expect("opens-unmaximised", lambda: wait_window(shown_maximised, "the main window to be maximised")):
        log(f"{desktop}: window shown maximised, {view.state()['width']} wide")
    # Where it never is maximised, a restore is judged by the window's coming back alone.
    restored = shown_maximised if "opens-unmaximised" not in faults.known else view.state

    sender = bus.owner(APP_BUS_NAME)
    # The greeting balloon reached the desktop's own notification service, which answered it.
    if watch is not None and notification_service:
        service = wait_until(lambda: bus.has_owner(NOTIFICATIONS) and bus.owner(NOTIFICATIONS), EVENT_TIMEOUT,
                             "a notification service")
        if notification_program is not None:
            owner = process_name(bus.owner_pid(NOTIFICATIONS))
            check(owner == notification_program, f"the notification service is {owner}, not {notification_program}")
        balloons = wait_until(lambda: watch.answered_balloons(sender, service), EVENT_TIMEOUT,
                              "the greeting balloon to be answered by the notification service")
        check(any(summary == "Tivelo Tunivox" and GREETING_LINE in body for summary, body in balloons),
              f"no greeting balloon among {balloons}")
        if shell_sees_balloon is not None:
            wait_until(shell_sees_balloon, EVENT_TIMEOUT, f"{desktop} to show the greeting balloon")
        log(f"{desktop}: greeting balloon answered by the notification service")

    wait_until(lambda: bus.has_owner(MPRIS_NAME), EVENT_TIMEOUT, "the media-player name on the bus")
    check("tivelotunivox" in h.run(["playerctl", "-l"], check=False).split(), "playerctl -l does not list it")
    if shell_sees_player is not None:
        wait_until(shell_sees_player, EVENT_TIMEOUT, f"{desktop} to list the media player")
    log(f"{desktop}: media player seen")

    if tooltip:
        text = wait_until(lambda: tooltip_text(bus, item), EVENT_TIMEOUT, "a tooltip")
        check(GREETING_LINE in text and "Tivelo Tunivox" in text, f"the tooltip reads {text!r}")
        log(f"{desktop}: tooltip {text!r}")

    # A tuning (over the media-player bus, to a closed port on this machine) announces itself
    # in the tooltip and in a balloon.
    bus.call(MPRIS_NAME, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "OpenUri",
             (TUNING_ADDRESS,), "(s)")
    if tooltip:
        wait_until(lambda: CONNECTING in tooltip_text(bus, item), EVENT_TIMEOUT, "the tuning in the tooltip")
    if watch is not None and notification_service:
        wait_until(lambda: any(CONNECTING in body for _, body in watch.answered_balloons(sender, service)),
                   EVENT_TIMEOUT, "the tuning's balloon to be answered by the notification service")
    elif watch is not None:
        # No service: no balloon is even tried (a call would have the bus start one of the
        # notification daemons installed), and the tooltip above told of the tuning all the same.
        bus.get(MPRIS_NAME, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "PlaybackStatus")
        # Whoever sends it (the program's own connection, or one Qt would open for itself).
        check(not watch.notify_calls(), "a balloon was sent to the missing notification service")
        check(not bus.has_owner(NOTIFICATIONS), "a notification service was started")
        log(f"{desktop}: no balloon tried without a notification service")
    log(f"{desktop}: the tuning announced")

    menu, entries = menu_entries(bus, item)
    labels = [(plain_label(label), kind) for _, label, kind, _ in entries]
    check([lab for lab in labels if lab[1] != "separator"] == [("Show", "standard"), ("Exit", "standard")],
          f"the menu's items are {entries}")
    check(labels[1][1] == "separator", f"no separator between Show and Exit: {entries}")
    show_id = next(cid for cid, label, _, _ in entries if plain_label(label) == "Show")
    exit_id = next(cid for cid, label, _, _ in entries if plain_label(label) == "Exit")
    log(f"{desktop}: menu {[label for _, label, _, _ in entries]}")

    # The right button: the panel draws the exported menu, and the program pops up none of its own
    # (looked for in the X server's events once the restores below have given it time to).
    since_context_menu = len(x_events.events()) if x_events else 0
    bus.call(item[0], item[1], ITEM, "ContextMenu", (0, 0), "(ii)")

    def into_tray():
        view.minimise()
        if minimise_hides:
            wait_window(view.in_tray, "the minimised window to hide into the tray")
        else:
            wait_window(lambda: view.state() is None, "the window to be minimised")

    ways = [("Activate", lambda: bus.call(item[0], item[1], ITEM, "Activate", (0, 0), "(ii)")),
            ("the menu's Show", lambda: menu_click(bus, item, menu, show_id))]
    for how, restore in ways + list(panel_restores):
        if not can_minimise:
            # Nothing to bring back: the window must stay on screen (no toggling it away). A
            # call answered by the program after the click tells that it has handled the click.
            restore()
            bus.get(MPRIS_NAME, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "PlaybackStatus")
            check(view.state(), f"{how} took the shown window away")
            log(f"{desktop}: {how} kept the window on screen")
            continue
        into_tray()
        restore()
        wanted = f"{how} to bring the window back maximised"
        if "no-way-back" in faults.known:
            if not faults.expect("no-way-back", lambda: wait_window(restored, wanted)):
                view.unminimise()  # through the desktop, to go on
                wait_window(view.state, "the desktop to bring the window back")
            continue
        if not faults.expect("first-restore-lost", lambda: wait_window(restored, wanted)):
            restore()
            wait_window(restored, f"a second {how} to bring the window back")
        log(f"{desktop}: {how} restored the window")

    if x_events:
        client = app.main_window() >> 21  # the X server gives each client its own range of ids
        popups = [e for e in x_events.events()[since_context_menu:]
                  if e["type"] == "MapNotify" and e["override"] and (e["window"] or 0) >> 21 == client]
        check(not popups, f"the program popped up a menu of its own on {desktop}'s ContextMenu call")
        log(f"{desktop}: ContextMenu left the menu to the panel")

    if before_exit is not None:
        before_exit()
    (panel_exit or (lambda: menu_click(bus, item, menu, exit_id)))()
    code = app.wait_exit()
    check(code == 0, f"Exit ended the program with status {code}")
    wait_until(lambda: program_item(bus, app.pid) is None, EVENT_TIMEOUT, "the icon to leave the watcher")
    log(f"{desktop}: Exit ended the program with status 0, icon gone")
