#!/usr/bin/env python3
"""What getting a station ready before its tune gains: the warm zap of the station's ASX on
the bench's relay, from the address handed over to the first audio bytes at the sink, in
three modes taken in turn at the same points of the relay's cycle: plain; `prepare` 150 ms
before (the gap between a double-click's two presses: playlist kept, connection open, no
request); `press` 150 ms before (the stream asked for at the first press, its answer held
for the tune). Loopback only.

    python3 bench/prepared.py --app BUILD/src/app/TiveloTunivox --helper BUILD/.../tunivox_bench
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import FifoSink, median, phases  # noqa: E402
from peers import Ours  # noqa: E402
from player_figures import TIMEOUT, pause_for_phase  # noqa: E402
from stage import Stage  # noqa: E402

PRESS_GAP_S = 0.150


STAND_BY_MS = 60000  # as long as the program keeps a spare connection after a sign of interest


def prepared_zaps(stage, n, stand_by=False):
    """The three modes' warm zaps (ms, None for a tune with no audio) and how many tunes the
    player's trace says took a prepared connection, an early answer, a kept playlist. With
    `stand_by`, the player keeps a spare connection to the relay from its start, renewed
    before each tune, as the program does from its start and at each press or selection."""
    ours = Ours(stage)
    sink = FifoSink(os.path.join(stage.work, "ours-prepared.fifo"))

    def send(line):
        ours.proc.proc.stdin.write((line + "\n").encode())
        ours.proc.proc.stdin.flush()

    try:
        ours.start(sink.path)
        if stand_by:
            send(f"standby {stage.relay} {STAND_BY_MS}")
        time.sleep(1.0)  # the helper's start-up, not part of any figure
        url = ours.url("asx")
        spans = {"plain": [], "prepared": [], "press": []}
        # The modes at the same points of the relay's cycle (Icecast serves a new listener on
        # its turns), so that the cycle does not decide between them.
        for i, fraction in enumerate(phases(n, 7)):
            modes = list(spans)
            for mode in modes[i % 3:] + modes[: i % 3]:
                if stand_by:
                    send(f"standby {stage.relay} {STAND_BY_MS}")
                pause_for_phase(stage, "asx", fraction)
                if mode != "plain":
                    send(f"{'prepare' if mode == 'prepared' else 'press'} {url}")
                time.sleep(PRESS_GAP_S)  # the second press of the double-click comes this much later
                t0 = ours.tune(url)
                t = sink.wait_first(t0, TIMEOUT)
                spans[mode].append(None if t is None else (t - t0) * 1000.0)
                time.sleep(0.8)
                ours.stop()
                time.sleep(0.7)
    finally:
        ours.close()
        sink.close()
    trace = open(ours.trace_log, errors="replace").read()
    taken = {what: trace.count(event) for what, event in (
        ("from a kept playlist", "http-playlist-prepared"),
        ("on a connection opened ahead", "http-prepared-connection"),
        ("on an answer asked for early", "http-early-answer"),
        ("after waiting for a preparation under way", "http-waits-for-preparation"))}
    return spans, taken


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--app", required=True)
    ap.add_argument("--helper", required=True)
    ap.add_argument("--tunes", type=int, default=10)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tunivox-prepared-")
    stage = Stage(work, os.path.abspath(args.app), os.path.abspath(args.helper))
    try:
        stage.start()
        spans, taken = prepared_zaps(stage, args.tunes)
        print("tunes " + "; ".join(f"{what}: {count}" for what, count in taken.items()))
        for mode, values in spans.items():
            ok = [v for v in values if v is not None]
            print(f"{mode:9s} median {median(ok):7.1f} ms  range {min(ok):7.1f}-{max(ok):7.1f} ms  "
                  f"({len(ok)}/{len(values)} tunes)")
    finally:
        stage.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
