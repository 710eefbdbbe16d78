"""The perceived zap: the real program under the stage's X server, tuned the way a user tunes
it, to its first audio. A double-click on a station's row (two presses 150 ms apart), timed
from each press; and Enter after a keyboard selection that has rested, timed from Enter.

The presses and keys are XTEST requests, as xdotool sends them, but from the bench's own
process: each is stamped just before its request goes out, and the X server has handled it
once XSync returns, so the stamp is within a fraction of a millisecond of the X event.
"""

import ctypes
import os
import sys
import time

from benchlib import TurnClock, median, now, phases, wait_until
from benchshared import LIVE_MOUNTS, ROOT, log
from app_figures import App
from player_figures import TIMEOUT, pause_for_phase

PRESS_GAP_S = 0.150  # between a double-click's two presses
REST_S = 0.5  # a keyboard selection rests this long before Enter
PLAYED_S = 0.8  # of each tune played before the stop

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e_support import list_position  # noqa: E402 - the list's order, as the tests know it

# The stations tuned in turn: (name, station number, its live MP3 mount), both live MP3 mounts
# of the demo relay, like the ASX the peers' warm zap is taken on.
STATIONS = tuple((list_position(ROOT, name), number, mount)
                 for name, number, mount in (("Kantipur FM", 11, "/kelvora11.mp3"), ("Radio Nepal", 17, "/kelvora17.mp3")))


def row_y(row):
    """The middle of a row of the list (14 px each), in the maximised window on the stage's
    screen, the list not scrolled."""
    return 12 + 14 * row


class XTest:
    """Button presses and keys through the X server's XTEST extension (libXtst, which
    xdotool uses too), stamped around each request."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open the X display {display}")
        self.round_trips = []  # seconds from a stamp to the X server having handled the request

    def _sent(self, fake, code):
        t = now()
        fake(self.dpy, code, 1, 0)
        fake(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        self.round_trips.append(now() - t)
        return t

    def click(self):
        """A press and release of the left button where the pointer is; the press's time."""
        return self._sent(self.xtst.XTestFakeButtonEvent, 1)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        return self._sent(self.xtst.XTestFakeKeyEvent, code)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


class PreparationBudget:
    """The program prepares at most 12 stations a minute and refuses the rest (a refused
    preparation would time a plain tune): the bench keeps its tunes to 10 a minute."""

    PER_MINUTE = 10

    def __init__(self):
        self.starts = []

    def wait(self):
        while len(self.starts) >= self.PER_MINUTE and now() - self.starts[-self.PER_MINUTE] < 60.0:
            time.sleep(0.1 + 60.0 - (now() - self.starts[-self.PER_MINUTE]))
        self.starts.append(now())


def _wait_quiet(sink, seconds=0.4, timeout=10.0):
    """Until the audio output has written nothing for `seconds` (the stop has taken)."""
    return wait_until(lambda: not sink.writes or now() - sink.writes[-1] >= seconds, timeout, 0.05)


def perceived_zap(stage, n, details=None):
    """n double-clicks and n Enter tunes of the real program, the stations in turn, each
    begun at a set point of its mount's cycle; a stop after each. Returns milliseconds per
    tune (None for a failed tune): {"after the second press", "after the first press",
    "after Enter"}. `details`, a dict, receives the trace of each tune and what the run saw."""
    out = {"after the second press": [], "after the first press": [], "after Enter": []}
    # A clock of the relay's cycle for each station's mount, under the stage's clocks while
    # the run lasts (the stage has the one of LIVE_MOUNTS' MP3 mount already).
    own = {mount: TurnClock(stage.relay + mount) for _, _, mount in STATIONS if mount != LIVE_MOUNTS["mp3"]}
    stage.clocks.update(own)
    clock_of = {mount: mount if mount in own else "mp3" for _, _, mount in STATIONS}
    app = App(stage, stage.relay, "perceived")
    app.launch()
    xtest = XTest(stage.env["DISPLAY"])
    budget = PreparationBudget()
    tunes = []  # per tune: kind, station, stamps, first audio, trace lines
    try:
        w = app.main_window()
        if not w:
            raise RuntimeError("the program's main window did not show")
        wait_until(lambda: any(ev.startswith("engine-warm") for _, ev in app.trace()), 20, 0.1)
        wait_until(lambda: all(stage.clocks[k].period() for k in clock_of.values()), 20, 0.2)
        time.sleep(0.5)
        points = phases(n, "perceived")

        def stop():
            app.gdbus("org.mpris.MediaPlayer2.Player.Stop")
            _wait_quiet(app.sink)

        for i in range(n):
            row, number, mount = STATIONS[i % len(STATIONS)]
            # The double-click.
            app.xdo("mousemove", "--window", w, "540", str(row_y(row)))
            budget.wait()
            mark = len(app.trace())
            pause_for_phase(stage, clock_of[mount], points[i])
            first = xtest.click()
            time.sleep(max(0.0, first + PRESS_GAP_S - now()))
            second = xtest.click()
            heard = app.sink.wait_first(first, TIMEOUT)
            tunes.append({"kind": "double-click", "row": row, "station": number, "presses": (first, second),
                          "audio": heard, "mark": mark})
            out["after the second press"].append(None if heard is None else (heard - second) * 1000.0)
            out["after the first press"].append(None if heard is None else (heard - first) * 1000.0)
            time.sleep(PLAYED_S)
            stop()

            # Enter after a keyboard selection of the other station: the player has the focus
            # since the tune; Shift+Tab gives it back to the list, on the row just tuned.
            row_to, number_to, mount_to = STATIONS[(i + 1) % len(STATIONS)]
            app.xdo("windowactivate", "--sync", w)
            app.xdo("key", "--clearmodifiers", "shift+Tab")
            budget.wait()
            mark = len(app.trace())
            step = "Down" if row_to > row else "Up"
            app.xdo("key", "--delay", "15", "--repeat", str(abs(row_to - row)), step)
            time.sleep(REST_S)
            pause_for_phase(stage, clock_of[mount_to], points[i])
            enter = xtest.key("Return")
            heard = app.sink.wait_first(enter, TIMEOUT)
            tunes.append({"kind": "Enter", "row": row_to, "station": number_to, "presses": (enter,),
                          "audio": heard, "mark": mark})
            out["after Enter"].append(None if heard is None else (heard - enter) * 1000.0)
            time.sleep(PLAYED_S)
            stop()
        trace = app.trace()
    finally:
        xtest_round_trips = xtest.round_trips
        xtest.close()
        app.close()
        for mount, clock in own.items():
            del stage.clocks[mount]
            clock.close()
    _check_tunes(tunes, trace, out)
    if details is not None:
        details.update(tunes=tunes, phases=tune_phases(tunes, trace),
                       xtest_round_trip_ms=median(xtest_round_trips) * 1000.0 if xtest_round_trips else None)
    return out


def _slices(tunes, trace):
    """Each tune's trace lines: from its mark to the next tune's."""
    marks = [t["mark"] for t in tunes] + [len(trace)]
    return [trace[a:b] for a, b in zip(marks, marks[1:])]


def _check_tunes(tunes, trace, out):
    """A tune whose trace shows another station tuned, or no preparation where the user
    pointed, counts as failed: the figure would be of something else."""
    keys = {"double-click": ("after the second press", "after the first press"), "Enter": ("after Enter",)}
    seen = {k: 0 for k in keys}
    for tune, lines in zip(tunes, _slices(tunes, trace)):
        index = seen[tune["kind"]]
        seen[tune["kind"]] += 1
        events = [ev for _, ev in lines]
        tuned = [ev for ev in events if ev.startswith("url-set ")]
        prepared = f"intent-prepare {tune['row']}" in events
        tune["early answer taken"] = "http-early-answer" in events
        tune["prepared connection taken"] = "http-prepared-connection" in events
        ok = (len(tuned) == 1 and tuned[0].endswith(f"/listen/kelvora{tune['station']}") and prepared)
        if not ok:
            log(f"perceived: {tune['kind']} on row {tune['row']} did not tune as meant "
                f"(tuned: {tuned}, prepared: {prepared})")
            for key in keys[tune["kind"]]:
                out[key][index] = None


# Where a perceived zap goes, from the program's trace: (label, from event, to event).
# "press" is the bench's stamp of the press that tunes (the second, or Enter), "first press"
# that of a double-click's first; both are put on the trace's clock (see tune_phases).
TRACE_PHASES = (
    ("first press to the intent's preparation", "first press", "intent-prepare"),
    ("preparation to the early request sent", "intent-prepare", "prepare-early-request"),
    ("tuning press to the tune (url-set)", "press", "url-set"),
    ("url-set to the held answer taken", "url-set", "http-early-answer"),
    ("url-set to response headers", "url-set", "http-headers"),
    ("headers to first body bytes", "http-headers", "http-first-bytes"),
    ("first bytes to first buffer at the sink", "http-first-bytes", "first-buffer"),
    ("first buffer to first audio at the pipe", "first-buffer", "audio"),
)


def tune_phases(tunes, trace):
    """Per kind of tune, per phase, milliseconds. The trace's clock (seconds since the
    program's start) is put on the bench's by the median gap between each tune's first
    buffer at the sink and its first bytes in the pipe, which follow within a fraction of a
    millisecond (an unbuffered filesink)."""
    slices = _slices(tunes, trace)
    gaps = []
    for tune, lines in zip(tunes, slices):
        fb = next((t for t, ev in lines if ev == "first-buffer"), None)
        if fb is not None and tune["audio"] is not None:
            gaps.append(tune["audio"] - fb)
    offset = median(gaps)
    out = {}
    if offset is None:
        return out
    for tune, lines in zip(tunes, slices):
        at = {"press": tune["presses"][-1] - offset, "audio": tune["audio"] - offset if tune["audio"] else None}
        if len(tune["presses"]) > 1:
            at["first press"] = tune["presses"][0] - offset
        for t, ev in lines:
            name = ev.split(" ", 1)[0]
            # The stream's answer: after the tune (a playlist's own answer comes before it).
            if name in ("http-headers", "http-first-bytes") and "url-set" not in at:
                continue
            at.setdefault(name, t)
        for label, a, z in TRACE_PHASES:
            if at.get(a) is not None and at.get(z) is not None:
                out.setdefault(tune["kind"], {}).setdefault(label, []).append((at[z] - at[a]) * 1000.0)
    return out


def summary_lines(res, details=None):
    """The run's lines: median and range of each figure, and the trace's phases."""
    lines = []
    for key, values in res.items():
        ok = sorted(v for v in values if v is not None)
        if ok:
            lines.append(f"perceived zap, {key}: median {median(ok):.1f} ms, range {ok[0]:.1f}-{ok[-1]:.1f} ms, "
                         f"{len(ok)} of {len(values)} tunes")
    for kind, per in ((details or {}).get("phases") or {}).items():
        parts = [f"{label} {median(v):.1f}" for label, v in per.items() if v]
        lines.append(f"perceived zap, {kind}, median per phase (ms): " + "; ".join(parts))
    for kind, what in (("double-click", "early answer taken"), ("Enter", "prepared connection taken")):
        of = [t for t in (details or {}).get("tunes", []) if t["kind"] == kind]
        if of:
            lines.append(f"perceived zap, {kind}: the tune took the {what.replace(' taken', '')} in "
                         f"{sum(t[what] for t in of)} of {len(of)}")
    if details and details.get("xtest_round_trip_ms") is not None:
        lines.append(f"perceived zap: a press's stamp to the X server having handled it, median "
                     f"{details['xtest_round_trip_ms']:.2f} ms")
    return lines

