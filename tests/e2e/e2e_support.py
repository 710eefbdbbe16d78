"""Harness of the end-to-end tests: runs the real program on a private X server with its own
session bus, window manager, tray and demo relay, drives it with xdotool and watches it through
X events, window properties, screenshots, its trace lines, its settings file and the audio it
writes. Every process a test starts is stopped again on every path (its own process group,
killed by id; each also dies with the test process). Standard library only."""

import argparse
import configparser
import ctypes
import ctypes.util
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import xml.etree.ElementTree as ElementTree

APP_NAME = "Tivelo Tunivox"

# Generous bounds for a slow, loaded two-core machine; they bound waits, they measure nothing.
START_TIMEOUT = 60.0
EVENT_TIMEOUT = 30.0
RELAY_TIMEOUT = 420.0  # the first start in a fresh clone generates the demo content


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns something true; returns that or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TestFailure(f"gave up after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)


def _child_setup():
    # Dies with the test process even when that is killed outright (a CTest time-out).
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class LineReader:
    """Collects a child's output lines with their arrival time, and copies them to a file."""

    def __init__(self, stream, copy_path):
        self.lines = []  # (monotonic time, text)
        self._lock = threading.Lock()
        self._copy = open(copy_path, "w", encoding="utf-8")
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self._lock:
                self.lines.append((time.monotonic(), text))
            self._copy.write(text + "\n")
            self._copy.flush()

    def snapshot(self, start=0):
        with self._lock:
            return list(self.lines[start:])

    def __len__(self):
        with self._lock:
            return len(self.lines)

    def join(self, timeout=5.0):
        self._thread.join(timeout)


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="the program's executable")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--out-dir", required=True, help="screenshots and logs of this run")
    return parser.parse_args()


def run_test(name, body):
    """Runs body(harness) and turns the outcome into the exit status CTest reads."""
    args = parse_args()
    # CTest and a terminal stop the test with SIGTERM/SIGINT/SIGHUP: clean up on those too.
    def on_signal(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)
    harness = Harness(name, args)
    status = 1
    try:
        body(harness)
        status = 0
        log(f"{name}: passed")
    except TestFailure as failure:
        log(f"{name}: FAILED: {failure}")
    except BaseException:  # noqa: B902 - the report matters more than the kind
        traceback.print_exc()
        log(f"{name}: FAILED with an error in the test itself")
    finally:
        harness.close(keep_logs=status != 0)
    sys.exit(status)


class App:
    """The running program: its process, its trace and its windows."""

    def __init__(self, harness, proc, stderr, started):
        self.harness = harness
        self.proc = proc
        self.pid = proc.pid
        self.stderr = stderr
        self.started = started  # monotonic time just before exec

    # --- trace lines: "TUNIVOX_TRACE <ms> <event>"
    def trace(self, start=0):
        events = []
        for index, (t, line) in enumerate(self.stderr.snapshot(start), start):
            if line.startswith("TUNIVOX_TRACE "):
                parts = line.split(" ", 2)
                if len(parts) == 3:
                    events.append((index, t, parts[2]))
        return events

    def mark(self):
        """Position in the output from which later waits look."""
        return len(self.stderr)

    def wait_trace(self, pattern, start=0, timeout=EVENT_TIMEOUT, what=None):
        regex = re.compile(pattern)

        def found():
            for index, t, event in self.trace(start):
                match = regex.fullmatch(event)
                if match:
                    return (index, t, match)
            self.assert_running()
            return None

        return wait_until(found, timeout, what or f"trace event /{pattern}/")

    def states(self, start=0):
        return [int(e.split()[1]) for _, _, e in self.trace(start) if re.fullmatch(r"state -?\d+", e)]

    def items(self, start=0):
        return [e[len("new-item "):] for _, _, e in self.trace(start) if e.startswith("new-item ")]

    def assert_running(self):
        code = self.proc.poll()
        if code is not None:
            raise TestFailure(f"the program ended unexpectedly with status {code}")

    def wait_exit(self, timeout=EVENT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"the program did not end within {timeout:.0f} s") from None

    # --- windows
    def windows(self, visible_only=False):
        args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(self.pid)]
        out = self.harness.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def main_window(self):
        """The main window once it is on screen: the program's visible, managed window that is
        larger than the splash."""
        for w in self.windows(visible_only=True):
            info = self.harness.window_info(w)
            if info and not info["override"] and info["width"] > 250 and info["height"] > 250:
                return w
        return None

    def wait_main_window(self, timeout=START_TIMEOUT):
        return wait_until(lambda: (self.assert_running(), self.main_window())[1], timeout,
                          "the main window to be shown", interval=0.03)

    def settings(self):
        path = os.path.join(self.harness.env["XDG_CONFIG_HOME"], "TiveloTunivox.ini")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        try:
            parser.read(path, encoding="utf-8")
        except configparser.Error:
            return {}
        return dict(parser["Settings"]) if parser.has_section("Settings") else {}


class Harness:
    def __init__(self, name, args):
        self.name = name
        self.app_path = os.path.abspath(args.app)
        self.source_dir = os.path.abspath(args.source_dir)
        self.out_dir = os.path.abspath(args.out_dir)
        os.makedirs(self.out_dir, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix=f"tunivox-e2e-{name}-")
        self._procs = []  # (label, Popen), in start order
        self._cleanups = []  # callables, run in reverse order
        self.display = None
        self.relay = None
        self.screen = None
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                            "SESSION_MANAGER", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                            "TUNIVOX_RELAY", "TUNIVOX_SITE", "TUNIVOX_AUDIO_SINK", "TUNIVOX_TRACE")}
        for sub in ("runtime", "config", "cache", "data"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700)
        env.update(XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"),
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   XDG_CACHE_HOME=os.path.join(self.work, "cache"),
                   XDG_DATA_HOME=os.path.join(self.work, "data"),
                   QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8", LANG="C.UTF-8", NO_AT_BRIDGE="1")
        self.env = env

    # --- processes
    def spawn(self, label, argv, stdout=None, stderr=None, env=None, pass_fds=()):
        logs = os.path.join(self.work, f"{label}.log")
        out = stdout if stdout is not None else open(logs, "ab")
        err = stderr if stderr is not None else (out if stdout is None else open(logs, "ab"))
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                env=env or self.env, start_new_session=True,
                                preexec_fn=_child_setup, pass_fds=pass_fds)
        self._procs.append((label, proc))
        return proc

    def _stop(self, proc, grace=5.0):
        if proc.poll() is not None:
            return
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)  # its own group, made by start_new_session
            except ProcessLookupError:
                pass
            try:
                proc.wait(wait)
                return
            except subprocess.TimeoutExpired:
                continue

    def at_close(self, cleanup):
        """Runs cleanup when the test ends, after its processes have stopped, whatever happened."""
        self._cleanups.append(cleanup)

    def close(self, keep_logs=False):
        # The program first, so that it does not see its relay go away.
        for label, proc in reversed(self._procs):
            self._stop(proc)
        for cleanup in reversed(self._cleanups):
            try:
                cleanup()
            except Exception as error:  # noqa: BLE001 - cleanup goes on whatever fails
                log(f"cleanup: {error}")
        if keep_logs:
            kept = os.path.join(self.out_dir, f"{self.name}-logs")
            shutil.rmtree(kept, ignore_errors=True)
            try:
                shutil.copytree(self.work, kept, ignore=shutil.ignore_patterns("runtime", "*.wav"),
                                ignore_dangling_symlinks=True, dirs_exist_ok=True)
            except shutil.Error as error:  # sockets and the like are left behind
                log(f"some logs were not kept: {len(error.args[0])} file(s)")
            for label in ("TiveloTunivox", "relay-start"):
                path = os.path.join(self.work, f"{label}.log")
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        tail = f.readlines()[-40:]
                    print(f"--- last lines of {label}.log ---\n" + "".join(tail), flush=True)
            log(f"logs kept in {kept}")
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the desktop
    def start_x(self, width=1024, height=768):
        read_end, write_end = os.pipe()
        proc = self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                   f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                          pass_fds=(write_end,))
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not text.endswith(b"\n"):
            check(proc.poll() is None, "Xvfb ended before it picked a display")
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 64)
                check(chunk, "Xvfb closed its display pipe without naming a display")
                text += chunk
            check(time.monotonic() < deadline, "Xvfb did not start")
        os.close(read_end)
        self.display = ":" + text.decode().strip()
        self.env["DISPLAY"] = self.display
        self.screen = (width, height)
        self.root = int(re.search(r"Window id: (0x[0-9a-f]+)", self.run(["xwininfo", "-root"])).group(1), 16)
        log(f"X server on display {self.display} ({width}x{height})")

    def start_dbus(self):
        proc = self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([proc.stdout], [], [], START_TIMEOUT)
        check(ready, "the session bus did not start")
        address = proc.stdout.readline().decode().strip()
        check(address, "the session bus gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_window_manager(self):
        # A small window manager: maximising, minimising, focus and the close button need one.
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                   START_TIMEOUT, "the window manager to start")

    @staticmethod
    def _x11():
        from window_ping import xlib

        return xlib()

    def selection_owner(self, selection):
        x11 = self._x11()
        display = x11.XOpenDisplay(self.display.encode())
        check(display, f"cannot open display {self.display}")
        try:
            return x11.XGetSelectionOwner(display, x11.XInternAtom(display, selection.encode(), 0))
        finally:
            x11.XCloseDisplay(display)

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button does
        (_NET_CLOSE_WINDOW; the manager then sends the window WM_DELETE_WINDOW)."""

        from window_ping import XEvent as Event

        x11 = self._x11()
        display = x11.XOpenDisplay(self.display.encode())
        check(display, f"cannot open display {self.display}")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.send_event = 1
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
            event.xclient.format = 32
            event.xclient.data[0] = 0  # CurrentTime
            event.xclient.data[1] = 2  # from a pager or a user's tool
            substructure = (1 << 19) | (1 << 20)
            check(x11.XSendEvent(display, self.root, 0, substructure, ctypes.byref(event)),
                  "could not send the close request")
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def start_tray(self):
        """trayer, an XEmbed notification area, at the bottom right; returns its process."""
        proc = self.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                     "--width", "96", "--heighttype", "pixel", "--height", "30",
                                     "--SetDockType", "true", "--transparent", "false"])
        wait_until(lambda: self.selection_owner("_NET_SYSTEM_TRAY_S0"), START_TIMEOUT,
                   "the notification area to take the tray selection")
        return proc

    def start_relay(self):
        state = os.path.join(self.work, "relay")
        script = os.path.join(self.source_dir, "relay", "run-demo-relay.sh")
        self._cleanups.append(lambda: subprocess.run(
            [script, "stop", "--state-dir", state], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60))
        started = time.monotonic()
        with open(os.path.join(self.work, "relay-start.log"), "wb") as errors:
            try:
                done = subprocess.run([script, "start", "--port", "0", "--state-dir", state,
                                       "--owner-pid", str(os.getpid())],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                                      timeout=RELAY_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise TestFailure("the demo relay did not start") from None
        check(done.returncode == 0, f"the demo relay failed to start (status {done.returncode})")
        self.relay = done.stdout.decode().strip().splitlines()[-1]
        check(re.fullmatch(r"http://127\.0\.0\.1:\d+", self.relay), f"unexpected relay address {self.relay!r}")
        log(f"demo relay at {self.relay} (ready after {time.monotonic() - started:.1f} s)")
        return self.relay

    def relay_requests(self, agent="TiveloTunivox/"):
        """The relay's access log so far, as (path, duration in seconds) of each request whose
        User-Agent starts with `agent`, in the log's order. Icecast writes a request's line
        when its connection ends, with whole seconds between two readings of its clock."""
        with open(os.path.join(self.work, "relay", "state.json"), encoding="utf-8") as f:
            runtime = json.load(f)["runtime"]
        path = os.path.join(runtime, "log", "access.log")
        if not os.path.exists(path):
            return []
        line = re.compile(r'.*"GET (\S+) [^"]*" \d+ \d+ "[^"]*" "([^"]*)" (\d+)')
        with open(path, encoding="utf-8", errors="replace") as f:
            found = (line.fullmatch(text.rstrip("\n")) for text in f)
            return [(m.group(1), int(m.group(3))) for m in found if m and m.group(2).startswith(agent)]

    def start_app(self, audio_sink="fakesink sync=true", extra_env=None, command_prefix=()):
        """The program, started through command_prefix (a command that ends by exec'ing it, such as
        setpriv for another user) when one is given."""
        env = dict(self.env)
        # Without a relay of its own a test points the program at a closed local port, never
        # at whatever else listens on the default one.
        base = self.relay or "http://127.0.0.1:9"
        env.update(TUNIVOX_RELAY=base, TUNIVOX_SITE=base, TUNIVOX_TRACE="1", TUNIVOX_AUDIO_SINK=audio_sink)
        env.update(extra_env or {})
        out = open(os.path.join(self.work, "TiveloTunivox.stdout.log"), "ab")
        started = time.monotonic()
        proc = self.spawn("TiveloTunivox", [*command_prefix, self.app_path], stdout=out, stderr=subprocess.PIPE, env=env)
        reader = LineReader(proc.stderr, os.path.join(self.work, "TiveloTunivox.log"))
        return App(self, proc, reader, started)

    def watch_root(self):
        """Starts an X event log of the root window's children: creation, mapping, reparenting."""
        proc = self.spawn("xev", ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        events = XEventLog(proc.stdout, os.path.join(self.work, "xev.txt"), self.root)
        # Ready once it reports a property change that this test makes on the root window.
        # xev says nothing when it has selected its events, so the probe is repeated until seen.
        def probe():
            self.run(["xprop", "-root", "-f", "_TUNIVOX_E2E_PROBE", "8s", "-set", "_TUNIVOX_E2E_PROBE", "1"])
            return events.saw_text("_TUNIVOX_E2E_PROBE")

        wait_until(probe, START_TIMEOUT, "the X event log to start", interval=0.1)
        return events

    def watch_caption(self, window):
        """Logs every value the window's caption (_NET_WM_NAME) takes."""
        proc = self.spawn(f"caption-{window}", ["stdbuf", "-oL", "xprop", "-spy", "-id", str(window), "_NET_WM_NAME"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return CaptionLog(LineReader(proc.stdout, os.path.join(self.work, f"caption-{window}.txt")))

    # --- X helpers
    def run(self, argv, check=True, timeout=30):
        try:
            done = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"{argv[0]} did not answer within {timeout} s") from None
        if check and done.returncode != 0:
            raise TestFailure(f"{' '.join(map(str, argv))} failed: {done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode("utf-8", "replace")

    def xdotool(self, *args, check=True):
        return self.run(["xdotool", *map(str, args)], check=check)

    def window_info(self, window):
        out = self.run(["xwininfo", "-id", str(window)], check=False)
        if "Map State" not in out:
            return None  # gone

        def number(label):
            return int(re.search(label + r":\s+(-?\d+)", out).group(1))

        return {"x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
                "width": number("Width"), "height": number("Height"),
                "viewable": "IsViewable" in out, "override": "Override Redirect State: yes" in out}

    def parent(self, window):
        out = self.run(["xwininfo", "-tree", "-id", str(window)], check=False)
        match = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    def ancestors(self, window):
        chain = []
        current = self.parent(window)
        while current and current != self.root and len(chain) < 20:
            chain.append(current)
            current = self.parent(current)
        return chain

    def property(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=False)

    def cardinals(self, window, name):
        """The numbers of a CARDINAL property, or None when it is not set."""
        out = self.property(window, name)
        if "=" not in out:
            return None
        return [int(v) for v in re.findall(r"-?\d+", out.split("=", 1)[1])]

    def caption(self, window):
        return parse_xprop_string(self.property(window, "_NET_WM_NAME"))

    def focus(self, window):
        self.xdotool("windowactivate", "--sync", window, check=False)
        self.xdotool("windowfocus", "--sync", window)

    def active_window(self):
        """The window the window manager calls active (_NET_ACTIVE_WINDOW), or None."""
        match = re.search(r"window id # (0x[0-9a-f]+)", self.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False))
        return int(match.group(1), 16) if match else None

    def park_pointer(self, window):
        """Moves the pointer onto the window manager's title bar above the window, away from
        everything in the window that reacts to hovering."""
        info = self.window_info(window)
        self.xdotool("mousemove", info["x"] + info["width"] // 2, max(info["y"] - 8, 0))

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def screenshot(self, path, window=None):
        self.run(["import", "-window", str(window) if window else "root", path])
        return path

    def grab_rgb(self, window):
        """The window's pixels: (width, height, bytes of RGB triples)."""
        done = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        check(done.returncode == 0, "could not take a screenshot of the window")
        return parse_ppm(done.stdout)

    def wait_stable(self, window, timeout=EVENT_TIMEOUT, quiet=0.8):
        """Waits until the window's picture stays the same for `quiet` seconds; returns it."""
        last = self.grab_rgb(window)
        since = time.monotonic()
        deadline = since + timeout
        while time.monotonic() < deadline:
            time.sleep(0.2)
            current = self.grab_rgb(window)
            if current != last:
                last, since = current, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return current
        return last  # a window that keeps moving (a playing stream) is taken as it is

    def save_screenshot(self, name):
        """Saves the screen under the build folder, and into docs/screenshots/ on request."""
        path = self.screenshot(os.path.join(self.out_dir, name))
        log(f"screenshot: {path}")
        if os.environ.get("TUNIVOX_UPDATE_SCREENSHOTS") == "1":
            docs = os.path.join(self.source_dir, "docs", "screenshots")
            os.makedirs(docs, exist_ok=True)
            shutil.copyfile(path, os.path.join(docs, name))
            log(f"screenshot updated: docs/screenshots/{name}")
        return path


def parse_xprop_string(out):
    """The text of a string property from xprop's output, or None when it is not set."""
    match = re.search(r'= "(.*)"\s*$', out, re.S)
    if not match:
        return None
    return re.sub(r'\\(.)', r'\1', match.group(1))


def parse_ppm(data):
    match = re.match(rb"P6\s+(?:#.*\s+)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    check(match, "unexpected screenshot format")
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():match.end() + width * height * 3]


class CaptionLog:
    def __init__(self, reader):
        self.reader = reader

    def values(self):
        return [(t, parse_xprop_string(line)) for t, line in self.reader.snapshot()
                if parse_xprop_string(line) is not None]


class XEventLog:
    """Parsed xev output of the root window: every event with its arrival time."""

    def __init__(self, stream, copy_path, root):
        self.root = root
        self.reader = LineReader(stream, copy_path)

    def saw_text(self, text):
        return any(text in line for _, line in self.reader.snapshot())

    def events(self):
        events = []
        current = None
        for t, line in self.reader.snapshot():
            head = re.match(r"(\w+) event, serial", line)
            if head:
                current = {"type": head.group(1), "t": t, "text": ""}
                events.append(current)
            elif current is not None:
                current["text"] += line + "\n"
        for e in events:
            text = e["text"]
            for key in ("window", "parent"):
                match = re.search(key + r" (0x[0-9a-f]+)", text)
                e[key] = int(match.group(1), 16) if match else None
            size = re.search(r"width (\d+), height (\d+)", text)
            e["size"] = (int(size.group(1)), int(size.group(2))) if size else None
            e["override"] = "override YES" in text
        return events

    def shown(self, window):
        """Index and time of the first mapping that put the window on screen: its own, or that of
        the frame the window manager put it in."""
        frames = {window}
        for index, e in enumerate(self.events()):
            if e["type"] == "ReparentNotify" and e["window"] == window and e["parent"] != self.root:
                frames.add(e["parent"])
            if e["type"] == "MapNotify" and e["window"] in frames:
                return index, e["t"]
        return None

    def hidden(self, window):
        """Index and time of the first unmapping or destruction of the window (or its frame)."""
        frames = {window}
        for index, e in enumerate(self.events()):
            if e["type"] == "ReparentNotify" and e["window"] == window and e["parent"] != self.root:
                frames.add(e["parent"])
            if e["type"] in ("UnmapNotify", "DestroyNotify") and e["window"] in frames:
                return index, e["t"]
        return None

    def mapped_size(self, window, since=0):
        """Size of the window's frame (or of the window) when it was next mapped from the event
        `since` on: the frame's last configured size before its mapping."""
        frames = {window}
        sizes = {}
        for e in self.events()[since:]:
            if e["type"] == "ReparentNotify" and e["window"] == window and e["parent"] != self.root:
                frames.add(e["parent"])
            if e["type"] in ("CreateNotify", "ConfigureNotify") and e["size"]:
                sizes[e["window"]] = e["size"]
            if e["type"] == "MapNotify" and e["window"] in frames:
                return sizes.get(e["window"])
        return None

    def reparented(self, window):
        """Index and time of the first move of the window into another window."""
        for index, e in enumerate(self.events()):
            if e["type"] == "ReparentNotify" and e["window"] == window and e["parent"] != self.root:
                return index, e["t"]
        return None


# --- the catalogue and the relay's playlists, as the tests' own oracle

def catalogue(source_dir):
    """(name, station number) of every entry, read from the program's catalogue source."""
    path = os.path.join(source_dir, "src", "app", "core", "Catalogue.cpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [(m.group(1).replace('\\"', '"'), int(m.group(2)))
            for m in re.finditer(r'\{QStringLiteral\("((?:[^"\\]|\\.)*)"\),\s*(\d+)\}', text)]


def list_position(source_dir, name):
    """The row of `name` in the station list, which sorts without regard to case."""
    names = sorted((n for n, _ in catalogue(source_dir)), key=lambda n: (n.lower(), n))
    return names.index(name)


def playlist(relay, station):
    """The entries of a station's ASX playlist on the relay: dicts of title, author and params."""
    import urllib.request
    with urllib.request.urlopen(f"{relay}/listen/kelvora{station}", timeout=20) as answer:
        root = ElementTree.fromstring(answer.read())
    entries = []
    for entry in root.iter():
        if entry.tag.lower() != "entry":
            continue
        item = {}
        for child in entry:
            tag = child.tag.lower()
            if tag in ("title", "author"):
                item[tag.upper()] = (child.text or "").strip()
            elif tag == "param":
                item[child.get("name")] = child.get("value", "")
        entries.append(item)
    return entries


def caption_line(item):
    """The now-playing line the window caption shows for an item."""
    album_id = re.match(r"\s*-?\d+", item.get("ALBUMID", "") or "")
    album = item.get("ALBUM", "") if album_id and int(album_id.group(0)) != 0 else ""
    return f"{item.get('TITLE', '')} ; Artist = {item.get('Artist', '')}; Album = {album}"


# --- audio written by the program's sink

def wav_samples(path):
    """(sample rate, channels, 16-bit samples so far) of a WAV file that may still be growing."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    position, rate, channels, bits = 12, 0, 0, 0
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = position + 8
        if chunk == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[body:body + 16])
        elif chunk == b"data":
            # A file still being written has no final size yet: take what is there.
            payload = data[body:]
            check(bits == 16, f"the audio sink wrote {bits}-bit samples; the test reads 16-bit ones")
            count = len(payload) // 2
            return rate, channels, struct.unpack(f"<{count}h", payload[:count * 2])
        position = body + size + (size & 1)
    return None
