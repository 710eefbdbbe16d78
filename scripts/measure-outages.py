#!/usr/bin/env python3
"""What a listener hears and sees when the station goes away and comes back: the real program,
on a private X server, tuned to a live mount of a real Icecast on 127.0.0.1 that ffmpeg feeds as
a source client. The source is stopped for each outage in turn, and Icecast itself is stopped
and started again; for each, the status texts the player shows, whether it ever stops, and how
long after the source's return (its mount answering again) the audio is back. With
--opus-starts, liquidsoap's Opus is tuned in the first seconds of its source first.

    python3 scripts/measure-outages.py --app build/src/app/TiveloTunivox
    python3 scripts/measure-outages.py --app ... --source-away 5,20,120 --server-away 20 --runs 2
    python3 scripts/measure-outages.py --app ... --opus-starts 3 --source-away "" --server-away ""

Not part of the test suite. Loopback only; every process it starts ends with it."""

import argparse
import os
import re
import secrets
import signal
import socket
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from e2e_support import Harness, TestFailure, check, wait_until  # noqa: E402
from e2e_watch import StationList  # noqa: E402

STATION = ("Radio Nepal", 17)
MOUNT = f"/listen/kelvora{STATION[1]}"  # the station's address itself is the live mount
ELSEWHERE = ("Kantipur FM", 11)  # a station this Icecast does not carry
BACK_WITHIN = 120.0  # a bound on the wait for audio after the return; it measures nothing


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Station:
    """Icecast on a loopback port and ffmpeg as the live source of one mount."""

    CONFIG = """<icecast>
  <limits><sources>2</sources><clients>10</clients><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65536</burst-size></limits>
  <authentication><source-password>{password}</source-password>
    <admin-user>admin</admin-user><admin-password>{password}</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><logdir>{folder}</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>{admin}</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  {owner}
</icecast>
"""

    def __init__(self, h):
        self.h = h
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.password = secrets.token_hex(8)
        self.folder = os.path.join(h.work, "icecast")
        os.makedirs(self.folder, exist_ok=True)
        self.config = os.path.join(self.folder, "icecast.xml")
        owner = ""
        if os.geteuid() == 0:  # Icecast will not run as root: it runs as nobody and logs as nobody
            owner = "<security><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
            os.chmod(h.work, 0o755)
            os.chmod(self.folder, 0o777)
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(self.CONFIG.format(password=self.password, port=self.port, folder=self.folder,
                                       admin="/usr/share/icecast2/admin", owner=owner))
        os.chmod(self.config, 0o644)
        self.server = None
        self.source = None

    def answers(self, path="/status-json.xsl"):
        try:
            with urllib.request.urlopen(self.base + path, timeout=2) as answer:
                if path == MOUNT:
                    return len(answer.read(4096)) > 0
                return answer.status == 200
        except (OSError, urllib.error.URLError):
            return False

    def start_server(self):
        self.server = self.h.spawn("icecast", ["icecast2", "-c", self.config])
        wait_until(self.answers, 20, "Icecast to answer")

    def stop_server(self):
        self.h._stop(self.server)

    def start_source(self):
        """Starts ffmpeg as the mount's source; returns once the mount answers with audio."""
        self.source = self.h.spawn("ffmpeg-source", [
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
            "-content_type", "audio/mpeg", "-ice_name", "Outage Test",
            "-f", "mp3", f"icecast://source:{self.password}@127.0.0.1:{self.port}{MOUNT}"])
        wait_until(lambda: self.answers(MOUNT), 20, "the mount to carry audio")
        return time.monotonic()

    def stop_source(self):
        self.h._stop(self.source)

    def start_liquidsoap_opus(self, kbps=0):
        """liquidsoap as the mount's source, Opus in Ogg, playing two 3 s songs in turn (each
        song a new Ogg chain); returns once Icecast lists the mount."""
        songs = os.path.join(self.folder, "songs.m3u")
        if not os.path.exists(songs):
            names = []
            for number, hz in ((1, 440), (2, 660)):
                name = os.path.join(self.folder, f"song{number}.ogg")
                self.h.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=frequency={hz}:duration=3", "-metadata", f"title=Song {number}",
                            "-metadata", "artist=Outage Band", "-c:a", "libvorbis", name])
                os.chmod(name, 0o644)
                names.append(name)
            with open(songs, "w", encoding="utf-8") as f:
                f.write("\n".join(names) + "\n")
            os.chmod(songs, 0o644)
        script = os.path.join(self.folder, "opus.liq")
        with open(script, "w", encoding="utf-8") as f:
            f.write("settings.init.allow_root.set(true)\n"
                    f'songs = mksafe(playlist(mode="normal", reload_mode="never", "{songs}"))\n'
                    f'output.icecast(%opus{f"(bitrate={kbps})" if kbps else ""}, host="127.0.0.1", port={self.port}, '
                    f'password="{self.password}", mount="{MOUNT}", name="Outage Test", songs)\n')
        self.source = self.h.spawn("liquidsoap-source", ["liquidsoap", script])
        # Listed, not listened to: the program is to be the mount's first listener.
        wait_until(self.lists_mount, 30, "liquidsoap's mount to be up")

    def lists_mount(self):
        try:
            with urllib.request.urlopen(self.base + "/status-json.xsl", timeout=2) as answer:
                body = answer.read().decode("utf-8", "replace")
        except (OSError, urllib.error.URLError):
            return False
        return MOUNT in body or MOUNT.replace("/", "\\/") in body


def statuses_since(app, mark):
    """The reconnect statuses the player showed (each with the pause it announced), in order."""
    shown = []
    for _, _, event in app.trace(mark):
        match = re.fullmatch(r"retry-in (\d+) (.*)", event)
        if match and (not shown or shown[-1] != match.group(2)):
            shown.append(match.group(2))
    return shown


def outage(h, app, station, kind, seconds):
    """One outage; returns its row of figures."""
    mark = app.mark()
    went = time.monotonic()
    if kind == "source":
        station.stop_source()
    else:
        station.stop_source()
        station.stop_server()
    app.wait_trace(r"state 11", start=mark, what="the player to notice the outage")
    time.sleep(max(0.0, went + seconds - time.monotonic()))
    if kind == "server":
        station.start_server()
    returned = station.start_source()
    _, sounded, _ = app.wait_trace(r"state 3", start=mark, timeout=BACK_WITHIN,
                                   what="the audio to be back")
    states = app.states(mark)
    tries = len([e for _, _, e in app.trace(mark) if e.startswith("retry-in ")])
    last_try = [t for _, t, e in app.trace(mark) if e == "http-request" and t <= sounded]
    return dict(kind=kind, seconds=seconds, back_after=sounded - returned,
                silent_for=sounded - went, tries=tries, stopped=1 in states,
                from_try=(sounded - last_try[-1]) if last_try else float("nan"),
                statuses=statuses_since(app, mark))


def opus_starts(h, app, stations, station, runs, kbps):
    """liquidsoap's Opus through Icecast, tuned as soon as the mount answers: the decoder of a
    listener that joins in the source's first seconds may find nothing it can decode."""
    for run in range(runs):
        # Tuned away first (a station with no mount here: it stops), so that nothing listens to
        # the mount when its new source starts.
        mark = stations.tune(app, *ELSEWHERE)
        app.wait_trace(r"state 1", start=mark, what="the player to stop elsewhere")
        station.stop_source()
        station.start_liquidsoap_opus(kbps)
        mark = stations.tune(app, *STATION)
        tuned = time.monotonic()
        try:
            _, sounded, _ = app.wait_trace(r"state 3", start=mark, timeout=60, what="the Opus stream to play")
            outcome = f"played after {sounded - tuned:.2f} s"
        except TestFailure:
            outcome = "did not play"
        retries = [e for _, _, e in app.trace(mark) if e.startswith("decoder-retry ")]
        print(f"liquidsoap Opus ({f'{kbps} kbit/s' if kbps else 'its own bitrate'}) tuned in its first seconds, "
              f"run {run + 1}: {outcome}; "
              f"{len(retries)} fresh connection(s) after a decoder error"
              f"{': ' + retries[0][len('decoder-retry '):] if retries else ''}", flush=True)
    station.stop_source()
    station.start_source()
    mark = stations.tune(app, *STATION)
    app.wait_trace(r"state 3", start=mark, what="the MP3 station to play again")


def measure(h, options):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    station = Station(h)
    station.start_server()
    station.start_source()
    h.relay = station.base
    app = h.start_app(audio_sink=options.audio_sink)
    main = app.wait_main_window()
    stations = StationList(h, main)
    mark = stations.tune(app, *STATION)
    app.wait_trace(r"state 3", start=mark, what="the station to play")
    if options.opus_starts:
        opus_starts(h, app, stations, station, options.opus_starts, options.opus_kbps)
    plan = [("source", s) for s in options.source_away] + [("server", s) for s in options.server_away]
    rows = []
    for _ in range(options.runs):
        for kind, seconds in plan:
            time.sleep(options.play_between)
            row = outage(h, app, station, kind, seconds)
            rows.append(row)
            print(f"{'source stopped' if kind == 'source' else 'Icecast stopped'} {seconds:g} s: audio back "
                  f"{row['back_after']:.2f} s after the return ({row['from_try']:.2f} s after the last "
                  f"try began), {row['silent_for']:.1f} s of silence, {row['tries']} tries, "
                  f"stopped: {'yes' if row['stopped'] else 'no'}; statuses: {' | '.join(row['statuses'])}",
                  flush=True)
    app.assert_running()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the program's executable")
    parser.add_argument("--out-dir", default=None, help="where the logs go when it fails")
    parser.add_argument("--source-away", default="5,20,120",
                        help="seconds the source is stopped, one outage each (5,20,120)")
    parser.add_argument("--server-away", default="20", help="seconds Icecast is stopped (20)")
    parser.add_argument("--runs", type=int, default=1, help="times through the whole list (1)")
    parser.add_argument("--opus-starts", type=int, default=0,
                        help="first, tune this many times to liquidsoap's Opus as its source starts (0)")
    parser.add_argument("--opus-kbps", type=int, default=0, help="the Opus bitrate (0: liquidsoap's own)")
    parser.add_argument("--play-between", type=float, default=20,
                        help="seconds of play before each outage (20: past the steady-play mark)")
    parser.add_argument("--audio-sink", default="fakesink sync=true")
    options = parser.parse_args()
    options.source_away = [float(s) for s in options.source_away.split(",") if s]
    options.server_away = [float(s) for s in options.server_away.split(",") if s]
    out_dir = options.out_dir or os.path.join(os.path.dirname(os.path.abspath(options.app)), "outages")

    def on_signal(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)
    harness = Harness("outages", argparse.Namespace(app=options.app, source_dir=SOURCE_DIR, out_dir=out_dir))
    status = 1
    try:
        rows = measure(harness, options)
        check(not any(r["stopped"] for r in rows), "the player stopped during an outage")
        status = 0
    except TestFailure as failure:
        print(f"FAILED: {failure}", flush=True)
    finally:
        harness.close(keep_logs=status != 0)
    sys.exit(status)


if __name__ == "__main__":
    main()
