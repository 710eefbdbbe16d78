"""The program's figures: start-up, CPU, idle, growth over many titles and tunings, and the
GUI thread's answers while the user clicks."""

import os
import re
import shutil
import subprocess
import threading
import time

from benchlib import Child, FifoSink, cpu_seconds, now, rss_kib, wait_until
from player_figures import TIMEOUT


class App:
    """The real program under the stage's X server, window manager and tray."""

    launches = 0

    def __init__(self, stage, relay, tag, trace="1", fresh=True):
        self.stage = stage
        self.home = os.path.join(stage.work, "home-app-" + tag)
        if fresh:
            shutil.rmtree(self.home, ignore_errors=True)
        self.fifo = os.path.join(stage.work, f"app-{tag}.fifo")
        self.sink = FifoSink(self.fifo)
        e = dict(stage.env)
        for k in ("config", "cache", "data", "run"):
            os.makedirs(os.path.join(self.home, k), mode=0o700, exist_ok=True)
        e.update(
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_CACHE_HOME=os.path.join(self.home, "cache"),
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
            QT_QPA_PLATFORM="xcb",
            TUNIVOX_RELAY=relay,
            TUNIVOX_SITE=stage.relay,
            TUNIVOX_TRACE=trace,
            TUNIVOX_AUDIO_SINK=f"filesink location={self.fifo} buffer-mode=unbuffered",
        )
        self.env = e
        App.launches += 1  # a trace of its own for each start, also in a shared home
        self.trace_log = os.path.join(self.home, f"trace-{App.launches}.log")

    def launch(self):
        self.err = open(self.trace_log, "w")
        self.proc = Child([self.stage.app], env=self.env, stderr=self.err)
        return self.proc

    def xdo(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout.split()

    def gdbus(self, method, *args):
        """A call on the program's media-player object over the stage's session bus."""
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tivelotunivox", "--object-path",
             "/org/mpris/MediaPlayer2", "--method", method, *args],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10,
        ).returncode

    def windows(self):
        return self.xdo("search", "--onlyvisible", "--pid", str(self.proc.pid))

    def main_window(self, timeout=20):
        """The main window: the visible one the splash leaves behind (the list has focus)."""
        found = []

        def seen():
            ws = [w for w in self.windows() if self._is_main(w)]
            found[:] = ws
            return bool(ws)

        wait_until(seen, timeout, 0.1)
        return found[0] if found else None

    def _is_main(self, w):
        geo = self.xdo("getwindowgeometry", w)
        m = re.search(r"Geometry: (\d+)x(\d+)", " ".join(geo))
        return bool(m) and int(m.group(2)) > 400  # the splash is smaller than the main window

    def key(self, window, *keys):
        self.xdo("windowactivate", "--sync", window)
        self.xdo("key", "--clearmodifiers", *keys)

    def close(self):
        self.proc.stop(grace=3.0)
        self.err.close()
        self.sink.close()

    def trace(self):
        out = []
        for line in open(self.trace_log, errors="replace"):
            m = re.match(r"TUNIVOX_TRACE (\S+) (.*)", line)
            if m:
                out.append((float(m.group(1)) / 1000.0, m.group(2)))
        return out


class MapWatch:
    """The X server's own reports of top-level windows being mapped, stamped as they arrive
    (one `xev` on the root window for the whole start), so a window's appearance is timed
    without polling. Polling with a new `xdotool` process each time saw a window 20-60 ms
    after it was mapped while the program starting took the cores."""

    def __init__(self, env):
        self.events = []  # (time, kind, window, parent)
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        )
        self.ready = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Listening once a change of a root property of our own comes back.
        wait_until(lambda: self.proc.poll() is not None or self._poke(env), 5, 0.05)
        if not self.ready:
            raise SystemExit("xev did not start listening on the root window")

    def _poke(self, env):
        subprocess.run(["xprop", "-root", "-f", "TUNIVOX_BENCH", "8s", "-set", "TUNIVOX_BENCH", "1"], env=env)
        time.sleep(0.02)
        return self.ready

    def _read(self):
        block, stamp = [], None
        for line in self.proc.stdout:
            if not line.strip():
                if block:
                    self._keep(stamp, " ".join(block))
                block, stamp = [], None
                continue
            if not block:
                stamp = now()
            block.append(line.strip())

    def _keep(self, stamp, text):
        kind = text.split(" ", 1)[0]
        if kind == "PropertyNotify":
            self.ready = True
        elif kind == "ReparentNotify":
            m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+), parent (0x[0-9a-f]+)", text)
            if m:
                self.events.append((stamp, kind, int(m.group(1), 16), int(m.group(2), 16)))
        elif kind == "MapNotify":
            m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", text)
            if m:
                self.events.append((stamp, kind, int(m.group(1), 16), None))

    def mapped_at(self, client):
        """When the window `client` (as xdotool names it) first became visible: the map of
        the frame the window manager put it in, or of the window itself."""
        client = int(client)
        shown = {client}
        for t, kind, window, parent in list(self.events):
            if kind == "ReparentNotify" and window == client:
                shown.add(parent)
            elif kind == "MapNotify" and window in shown:
                return t
        return None

    def close(self):
        self.proc.kill()
        self.proc.wait()


def app_startup(stage, n):
    """Exec to the splash on screen and to the main window on screen, from the X server's
    map reports; the splash's own second is taken out of the second figure. The windows
    are found by polling the X server (every 10 ms), then timed by the reports. The starts
    share one home, as a user's do, after a first one that is not counted (it builds
    GStreamer's registry cache there, in a process of its own that takes a core)."""
    splash, main = [], []
    for i in range(-1, n):
        app = App(stage, stage.relay, "start", fresh=i < 0)
        watch = MapWatch(app.env)
        c = app.launch()
        t_splash = t_main = None
        w_splash = w_main = None
        first = None
        deadline = now() + 20
        while now() < deadline and t_main is None:
            ws = app.windows()
            t = now()
            if ws and t_splash is None:
                t_splash, first = t, set(ws)
                w_splash = ws[0]
            elif ws and first is not None and set(ws) - first:
                mains = [w for w in set(ws) - first if app._is_main(w)]
                if mains:
                    t_main, w_main = t, mains[0]
            time.sleep(0.01)
        watch.close()
        if i >= 0:
            # The reports' times where they have the window; the polled ones otherwise.
            if w_splash is not None:
                t_splash = watch.mapped_at(w_splash) or t_splash
            if w_main is not None:
                t_main = watch.mapped_at(w_main) or t_main
            splash.append(None if t_splash is None else t_splash - c.t_exec)
            main.append(None if t_main is None else t_main - c.t_exec - 1.0)
        if i < 0:  # let the registry be written
            wait_until(lambda: any(ev.startswith("engine-warm") for _, ev in app.trace()), 20, 0.1)
        app.close()
        time.sleep(0.5)
    return splash, main


def app_cpu(stage, seconds):
    """The real program playing the 128 kbit/s mount with its window shown and the caption
    line set, then idle in the tray."""
    app = App(stage, stage.side + "/b128", "cpu")
    app.launch()
    res = {}
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(1.0)
        t0 = now()
        app.key(w, "Down", "Return")
        if app.sink.wait_first(t0, TIMEOUT) is None:
            return None
        time.sleep(2.0)
        cpu0 = cpu_seconds(app.proc.pid)
        time.sleep(seconds)
        res["cpu"] = cpu_seconds(app.proc.pid) - cpu0
        res["rss_mib"] = rss_kib(app.proc.pid) / 1024.0
        res["caption"] = subprocess.run(
            ["xdotool", "getwindowname", w], env=app.env, capture_output=True, text=True
        ).stdout.strip()
    finally:
        app.close()
    return res


def app_idle(stage, seconds):
    """The real program started and sent to the tray (minimised), nothing playing."""
    app = App(stage, stage.relay, "idle")
    app.launch()
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(2.0)
        app.xdo("windowminimize", "--sync", w)
        time.sleep(3.0)
        hidden = w not in app.windows()
        cpu0 = cpu_seconds(app.proc.pid)
        time.sleep(seconds)
        pct = 100.0 * (cpu_seconds(app.proc.pid) - cpu0) / seconds
        return {"idle_pct": pct, "hidden": hidden, "rss_mib": rss_kib(app.proc.pid) / 1024.0}
    finally:
        app.close()


def app_growth(stage, titles, tunings, warmup):
    """RSS of the real program over `titles` ICY title changes and `tunings` tunings
    (Down, Enter in the station list), against a stream that changes title 10 times a second."""
    app = App(stage, stage.side + "/fast", "growth")
    app.launch()
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(1.0)

        def count(prefix):
            return sum(1 for _, ev in app.trace() if ev.startswith(prefix))

        def tune(i):
            # After a tune the keyboard focus is no longer on the list: double-click rows
            # 3 and 4 (near the top, so the list does not scroll) in turn.
            app.xdo("mousemove", "--window", w, "540", str(26 + 14 * (2 + i % 2)), "click", "--repeat", "2", "--delay", "60", "1")

        tune(0)
        app.sink.wait_first(now(), TIMEOUT)
        time.sleep(warmup)  # fonts, caches, the first pages and covers
        base = rss_kib(app.proc.pid)
        items0 = count("new-item")
        deadline = now() + titles / 10.0 * 2 + 30
        while count("new-item") - items0 < titles and now() < deadline:
            time.sleep(2.0)
        after_titles = rss_kib(app.proc.pid)
        title_count = count("new-item") - items0
        tunes0 = count("url-set")
        for i in range(1, tunings + 1):
            tune(i)
            time.sleep(0.8)
        time.sleep(3.0)
        final = rss_kib(app.proc.pid)
        return {
            "base_mib": base / 1024.0,
            "after_titles_mib": after_titles / 1024.0,
            "final_mib": final / 1024.0,
            "titles": title_count,
            "tunings": count("url-set") - tunes0,
        }
    finally:
        app.close()


HEARTBEAT_MS = 4.0  # the interval of the program's heartbeat (TUNIVOX_TRACE=heartbeat)


def stalls(trace, a, b):
    """Worst and 99th-percentile lateness (ms) of the GUI thread's heartbeat between trace
    times a and b (s), on the wall clock and counting only the thread's own CPU time over
    each late tick (what is left of a stall once waiting for a core on a loaded machine is
    taken out). Ticks under 2 ms late are not written, so a 99th percentile among them
    reads as 0 (under 2 ms)."""
    late = [ev.split() for t, ev in trace if ev.startswith("gui-late ") and a <= t <= b]
    wall = sorted((float(f[1]) for f in late), reverse=True)
    cpu = sorted((float(f[3]) if len(f) > 3 else float(f[1]) for f in late), reverse=True)
    # Each tick that ran stands for one interval of the span; a late tick for its lateness too.
    ticks = max(1, int(((b - a) * 1000.0 - sum(wall)) / HEARTBEAT_MS))
    k = ticks // 100

    def at(values, i):
        return values[i] if i < len(values) else 0.0

    return {"worst": at(wall, 0), "p99": at(wall, k), "worst_cpu": at(cpu, 0), "p99_cpu": at(cpu, k),
            "ticks": ticks}


def worst_stalls(trace, a, b, count=5):
    """The longest stalls between a and b, each with the trace events that came just before
    its end (what the GUI thread was doing)."""
    out = []
    for i, (t, ev) in enumerate(trace):
        if ev.startswith("gui-late ") and a <= t <= b:
            fields = ev.split()
            late = float(fields[1])
            cpu = float(fields[3]) if len(fields) > 3 else late
            before = [e for tt, e in trace[max(0, i - 40) : i] if tt >= t - late / 1000.0 - 0.005
                      and not e.startswith("gui-")]
            out.append((late, t, before[-6:], cpu))
    return sorted(out, reverse=True)[:count]


def app_responsiveness(stage, clicks):
    """How long the program's GUI thread stays away from its event loop (its heartbeat's
    lateness) during: the second after the splash hands over, a tune of a live station, a
    title change, an advert skipped with two covers fetched, hiding to the tray and back,
    and `clicks` fast double-clicks on stations."""
    # As for the start-up figure: a first start in the same home, not counted, builds
    # GStreamer's registry cache (in a process of its own that takes a core for a second
    # or more), which every later start finds.
    first_start = App(stage, stage.side + "/b128", "resp")
    first_start.launch()
    wait_until(lambda: any(ev.startswith("engine-warm") for _, ev in first_start.trace()), 20, 0.1)
    first_start.close()
    time.sleep(0.5)
    app = App(stage, stage.side + "/b128", "resp", trace="heartbeat", fresh=False)
    app.launch()
    spans = {}
    try:
        w = app.main_window()
        if not w:
            return None
        t0 = app.proc.t_exec

        def at(t):  # the bench's clock to the trace's (seconds since the program's start)
            return t - t0

        def first(event, after, timeout=TIMEOUT):
            found = []

            def seen():
                found[:] = [t for t, ev in app.trace() if ev.startswith(event) and t >= after]
                return bool(found)

            wait_until(seen, timeout, 0.05)
            return found[0] if found else None

        handed = first("main-begin", 0.0)
        if handed is not None:
            spans["the second after the splash hands over"] = (handed, handed + 1.0)
        time.sleep(1.5)

        a = now()
        app.xdo("mousemove", "--window", w, "540", str(26 + 14 * 2), "click", "--repeat", "2", "--delay", "60", "1")
        t = app.sink.wait_first(a, TIMEOUT)
        if t is not None:
            spans["a tune of a live station, to 1 s after its first audio"] = (at(a), at(t) + 1.0)
        time.sleep(2.0)

        a = now()
        stage.set_title("/bench128.mp3", f"Bench Artist - Changed {int(a)}")
        t = first("new-item", at(a))
        if t is not None:
            spans["a title change, to 0.5 s after the new item"] = (at(a), t + 0.5)
        time.sleep(1.0)

        covers0 = stage.covers_served
        a = now()
        app.gdbus("org.mpris.MediaPlayer2.Player.OpenUri", stage.side + "/advert/then-song.asx")
        wait_until(lambda: stage.covers_served - covers0 >= 2, TIMEOUT, 0.05)
        t = now()
        if stage.covers_served - covers0 >= 2:
            spans["an advert skipped and a song's two covers fetched, to 1 s after"] = (at(a), at(t) + 1.0)
        time.sleep(1.5)

        a = now()
        app.xdo("windowminimize", "--sync", w)
        wait_until(lambda: w not in app.windows(), 10, 0.05)
        time.sleep(0.5)
        app.gdbus("org.mpris.MediaPlayer2.Raise")
        wait_until(lambda: w in app.windows(), 10, 0.05)
        t = now()
        spans["hiding to the tray and restoring, to 0.5 s after"] = (at(a), at(t) + 0.5)
        time.sleep(1.5)

        app.xdo("windowactivate", "--sync", w)
        a = now()
        for i in range(clicks):
            app.xdo("mousemove", "--window", w, "540", str(26 + 14 * (2 + i % 2)),
                    "click", "--repeat", "2", "--delay", "40", "1")
            time.sleep(0.03)
        t = now()
        spans[f"{clicks} fast double-clicks on stations, to 1 s after"] = (at(a), at(t) + 1.0)
        time.sleep(1.5)
        trace = app.trace()
    finally:
        app.close()
    res = {"spans": {}, "worst": {}}
    for name, (a, b) in spans.items():
        res["spans"][name] = stalls(trace, a, b)
        res["worst"][name] = worst_stalls(trace, a, b)
    end = trace[-1][0] if trace else 0.0
    res["spans"]["the whole run"] = stalls(trace, spans.get("the second after the splash hands over", (0, 0))[0], end)
    return res
