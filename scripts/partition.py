#!/usr/bin/env python3
"""How soon audio comes back after a network partition between the player and its relay.

The relay (the demo relay: Icecast and its live sources) runs in one network namespace and
the player (the bench helper: the program's MPlayer without a window) in another, joined by
a veth pair whose two addresses exist only inside them; neither namespace has a route out.
Each run tunes a live station, lets it play, then drops every packet on the player's link
(nftables) for --outage seconds and lets them through again. The player's audio output
writes into a named pipe at the pace of the pipeline's clock (filesink, sync); the figure
is the time from the link's return to the first audio written after the silence (0 when
what the player held covered the whole outage), with what the player's trace says brought
it back (a fresh connection spliced in, the old one sending again, or a reconnection).

Needs root, ip, nft, icecast2, ffmpeg and the bench helper
(cmake -B build -DTUNIVOX_BUILD_BENCH=ON && cmake --build build --target tunivox_bench).
Everything it makes is removed at the end, also on Ctrl-C: the namespaces (with the link
and the rules in them), the relay, the pipe. Not part of the tests: a run takes minutes.

  scripts/partition.py [--helper PATH] [--runs N] [--outage S] [--stations 17,5]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
from benchlib import SILENCE, FifoSink, audio_back, now, what_brought_it_back  # noqa: E402

RELAY_NS, PLAYER_NS = f"tvx-relay-{os.getpid()}", f"tvx-player-{os.getpid()}"
RELAY_IF, PLAYER_IF = "tvxr", "tvxp"
# Addresses of the two namespaces' own link (a private /30), reachable from nowhere else.
RELAY_ADDR, PLAYER_ADDR = "10.213.7.1", "10.213.7.2"
PORT = 8000


def sh(*args, ns=None, check=True, **kw):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    return subprocess.run(cmd, check=check, **kw)


def make_namespaces():
    sh("ip", "netns", "add", RELAY_NS)
    sh("ip", "netns", "add", PLAYER_NS)
    sh("ip", "link", "add", RELAY_IF, "netns", RELAY_NS, "type", "veth", "peer", "name", PLAYER_IF,
       "netns", PLAYER_NS)
    for ns, dev, addr in ((RELAY_NS, RELAY_IF, RELAY_ADDR), (PLAYER_NS, PLAYER_IF, PLAYER_ADDR)):
        sh("ip", "addr", "add", f"{addr}/30", "dev", dev, ns=ns)
        sh("ip", "link", "set", dev, "up", ns=ns)
        sh("ip", "link", "set", "lo", "up", ns=ns)


def remove_namespaces():
    for ns in (PLAYER_NS, RELAY_NS):
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def partition(on):
    if on:
        rules = (f"table inet tvxpartition {{\n"
                 f"  chain in {{ type filter hook input priority 0; iifname {PLAYER_IF} drop; }}\n"
                 f"  chain out {{ type filter hook output priority 0; oifname {PLAYER_IF} drop; }}\n"
                 f"}}\n")
        sh("nft", "-f", "-", ns=PLAYER_NS, input=rules.encode())
    else:
        sh("nft", "delete", "table", "inet", "tvxpartition", ns=PLAYER_NS)


def start_relay(state):
    out = sh(sys.executable, str(ROOT / "relay/demo_relay.py"), "start", "--bind", RELAY_ADDR,
             "--port", str(PORT), "--state-dir", str(state), "--owner-pid", str(os.getpid()),
             ns=RELAY_NS, capture_output=True, text=True, timeout=600)
    return out.stdout.strip().splitlines()[-1]


def stop_relay(state):
    subprocess.run(["ip", "netns", "exec", RELAY_NS, sys.executable, str(ROOT / "relay/demo_relay.py"), "stop",
                    "--state-dir", str(state), "--port", str(PORT)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def print_timeline(trace, replies, cut, back, writes):
    """The player's trace lines from the cut on, in seconds from the link's return. The
    trace counts from the process's start: its url-set is lined up with the helper's reply
    just before it, on the monotonic clock."""
    tune = re.search(r"BENCH (\S+) tune", replies)
    url_set = re.search(r"TUNIVOX_TRACE (\S+) url-set", trace)
    if not tune or not url_set:
        return
    offset = float(tune.group(1)) / 1000.0 - float(url_set.group(1)) / 1000.0
    for line in trace.splitlines():
        m = re.match(r"TUNIVOX_TRACE (\S+) (.*)", line)
        if m and float(m.group(1)) / 1000.0 + offset >= cut:
            print(f"  {float(m.group(1)) / 1000.0 + offset - back:+7.3f} {m.group(2)[:100]}")
    gaps = [(p - back, t - back) for p, t in zip(writes, writes[1:]) if t - p > SILENCE and t > cut]
    for start, end in gaps:
        print(f"  output silent from {start:+.3f} to {end:+.3f}")


def one_run(helper, base, station, outage, work, run, verbose):
    fifo = FifoSink(str(work / f"audio-{station}-{run}.pcm"))
    trace = work / f"trace-{station}-{run}.log"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TUNIVOX_TRACE="1",
               TUNIVOX_AUDIO_SINK=f"filesink location={fifo.path} buffer-mode=unbuffered sync=true",
               XDG_RUNTIME_DIR=str(work), XDG_CONFIG_HOME=str(work))
    url = f"{base}/listen/kelvora{station}"
    replies = work / f"replies-{station}-{run}.log"
    with open(trace, "w") as err, open(replies, "w") as out:
        player = subprocess.Popen(["ip", "netns", "exec", PLAYER_NS, helper, url], env=env,
                                  stdout=out, stderr=err, start_new_session=True)
    try:
        deadline = now() + 20
        while now() < deadline and not fifo.writes:
            time.sleep(0.05)
        if not fifo.writes:
            return None, None, "no audio before the outage"
        time.sleep(14.0)  # past the relay's burst, and long enough flowing for a stall to be raced
        cut = now()
        partition(True)
        time.sleep(outage)
        partition(False)
        back = now()
        time.sleep(8.0)
        writes = fifo.write_times()
        took, silent = audio_back(writes, cut, back)
        text = trace.read_text(errors="replace")
        how = what_brought_it_back(text)
        if verbose:
            print_timeline(text, replies.read_text(errors="replace"), cut, back, writes)
        return took, silent, how
    finally:
        os.killpg(player.pid, signal.SIGTERM)
        try:
            player.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(player.pid, signal.SIGKILL)
            player.wait()
        fifo.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--helper", default=str(ROOT / "build/bench/tunivox_bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--outage", type=float, default=8.0)
    parser.add_argument("--stations", default="17,5", help="live stations: 17 MP3, 5 Ogg Vorbis")
    parser.add_argument("--verbose", action="store_true", help="the player's trace around each outage")
    options = parser.parse_args()
    for tool in ("ip", "nft", "icecast2", "ffmpeg"):
        if not shutil.which(tool):
            raise SystemExit(f"partition: {tool} is missing")
    if os.geteuid() != 0:
        raise SystemExit("partition: needs root (network namespaces)")
    if not os.access(options.helper, os.X_OK):
        raise SystemExit(f"partition: no bench helper at {options.helper}")

    work = Path(tempfile.mkdtemp(prefix="tvx-partition-"))
    os.chmod(work, 0o700)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        make_namespaces()
        base = start_relay(work / "relay")
        print(f"relay {base}, outage {options.outage:g} s", flush=True)
        for station in options.stations.split(","):
            figures = []
            for run in range(options.runs):
                took, silent, how = one_run(options.helper, base, station, options.outage, work, run,
                                            options.verbose)
                figures.append(took)
                shown = "never" if took is None else f"{took:.2f} s after the link, {silent:.2f} s heard silent"
                print(f"station {station} run {run + 1}: audio back {shown} ({how})", flush=True)
            done = sorted(f for f in figures if f is not None)
            if done:
                print(f"station {station}: {len(done)}/{len(figures)} back, {done[0]:.2f}-{done[-1]:.2f} s after "
                      f"the link, median {done[len(done) // 2]:.2f} s", flush=True)
    finally:
        try:
            stop_relay(work / "relay")
        finally:
            remove_namespaces()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
