#!/usr/bin/env python3
"""The bench on an emulated slow network (`bench/run --wan`): the demo relay and its sources
in one network namespace, the bench's stage (X server, bus, window manager, the players, the
side server's clients) in another, joined by vde2's wirefilter (see wanlink.py). Figures per
round trip (0, 60 and 200 ms by default): the warm and cold zaps in pairs, ours and each
peer, of the station's ASX and of the MP3 mount; a bare client's floors; ours' warm zap
plain, got ready before and asked for at a press (prepared.py); the perceived zap of the
real window when bench/perceived.py is there. Then steadiness over a lossy, jittery
link and the cost of a partition.

Two processes: this one, in the machine's own namespace, makes the link, starts the relay
and removes everything at the end (also on Ctrl-C, SIGTERM or a failure); and the same
script with --inside, run in the players' namespace, which takes the figures and changes
the link through wirefilter's management socket. Needs root. Not part of the tests.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import FifoSink, audio_back, median, now, phases, what_brought_it_back  # noqa: E402
from benchshared import LIVE_MOUNTS, ROOT, guarded, log  # noqa: E402
from peers import Goodvibes, Mpv, Ours, Vlc  # noqa: E402
from prepared import PRESS_GAP_S, prepared_zaps  # noqa: E402
from player_figures import TIMEOUT, bare_get, first_body_bytes, pause_for_phase, server_floor, zap_cold, zap_warm  # noqa: E402
from report import cell, paired_lines, table, zap_figures  # noqa: E402
from stage import Stage  # noqa: E402
from wanlink import KEPT, RELAY_ADDR, LinkControl, WanLink, made_in_namespace, work_folder  # noqa: E402

try:  # the real window's perceived zap, where that figure exists
    from perceived import perceived_zap, summary_lines  # noqa: E402
except ImportError:
    perceived_zap = summary_lines = None

RELAY_PORT = 8000
UNDERRUN_GAP = 0.2  # a pause this long in a clock-paced output is the sink running dry
# The player's trace lines that tell of trouble with the stream, counted in the steady run.
TROUBLE = ("http-stall-race", "http-contender", "http-spliced", "http-stall-over", "http-failed", "stream-dropped",
           "retry-in", "output-late", "output-jumped", "buffering")
ALL_PEERS = (Mpv, Vlc, Goodvibes)


def arguments(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--app", required=True, help="the program's binary")
    ap.add_argument("--helper", required=True, help="the bench helper (tunivox_bench)")
    ap.add_argument("--rtts", default="0,60,200", help="round trips of the link, ms")
    ap.add_argument("--tunes", type=int, default=5, help="tunes per pair and per floor (5)")
    ap.add_argument("--peers", default="mpv,vlc,goodvibes")
    ap.add_argument("--only", default="zap,floor,prepared,perceived,steady,partition", help="figures to take")
    ap.add_argument("--steady-seconds", type=int, default=180, help="seconds of play on the lossy link (180)")
    ap.add_argument("--steady-rtt", default="150,40,2", help="round trip, jitter (ms) and loss each way (%%)")
    ap.add_argument("--partitions", type=int, default=3, help="partition runs (3)")
    ap.add_argument("--outage", type=float, default=8.0, help="seconds each partition lasts (8)")
    ap.add_argument("--partition-rtt", type=float, default=60, help="the link's round trip around a partition (ms)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, traces)")
    ap.add_argument("--out", help="write the tables (markdown) and raw results (json) next to this path")
    # Given by the outer process to the inner one.
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--work", help=argparse.SUPPRESS)
    ap.add_argument("--mgmt", help=argparse.SUPPRESS)
    ap.add_argument("--relay-ns", help=argparse.SUPPRESS)
    return ap.parse_args(argv)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = arguments(argv)
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        raise SystemExit("wan: needs root (network namespaces)")
    # A SIGTERM (a bound on the whole run) still removes everything through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = work_folder()
    os.chmod(work, 0o755)  # VLC runs as nobody
    try:
        with WanLink(work) as link:
            state = os.path.join(work, "relay")
            try:
                relay = start_relay(link, state)
                log(f"relay {relay} in {link.relay_ns}; the stage in {link.players_ns}")
                run_inside(link, argv, work)
            finally:
                subprocess.run(["ip", "netns", "exec", link.relay_ns, os.path.join(ROOT, "relay", "run-demo-relay.sh"),
                                "stop", "--state-dir", state], capture_output=True, timeout=60)
    finally:
        if args.keep:
            open(os.path.join(work, KEPT), "w").close()
            log("work folder kept:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def run_inside(link, argv, work):
    """This script again with --inside, in the players' namespace; stopped (it then stops
    its own stage) if this one ends first."""
    inner = subprocess.Popen(
        ["ip", "netns", "exec", link.players_ns, sys.executable, os.path.abspath(__file__), *argv,
         "--inside", "--work", work, "--mgmt", link.control.mgmt, "--relay-ns", link.relay_ns])
    try:
        code = inner.wait()
    finally:
        if inner.poll() is None:
            inner.terminate()
            try:
                inner.wait(60)
            except subprocess.TimeoutExpired:
                inner.kill()
                inner.wait()
    if code:
        raise SystemExit(code)


def start_relay(link, state):
    """The demo relay and its live sources in the relay's namespace, on its link address
    (its playlists name that address)."""
    os.makedirs(state, exist_ok=True)
    out = subprocess.run(
        ["ip", "netns", "exec", link.relay_ns, os.path.join(ROOT, "relay", "run-demo-relay.sh"), "start",
         "--bind", RELAY_ADDR, "--port", str(RELAY_PORT), "--state-dir", state, "--owner-pid", str(os.getpid())],
        capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise SystemExit("wan: the demo relay did not start:\n" + out.stderr)
    return out.stdout.strip().splitlines()[-1]


class OursOnClock(Ours):
    """The bench helper with its output at the pace of the pipeline's clock (filesink
    sync=true), so that a gap in its writes is a gap the listener hears."""

    name = "ours-on-clock"

    def env_for(self, fifo):
        e = super().env_for(fifo)
        e["TUNIVOX_AUDIO_SINK"] += " sync=true"
        return e

    def run_trace(self, since):
        """The trace its cold starts have written since `since` (trace_size before)."""
        with open(self.trace_log, errors="replace") as f:
            f.seek(since)
            return f.read()

    def trace_size(self):
        self.trace_log = self.trace_path("cold")
        return os.path.getsize(self.trace_log) if os.path.exists(self.trace_log) else 0


def connect_ms(url, n):
    """Milliseconds of each of n TCP connects to the address's host: one round trip each."""
    u = urllib.parse.urlparse(url)
    out = []
    for _ in range(n):
        t = now()
        with socket.create_connection((u.hostname, u.port), timeout=TIMEOUT):
            out.append((now() - t) * 1000.0)
        time.sleep(0.05)
    return out


def read_whole(s):
    """An answer read to its end (Icecast closes every connection); its body."""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    return data.partition(b"\r\n\r\n")[2]


def sequential_floor(stage, playlist, mount, n):
    """Seconds a bare client takes, one step after the other, from its first connect to the
    stream's first body bytes: with a playlist, connect, GET it, read it whole, take its
    first ref; then connect, GET the mount."""
    out = []
    for fraction in phases(n, f"sequential {playlist or mount}"):
        pause_for_phase(stage, "mp3", fraction)
        t0 = now()
        url = mount
        if playlist:
            s, _ = bare_get(playlist)
            m = re.search(rb'<ref\s+href\s*=\s*"([^"]+)"', read_whole(s), re.I)
            url = m.group(1).decode() if m else None
        t = first_body_bytes(*bare_get(url)) if url else None
        out.append(None if t is None else t - t0)
        time.sleep(0.3)
    return out


def steadiness(stage, seconds):
    """Ours playing the MP3 mount for `seconds` on the link as it is set: the gaps in its
    clock-paced output after the first audio longer than UNDERRUN_GAP, and what its trace
    says of stalls and reconnects."""
    player = OursOnClock(stage)
    sink = FifoSink(os.path.join(stage.work, "steady.fifo"))
    since = player.trace_size()
    child = player.cold("mp3", sink.path)
    try:
        first = sink.wait_first(child.t_exec, TIMEOUT)
        if first is None:
            return None
        time.sleep(seconds)  # the run itself: the output is watched meanwhile
        writes = sink.write_times(first)
    finally:
        child.stop()
        sink.close()
    gaps = [b - a for a, b in zip(writes, writes[1:]) if b - a > UNDERRUN_GAP]
    trace = player.run_trace(since)
    return {
        "seconds": writes[-1] - first if writes else 0.0,
        "first_audio": first - child.t_exec,
        "underruns": len(gaps),
        "longest_gap": max((b - a for a, b in zip(writes, writes[1:])), default=0.0),
        "trace": {ev: len(re.findall(rf"TUNIVOX_TRACE \S+ {ev}\b", trace)) for ev in TROUBLE},
    }


def partitions(stage, link, runs, outage):
    """Per run: ours plays the MP3 mount 14 s (past the burst, flowing long enough for a stall
    to be raced), the link loses every packet for `outage` seconds, then 8 s more. The
    silence heard, the time from the link's return to audio back, and what brought it back."""
    player = OursOnClock(stage)
    out = []
    for run in range(runs):
        sink = FifoSink(os.path.join(stage.work, f"partition-{run}.fifo"))
        since = player.trace_size()
        child = player.cold("mp3", sink.path)
        try:
            if sink.wait_first(child.t_exec, TIMEOUT) is None:
                out.append(None)
                continue
            time.sleep(14.0)
            cut = now()
            link.partition(True)
            try:
                time.sleep(outage)
            finally:
                link.partition(False)
            back = now()
            time.sleep(8.0)
            writes = sink.write_times()
        finally:
            child.stop()
            sink.close()
        took, silent = audio_back(writes, cut, back)
        out.append({"back": took, "silent": silent, "how": what_brought_it_back(player.run_trace(since))})
        log(f"partition {run + 1}: {out[-1]}")
    return out


def inside(args):
    """The figures, taken in the players' namespace."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = now()
    only = set(args.only.split(","))
    link = LinkControl(args.mgmt)
    relay = f"http://{RELAY_ADDR}:{RELAY_PORT}"
    work = os.path.join(args.work, "stage")
    os.makedirs(work, mode=0o755)

    def side_server(server_class, handler):  # across the link, like the relay
        return made_in_namespace(args.relay_ns, lambda: server_class((RELAY_ADDR, 0), handler))

    stage = Stage(work, os.path.abspath(args.app), os.path.abspath(args.helper),
                  relay=(relay, os.path.join(args.work, "relay")), side_server=side_server)
    peer_classes = [cls for cls in ALL_PEERS if cls.name in args.peers.split(",")]
    rtts = [float(x) for x in args.rtts.split(",")]
    results = {"rtt": {}, "counts": vars(args)}
    try:
        stage.start()
        ours = Ours(stage)
        peers = [cls(stage) for cls in peer_classes]
        mount = relay + LIVE_MOUNTS["mp3"]
        for rtt in rtts:
            link.set(rtt)
            r = results["rtt"][rtt] = {"zap": {}, "pairs": {}}
            r["connect_ms"] = connect_ms(relay, 5)
            log(f"RTT {rtt:g} ms: connects to the relay took " + ", ".join(f"{x:.1f}" for x in r["connect_ms"]) + " ms")
            if median(r["connect_ms"]) < 0.8 * rtt:
                raise SystemExit(f"wan: the relay answers a connect in {median(r['connect_ms']):.1f} ms, "
                                 f"not across the link's {rtt:g} ms")
            if "zap" in only:
                for kind in ("asx", "mp3"):
                    for mode, zap in (("cold", zap_cold), ("warm", zap_warm)):  # the trace row: the warm tunes
                        takers = [p for p in peers if kind in p.kinds and (mode == "cold" or p.warm)]
                        if not takers:
                            continue
                        log(f"RTT {rtt:g} ms: zap {kind} {mode}, ours with " + ", ".join(p.name for p in takers))
                        pairs = guarded(f"{mode} zap", zap, ours, takers, kind, args.tunes) or {}
                        r["pairs"][(mode, kind)] = pairs
                        r["zap"][(mode, kind)] = zap_figures(pairs, takers)
                    r["zap"][("trace", kind)] = {"ours": ours.trace_spans()}
            if "floor" in only:
                log(f"RTT {rtt:g} ms: a bare client's floors")
                r["floor"] = {
                    "sequential asx": guarded("floor", sequential_floor, stage, relay + "/listen/kelvora17", None,
                                              args.tunes),
                    "sequential mount": guarded("floor", sequential_floor, stage, None, mount, args.tunes),
                    "open": guarded("floor", server_floor, stage, "mp3", args.tunes),
                }
            if "prepared" in only:
                log(f"RTT {rtt:g} ms: ours, plain, got ready before, asked for at a press")
                r["prepared"] = guarded("prepared", prepared_zaps, stage, args.tunes)
                log(f"RTT {rtt:g} ms: the same, a spare connection to the relay kept")
                r["prepared, spare"] = guarded("prepared", prepared_zaps, stage, args.tunes, True)
            if "perceived" in only and perceived_zap is not None:
                log(f"RTT {rtt:g} ms: the perceived zap of the real window")
                r["perceived_details"] = {}
                r["perceived"] = guarded("perceived", perceived_zap, stage, args.tunes, r["perceived_details"])
        if "steady" in only:
            rtt, jitter, loss = (float(x) for x in args.steady_rtt.split(","))
            link.set(rtt, jitter, loss)
            log(f"steadiness: {args.steady_seconds} s at {rtt:g} ± {jitter:g} ms, {loss:g} % loss each way")
            results["steady"] = guarded("steadiness", steadiness, stage, args.steady_seconds)
        if "partition" in only:
            link.set(args.partition_rtt)
            log(f"partitions: {args.partitions} of {args.outage:g} s at {args.partition_rtt:g} ms")
            results["partitions"] = guarded("partition", partitions, stage, link, args.partitions, args.outage)
    finally:
        link.set(0)
        stage.stop()
    text = report(results, peers, args, now() - started)
    print(text)
    if args.out:
        with open(args.out + ".md", "w") as f:
            f.write(text + "\n")
        with open(args.out + ".json", "w") as f:
            json.dump(_flat(results), f, indent=1, default=str)


def report(results, peers, args, seconds):
    out = [f"Slow-network run, {seconds:.0f} s: round trips {args.rtts} ms; {args.tunes} tunes per pair and per "
           f"floor; peers {', '.join(p.name for p in peers)}; steadiness {args.steady_seconds} s at "
           f"{args.steady_rtt.replace(',', ' ms ± ', 1).replace(',', ' ms, ', 1)} % loss each way; "
           f"{args.partitions} partitions of {args.outage:g} s at {args.partition_rtt:g} ms.", ""]
    zap_lines, extra = [], []
    for rtt, r in results["rtt"].items():
        if r.get("zap") or r.get("perceived"):  # report.table gives the perceived zap's rows too
            lines = table(r, peers, prefix=f"RTT {rtt:g} ms, ").splitlines()
            zap_lines += lines if not zap_lines else lines[2:]
            extra += [f"RTT {rtt:g} ms, {line}" for line in paired_lines(r["pairs"])]
        if r.get("perceived"):
            extra += [f"RTT {rtt:g} ms, {line}" for line in summary_lines(r["perceived"], r["perceived_details"])]
    if zap_lines:
        out += ["Zap (s), median (min–max):", ""] + zap_lines + [""]
    floors = [(rtt, r) for rtt, r in results["rtt"].items() if r.get("floor")]
    if floors:
        out += ["A bare client's floor (s), median (min–max); the link's connect (ms):", "",
                "| RTT | connect (ms) | sequential: ASX → mount | sequential: mount | "
                "playlist known, connection open: mount |", "|---|---|---|---|---|"]
        for rtt, r in floors:
            f = r["floor"]
            out.append(f"| {rtt:g} ms | {median(r['connect_ms']):.1f} | "
                       + " | ".join(cell(f[k] or [])[0] for k in ("sequential asx", "sequential mount", "open")) + " |")
        out.append("")
    prepared = [(rtt, spare, r[key]) for rtt, r in results["rtt"].items()
                for key, spare in (("prepared", "no"), ("prepared, spare", "yes")) if r.get(key)]
    if prepared:
        out += ["Ours (the bench helper), warm zap of the station's ASX (s), median (min–max): a plain tune, the "
                f"station got ready {PRESS_GAP_S * 1000:.0f} ms before (playlist kept, connection open), its stream "
                "asked for at a press that long before; without and with a spare connection to the relay kept from "
                "the start and renewed before each tune:", "",
                "| RTT | spare | plain | got ready before | asked for at the press | tunes that took: kept playlist, "
                "open connection, early answer, waited for a preparation under way |", "|---|---|---|---|---|---|"]
        for rtt, spare, (spans, taken) in prepared:
            out.append(f"| {rtt:g} ms | {spare} | "
                       + " | ".join(cell([None if v is None else v / 1000.0 for v in spans[k]])[0]
                                    for k in ("plain", "prepared", "press"))
                       + " | " + ", ".join(str(v) for v in taken.values()) + " |")
        out.append("")
    s = results.get("steady")
    if "steady" in results:
        out += [f"Steadiness, ours on the MP3 mount, {args.steady_rtt.split(',')[0]} ± {args.steady_rtt.split(',')[1]} "
                f"ms RTT, {args.steady_rtt.split(',')[2]} % loss each way:", ""]
        if s:
            out.append(f"- {s['seconds']:.0f} s of audio after the first ({s['first_audio']:.3f} s from exec); "
                       f"underruns (gaps in the clock-paced output over {UNDERRUN_GAP * 1000:.0f} ms): "
                       f"{s['underruns']}; longest gap {s['longest_gap'] * 1000:.0f} ms")
            out.append("- the player's trace: " + ", ".join(f"{k} {v}" for k, v in s["trace"].items()))
        else:
            out.append("- failed")
        out.append("")
    if "partitions" in results:
        out += [f"Partition of {args.outage:g} s (every packet lost each way), ours on the MP3 mount at "
                f"{args.partition_rtt:g} ms RTT:", "", "| run | silence heard (s) | link back → audio back (s) | how |",
                "|---|---|---|---|"]
        for i, p in enumerate(results["partitions"] or []):
            if not p or p["back"] is None:
                out.append(f"| {i + 1} | — | never | {p['how'] if p else 'no audio before'} |")
            else:
                out.append(f"| {i + 1} | {p['silent']:.2f} | {p['back']:.2f} | {p['how']} |")
        out.append("")
    return "\n".join(out + extra)


def _flat(results):
    def key(k):
        return " ".join(k) if isinstance(k, tuple) else str(k)

    def walk(v):
        if isinstance(v, dict):
            return {key(k): walk(x) for k, x in v.items()}
        if isinstance(v, list):
            return [walk(x) for x in v]
        return v

    return walk(results)


if __name__ == "__main__":
    main()
