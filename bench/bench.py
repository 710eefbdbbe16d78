#!/usr/bin/env python3
"""Benchmarks of the program's player against the players people would use instead, on the
same local Icecast mounts in one run: zap time, station switch, CPU, memory, start-up.

Started by bench/run (which installs the peers and builds the program); see
docs/PERFORMANCE.md for what each figure means and how it is taken. Everything runs on
loopback, every child is bounded in time and stopped by its own process id.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import median, now  # noqa: E402
from benchshared import guarded, log  # noqa: E402
from stage import Stage  # noqa: E402
from peers import FFplay, Goodvibes, GstPlay, Mpv, Ours, Vlc  # noqa: E402
from player_figures import PHASES, play_cpu_rss, server_floor, switch, trace_phases, zap_cold, zap_warm  # noqa: E402
from app_figures import app_cpu, app_growth, app_idle, app_responsiveness, app_startup  # noqa: E402
from perceived import perceived_zap, summary_lines  # noqa: E402
from report import cell, paired_lines, perceived_ratio_lines, table, zap_figures  # noqa: E402


# The counts behind each figure: name, the full run's, the quick run's, what it counts.
COUNTS = (
    ("tunes", 10, 3, "tunes per zap figure (median)"),
    ("switches", 10, 4, "station switches"),
    ("play-seconds", 60, 15, "seconds of playing for CPU and memory"),
    ("idle-seconds", 60, 15, "seconds idle in the tray"),
    ("titles", 2000, 300, "title changes in the growth run"),
    ("tunings", 200, 30, "tunings in the growth run"),
    ("warmup-seconds", 20, 5, "seconds of warm-up in the growth run"),
    ("starts", 5, 3, "program starts"),
    ("clicks", 100, 100, "fast double-clicks on stations in the responsiveness run"),
)


def main():
    if "--wan" in sys.argv[1:]:  # the same figures across an emulated slow link
        import wan

        return wan.main([a for a in sys.argv[1:] if a != "--wan"])
    # A SIGTERM (a bound on the whole run) still stops every child through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--app", required=True, help="the program's binary")
    ap.add_argument("--helper", required=True, help="the bench helper (tunivox_bench)")
    ap.add_argument("--quick", action="store_true",
                    help="every figure at reduced counts (about 10 minutes); the counts given still apply")
    for name, full, quick, what in COUNTS:
        ap.add_argument("--" + name, type=int, default=None, help=f"{what} ({full}; {quick} with --quick)")
    ap.add_argument("--only", default="zap,perceived,switch,play,idle,growth,stalls,startup", help="figures to take")
    ap.add_argument("--peers", default="gst-play-1.0,mpv,ffplay,vlc,goodvibes")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, traces)")
    ap.add_argument("--out", help="write the table (markdown) and raw results (json) next to this path")
    args = ap.parse_args()
    for name, full, quick, _ in COUNTS:
        key = name.replace("-", "_")
        if getattr(args, key) is None:
            setattr(args, key, quick if args.quick else full)
    only = set(args.only.split(","))

    started, load_before = now(), os.getloadavg()
    work = tempfile.mkdtemp(prefix="tunivox-bench-")
    os.chmod(work, 0o755)  # VLC runs as nobody
    stage = Stage(work, os.path.abspath(args.app), os.path.abspath(args.helper))
    all_peers = [GstPlay, Mpv, FFplay, Vlc, Goodvibes]
    results = {"zap": {}}
    try:
        stage.start()
        ours = Ours(stage)
        peers = [cls(stage) for cls in all_peers if cls.name in args.peers.split(",")]
        players = [ours] + peers
        if "zap" in only:
            results["pairs"] = {}
            for kind in ("mp3", "ogg", "asx"):
                for mode, zap in (("cold", zap_cold), ("warm", zap_warm)):
                    takers = [p for p in peers if kind in p.kinds and (mode == "cold" or p.warm)]
                    log(f"zap {kind} {mode}, ours with each in turn: " + ", ".join(p.name for p in takers))
                    pairs = guarded(f"{mode} zap", zap, ours, takers, kind, args.tunes) or {}
                    results["pairs"][(mode, kind)] = pairs
                    results["zap"][(mode, kind)] = zap_figures(pairs, takers)
                results["zap"][("trace", kind)] = {"ours": ours.trace_spans()}
                results.setdefault("phases", {})[kind] = trace_phases(ours.trace_log)
                if kind in ("mp3", "ogg"):
                    log(f"server floor {kind}")
                    results.setdefault("floor", {})[kind] = guarded("floor", server_floor, stage, kind, args.tunes)
        if "perceived" in only:
            log("perceived zap: ours (the program: a double-click on a row, Enter after a keyboard selection)")
            details = {}
            results["perceived"] = guarded("perceived zap", perceived_zap, stage, args.tunes, details)
            results["perceived_details"] = details
            if ("warm", "asx") not in results["zap"]:
                # The goals are against the fastest peer's warm zap of the station's ASX: in this run.
                takers = [p for p in peers if "asx" in p.kinds and p.warm]
                log("zap asx warm, for the perceived zap, ours with each in turn: " + ", ".join(p.name for p in takers))
                pairs = guarded("warm zap", zap_warm, ours, takers, "asx", args.tunes) or {}
                results.setdefault("pairs", {})[("warm", "asx")] = pairs
                results["zap"][("warm", "asx")] = zap_figures(pairs, takers)
        if "switch" in only:
            results["switch"] = {}
            for p in players:
                if p.warm:
                    log(f"switch: {p.name}")
                    results["switch"][p.name] = guarded(p.name, switch, p, args.switches)
        if "play" in only:
            results["play"] = {}
            results["play_seconds"] = args.play_seconds
            log("play: ours (the program, window shown)")
            results["play"]["ours"] = guarded("ours", app_cpu, stage, args.play_seconds)
            for p in peers:
                log(f"play: {p.name}")
                results["play"][p.name] = guarded(p.name, play_cpu_rss, p, args.play_seconds)
        if "idle" in only:
            log("idle in the tray: ours")
            results["idle"] = guarded("idle", app_idle, stage, args.idle_seconds)
        if "growth" in only:
            log("memory growth: ours")
            results["growth"] = guarded("growth", app_growth, stage, args.titles, args.tunings, args.warmup_seconds)
        if "stalls" in only:
            log("responsiveness: ours")
            results["stalls"] = guarded("responsiveness", app_responsiveness, stage, args.clicks)
        if "startup" in only:
            log("start-up: ours")
            r = guarded("start-up", app_startup, stage, args.starts)
            if r:
                results["startup"] = {"splash": r[0], "main": r[1]}
    finally:
        stage.stop()
    text = table(results, peers)
    print(text)
    extra = [
        ("quick run" if args.quick else "full run") + f", {now() - started:.0f} s; counts: "
        + ", ".join(f"{name} {getattr(args, name.replace('-', '_'))}" for name, *_ in COUNTS)
        + "; load average (1, 5, 15 min) at the start " + " ".join(f"{x:.2f}" for x in load_before)
        + ", at the end " + " ".join(f"{x:.2f}" for x in os.getloadavg())
    ]
    if results.get("play", {}).get("ours"):
        extra.append(f"caption while playing: {results['play']['ours'].get('caption')!r}")
    if results.get("idle"):
        extra.append(f"idle run: window hidden to the tray: {results['idle']['hidden']}")
    if results.get("growth"):
        g = results["growth"]
        extra.append(
            "growth run RSS (MiB): start {base_mib:.1f}, after titles {after_titles_mib:.1f}, "
            "after tunings {final_mib:.1f}".format(**g)
        )
    for name, worst in (results.get("stalls") or {}).get("worst", {}).items():
        for late, t, before, cpu in worst[:3]:
            if late >= 16.0:
                extra.append(f"stall {late:.1f} ms ({cpu:.1f} ms of its own CPU) ending at {t:.3f} s ({name}); "
                             "before it: " + ", ".join(before))
    extra += paired_lines(results.get("pairs", {}))
    if results.get("perceived"):
        extra += summary_lines(results["perceived"], results.get("perceived_details"))
        extra += perceived_ratio_lines(results)
    for kind, values in results.get("floor", {}).items():
        if values:
            extra.append(f"Icecast alone, {kind} mount, bare request to first body bytes (s): {cell(values)[0]}")
    for kind, phases in results.get("phases", {}).items():
        parts = []
        for label, _, _ in PHASES:
            m = median(phases.get(label, []))
            parts.append(f"{label} " + ("—" if m is None else f"{m * 1000:.1f}"))
        extra.append(f"ours, warm {kind} zap, median per phase (ms): " + "; ".join(parts))
    for e in extra:
        print(e)
    if args.out:
        with open(args.out + ".md", "w") as f:
            f.write(text + "\n\n" + "\n".join(extra) + "\n")
        with open(args.out + ".json", "w") as f:
            json.dump({" ".join(k) if isinstance(k, tuple) else k: v for k, v in _flat(results).items()}, f, indent=1)
    if args.keep:
        log("work folder kept:", work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def _flat(results):
    out = dict(results)
    for key in ("zap", "pairs"):
        out[key] = {" ".join(k): v for k, v in results.get(key, {}).items()}
    return out


if __name__ == "__main__":
    main()
