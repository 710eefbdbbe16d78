#!/usr/bin/env python3
"""A long run of the real program: it plays live stations of the local demo relay whose titles
change every few seconds, is tuned to the other station every minute, and at the end is tuned
many times in a row as fast as double clicks go; with --outage, a live station's source is
taken away for that long in between, and the program must keep trying and play it again.
Resident memory, threads, open descriptors, CPU time and the window's worst answer time (a
_NET_WM_PING round trip) are reported at the start, at every sampling point and at the end.
Fails when the program dies, a tuning is lost, the player stops during the outage or the window
stops answering.

Runs on a private X server and session bus, through the end-to-end tests' harness."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from e2e_support import EVENT_TIMEOUT, Harness, TestFailure, check, wait_until  # noqa: E402
from e2e_watch import StationList, TitleChanger, proc_figures  # noqa: E402
from window_ping import PingMonitor  # noqa: E402

# The live MP3 stations whose titles the soak changes: (list name, station number, mount).
LIVE = [("Radio Nepal", 17, "/kelvora17.mp3"), ("Kantipur FM", 11, "/kelvora11.mp3")]
FROZEN_AFTER = 5.0  # a ping unanswered this long counts as a frozen window


class Report:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.started = time.monotonic()

    def line(self, text):
        stamped = f"[{time.strftime('%H:%M:%S')} +{time.monotonic() - self.started:7.0f} s] {text}"
        print(stamped, flush=True)
        self.file.write(stamped + "\n")
        self.file.flush()

    def sample(self, label, pid, ping, extra=""):
        figures = proc_figures(pid)
        count, worst, unanswered = ping.reset()
        self.line(f"SAMPLE {label:<12} rss {figures['rss_kb'] / 1024:6.1f} MiB  peak {figures['hwm_kb'] / 1024:6.1f} MiB"
                  f"  threads {figures['threads']:3d}  fds {figures['fds']:3d}  cpu {figures['cpu_s']:7.1f} s"
                  f"  pings {count} worst {worst * 1000:.0f} ms unanswered {unanswered}{extra}")
        return figures, unanswered


class SourceOutage:
    """Takes the demo relay's live source of one mount away (its source client ended) and brings
    it back (the same command started again), as a station whose source client restarts."""

    def __init__(self, h, mount):
        self.state_file = os.path.join(h.work, "relay", "state.json")
        self.log = os.path.join(h.work, f"source-again{mount.replace('/', '-')}.log")
        for pid in self.state()["pids"]:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = [a.decode() for a in f.read().split(b"\0") if a]
            except OSError:
                continue
            if "--mount" in argv and argv[argv.index("--mount") + 1] == mount:
                self.pid, self.argv = pid, argv
                return
        raise TestFailure(f"no source client of {mount} in the demo relay")

    def state(self):
        with open(self.state_file, encoding="utf-8") as f:
            return json.load(f)

    def stop(self):
        os.killpg(self.pid, signal.SIGTERM)  # its own session, as the relay starts it

        def ended():
            try:
                with open(f"/proc/{self.pid}/stat", encoding="utf-8") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"
            except OSError:
                return True

        wait_until(ended, EVENT_TIMEOUT, "the source client to end")

    def start(self):
        with open(self.log, "ab") as out:
            client = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      start_new_session=True)
        # The relay's stop ends it with the rest.
        state = self.state()
        state["pids"].append(client.pid)
        with open(self.state_file, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=1)
        self.pid = client.pid


def outage(h, options, report, app, ping, stations):
    """The station's source away for options.outage seconds: the player must keep trying, never
    stop, and play again once the source is back. Returns the pings left unanswered."""
    name, station, mount = LIVE[0]
    mark = stations.tune(app, name, station)
    app.wait_trace(r"state 3", start=mark, what=f"{name} to play")
    time.sleep(20)  # past the steady-play mark: the outage's tries start from the first
    source = SourceOutage(h, mount)
    mark = app.mark()
    went = time.monotonic()
    source.stop()
    app.wait_trace(r"state 11", start=mark, what="the player to notice the outage")
    report.line(f"OUTAGE {mount} source stopped for {options.outage:.0f} s")
    frozen = 0
    next_sample = went + options.sample_every
    while time.monotonic() < went + options.outage:
        app.assert_running()
        if time.monotonic() >= next_sample:
            frozen += report.sample(f"outage {(time.monotonic() - went) / 60:.0f} min", app.pid, ping)[1]
            next_sample += options.sample_every
        time.sleep(min(1.0, max(0.0, went + options.outage - time.monotonic())))
    stopped = 1 in app.states(mark)
    source.start()
    returned = time.monotonic()
    _, sounded, _ = app.wait_trace(r"state 3", start=mark, timeout=120, what="the station to play again")
    shown = []
    for _, _, event in app.trace(mark):
        match = re.fullmatch(r"retry-in \d+ (.*)", event)
        if match and match.group(1) not in shown:
            shown.append(match.group(1))
    tries = len([e for _, _, e in app.trace(mark) if e.startswith("retry-in ")])
    frozen += report.sample("outage-end", app.pid, ping,
                            f"  audio back {sounded - returned:.1f} s after the source's return, {tries} tries,"
                            f" stopped: {'yes' if stopped else 'no'}; statuses: {' | '.join(shown)}")[1]
    check(not stopped, "the player stopped during the outage")
    return frozen


def soak(h, options, report):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    relay = h.start_relay()
    app = h.start_app(audio_sink=options.audio_sink)
    main = app.wait_main_window()
    ping = PingMonitor(h.display, main, interval=0.2, timeout=FROZEN_AFTER)
    titles = TitleChanger(relay, os.path.join(h.work, "relay", "passwords"), [m for _, _, m in LIVE],
                          options.title_interval)
    try:
        run(h, options, report, app, main, ping, titles)
    finally:
        titles.close()
        ping.close()


def run(h, options, report, app, main, ping, titles):
    stations = StationList(h, main)
    frozen = 0
    start, _ = report.sample("start", app.pid, ping)

    def tune(name, station):
        """True once the station plays."""
        try:
            mark = stations.tune(app, name, station)
            app.wait_trace(r"state 3", start=mark, what=f"{name} to play")
            return True
        except TestFailure as failure:
            app.assert_running()
            report.line(f"MISS {failure}")
            return False

    # --- the long spell: live stations, a title change every few seconds, a tuning a minute
    deadline = time.monotonic() + options.duration
    next_sample = time.monotonic() + options.sample_every
    tunes = missed = 0
    items_mark = app.mark()
    while time.monotonic() < deadline:
        name, station, _ = LIVE[tunes % len(LIVE)]
        tunes += 1
        missed += not tune(name, station)
        next_tune = min(time.monotonic() + options.tune_every, deadline)
        while time.monotonic() < next_tune:
            app.assert_running()
            if time.monotonic() >= next_sample:
                items = len(app.items(items_mark))
                items_mark = app.mark()
                _, unanswered = report.sample(
                    f"{(time.monotonic() - report.started) / 60:.0f} min", app.pid, ping,
                    f"  tunes {tunes} missed {missed} new-items {items} titles-set {titles.sent}")
                frozen += unanswered
                next_sample += options.sample_every
            time.sleep(min(1.0, max(0.0, next_tune - time.monotonic())))
    items = len(app.items(items_mark))
    _, unanswered = report.sample("long-end", app.pid, ping,
                                  f"  tunes {tunes} missed {missed} new-items {items} titles-set {titles.sent}"
                                  f" title-failures {titles.failed}")
    frozen += unanswered

    # --- the station's source away for a long while
    if options.outage > 0:
        frozen += outage(h, options, report, app, ping, stations)

    # --- the rapid tunings: double clicks on the first two rows, one after the other
    stations.focus_list()
    h.key("Home")
    mark = app.mark()
    done = 0
    while done < options.rapid:
        batch = min(10, options.rapid - done)
        stations.double_click_rows(batch, first_row=done)
        done += batch
        app.assert_running()
        if done % 250 == 0 and done < options.rapid:
            frozen += report.sample(f"rapid {done}", app.pid, ping)[1]

    def rapid_tunes():
        return len([e for _, _, e in app.trace(mark) if e.startswith("url-set ")])

    wait_until(lambda: rapid_tunes() >= options.rapid, EVENT_TIMEOUT, f"{options.rapid} tunings to reach the player")
    app.wait_trace(r"state 3", start=mark, what="the last station to play")
    _, unanswered = report.sample("rapid-end", app.pid, ping, f"  rapid tunings {rapid_tunes()}")
    frozen += unanswered
    # Settled: what the rapid tunings leave behind once they are over.
    settle_until = time.monotonic() + 30
    while time.monotonic() < settle_until:
        app.assert_running()
        time.sleep(1)
    end, unanswered = report.sample("end", app.pid, ping)
    frozen += unanswered
    report.line(f"RESULT tunes {tunes} missed {missed}; rapid tunings {rapid_tunes()}/{options.rapid}; "
                f"rss {start['rss_kb'] / 1024:.1f} -> {end['rss_kb'] / 1024:.1f} MiB; "
                f"threads {start['threads']} -> {end['threads']}; fds {start['fds']} -> {end['fds']}; "
                f"unanswered pings {frozen}")
    check(missed == 0, f"{missed} of {tunes} tunings did not play")
    check(frozen == 0, f"the window left {frozen} pings unanswered for {FROZEN_AFTER:.0f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the program's executable")
    parser.add_argument("--out-dir", required=True, help="where the log (and, on failure, every log) goes")
    parser.add_argument("--duration", type=float, default=3600, help="seconds of the long spell (3600)")
    parser.add_argument("--title-interval", type=float, default=2, help="seconds between titles (2)")
    parser.add_argument("--tune-every", type=float, default=60, help="seconds between tunings (60)")
    parser.add_argument("--sample-every", type=float, default=600, help="seconds between samples (600)")
    parser.add_argument("--rapid", type=int, default=1000, help="tunings in a row at the end (1000)")
    parser.add_argument("--outage", type=float, default=0,
                        help="seconds a live station's source is away after the long spell (0: none; 600)")
    parser.add_argument("--audio-sink", default="fakesink sync=true")
    options = parser.parse_args()
    os.makedirs(options.out_dir, exist_ok=True)
    report = Report(os.path.join(options.out_dir, "soak.log"))
    report.line(f"SOAK duration {options.duration:.0f} s, a title every {options.title_interval:g} s, "
                f"a tuning every {options.tune_every:g} s, an outage of {options.outage:g} s, "
                f"then {options.rapid} rapid tunings")

    def on_signal(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)
    harness = Harness("soak", argparse.Namespace(app=options.app, source_dir=SOURCE_DIR, out_dir=options.out_dir))
    status = 1
    try:
        soak(harness, options, report)
        status = 0
        report.line("PASSED")
    except TestFailure as failure:
        report.line(f"FAILED: {failure}")
    finally:
        harness.close(keep_logs=status != 0)
    sys.exit(status)


if __name__ == "__main__":
    main()
