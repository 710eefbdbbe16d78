"""The player figures: zaps (cold, warm, in pairs), station switch, the server's floor,
CPU and memory while playing."""

import os
import random
import re
import socket
import threading
import time
import urllib.parse

from benchlib import FifoSink, cpu_seconds, now, phases, rss_kib
from benchshared import LIVE_MOUNTS, log
from peers import Ours


TIMEOUT = 15.0  # no first audio within this: the tune counts as failed


def pause_for_phase(stage, kind, fraction):
    """Waits for a set point of the mount's cycle (see TurnClock); every player gets the
    same points in the same order. Should the clock have lost its mount, a random pause
    at least keeps the tunes from locking to one phase."""
    if not stage.clocks[kind].wait_phase(fraction):
        log(f"no turns seen on the {kind} mount; a random pause instead")
        time.sleep(random.uniform(0.0, 1.2))


def rotated(players, i):
    """The players in turn order for the i-th tune: each goes first as often as the next."""
    k = i % len(players)
    return players[k:] + players[:k]


def at_once(players, hand_over):
    """Calls `hand_over(player)` for every player at the same moment, from a thread each, so
    that no player's hand-over waits for another's (goodvibes' takes a `gdbus` process);
    returns each one's result, or the exception it raised."""
    barrier = threading.Barrier(len(players))
    out = {}

    def run(player):
        barrier.wait()
        try:
            out[player.name] = hand_over(player)
        except Exception as e:  # noqa: BLE001 - reported by the caller
            out[player.name] = e

    threads = [threading.Thread(target=run, args=(p,)) for p in players]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return out


def in_pairs(ours, peers, kind, seed, n, settle, hand_over, first_audio):
    """Ours and each peer in turn tuned to the same station at the same moment, n times per
    peer, each time at a set point of the mount's cycle (every peer gets the same points).

    Tuned at the same moment, both players' requests reach Icecast within a millisecond or
    two and are taken on in the same turns of its source thread, so what parts their times
    is what the players themselves do. Tuned one after the other, even at the same point of
    the cycle, each tune draws its own turns: on the Ogg mount a tune that loses one costs
    0.25 s, and which tunes lose one changes from one stretch of the programme to the next.

    Before each pair, `settle` seconds for the last pair's streams to end. `hand_over(player)`
    starts a tune and returns what `first_audio(player, started)` needs to wait for its
    first audio (in seconds from the hand-over, or None) and end it.
    Returns {peer: {"ours": [...], "peer": [...]}}. A peer that fails is left out of the
    rounds after; its tunes count as failed."""
    out = {p.name: {"ours": [], "peer": []} for p in peers}
    failed = set()
    for i, fraction in enumerate(phases(n, seed)):
        for peer in rotated(peers, i):
            pair = out[peer.name]
            if peer.name in failed:
                pair["ours"].append(None)
                pair["peer"].append(None)
                continue
            time.sleep(settle)
            pause_for_phase(ours.stage, kind, fraction)
            started = at_once([ours, peer] if i % 2 == 0 else [peer, ours], hand_over)
            for player, key in ((ours, "ours"), (peer, "peer")):
                result, s = None, started[player.name]
                try:
                    if isinstance(s, Exception):
                        raise s
                    result = first_audio(player, s)
                except Exception as e:  # noqa: BLE001 - one player's failure leaves the others
                    log(f"{player.name}: failed: {e!r}")
                    if player is peer:
                        failed.add(peer.name)
                pair[key].append(result)
    return out


def zap_cold(ours, peers, kind, n):
    """Per pair, seconds from exec with the address to the first audio bytes at the sink."""
    sinks = {p.name: FifoSink(os.path.join(p.stage.work, f"{p.name}-cold.fifo")) for p in [ours] + peers}

    def hand_over(player):
        return player.cold(kind, sinks[player.name].path)

    def first_audio(player, child):
        try:
            t = sinks[player.name].wait_first(child.t_exec, TIMEOUT, nonzero=player.nonzero)
            return None if t is None else t - child.t_exec
        finally:
            child.stop(grace=1.0)

    try:
        return in_pairs(ours, peers, kind, f"cold {kind}", n, 0.3, hand_over, first_audio)
    finally:
        for sink in sinks.values():
            sink.close()


def zap_warm(ours, peers, kind, n):
    """Per pair, seconds from handing the address to a running, stopped player to its first
    audio. Every player is started first and stays running while the others tune."""
    sinks = {p.name: FifoSink(os.path.join(p.stage.work, f"{p.name}-warm.fifo")) for p in [ours] + peers}
    started = []

    def hand_over(player):
        return player.tune(player.url(kind))

    def first_audio(player, t0):
        t = sinks[player.name].wait_first(t0, TIMEOUT, nonzero=player.nonzero)
        if player is ours:
            time.sleep(0.8)  # a little of the stream played, for both players of the pair
        player.stop()  # only one pair plays at a time
        return None if t is None else t - t0

    ready = []
    try:
        for player in [ours] + peers:
            started.append(player)  # a start that fails half-way is still closed
            try:
                player.start(sinks[player.name].path)
                ready.append(player)
            except Exception as e:  # noqa: BLE001
                log(f"{player.name}: failed to start: {e!r}")
        if ours not in ready:
            raise RuntimeError("ours did not start")
        time.sleep(1.0)
        out = in_pairs(ours, [p for p in ready if p is not ours], kind, f"warm {kind}", n, 0.7, hand_over, first_audio)
        return {p.name: out.get(p.name, {"ours": [None] * n, "peer": [None] * n}) for p in peers}
    finally:
        for player in started:
            try:
                player.close()
            except Exception as e:  # noqa: BLE001
                log(f"{player.name}: close failed: {e!r}")
        for sink in sinks.values():
            sink.close()


def switch(player, n):
    """Seconds from handing a second station's address to a playing player to that
    station's first audio: MP3 and Ogg live mounts in turn."""
    fifo = os.path.join(player.stage.work, f"{player.name}-switch.fifo")
    sink = FifoSink(fifo)
    out = []
    try:
        player.start(fifo)  # inside: a start that fails half-way is still closed
        time.sleep(1.0)
        kinds = ("mp3", "ogg")
        points = {kind: phases((n + 1) // 2, f"switch {kind}") for kind in kinds}
        t0 = player.tune(player.url(kinds[0]))
        sink.wait_first(t0, TIMEOUT)
        for i in range(n):
            kind = kinds[(i + 1) % 2]
            time.sleep(2.0)
            pause_for_phase(player.stage, kind, points[kind][i // 2])
            t0 = player.tune(player.url(kind))
            # The peers close their output when they change streams: the new station's
            # audio is the first of the next opening of the pipe.
            t = sink.wait_reopened_first(t0, TIMEOUT, nonzero=player.nonzero)
            out.append(None if t is None else t - t0)
        time.sleep(1.0)
    finally:
        player.close()
        sink.close()
    if isinstance(player, Ours):
        return player.trace_spans()[1:]
    return out


def bare_get(url, sock=None):
    """A bare client's GET of `url` (HTTP/1.0, as Icecast answers), on `sock` if it is
    already connected; returns the socket and when the request went out."""
    u = urllib.parse.urlparse(url)
    s = sock or socket.create_connection((u.hostname, u.port), timeout=TIMEOUT)
    t0 = now()
    s.sendall(f"GET {u.path} HTTP/1.0\r\nHost: {u.netloc}\r\nIcy-MetaData: 1\r\n\r\n".encode())
    return s, t0


def first_body_bytes(s, t0):
    """Reads an answer until its first body bytes; when they came, or None. Closes `s`."""
    buf, t = b"", None
    try:
        while now() - t0 < TIMEOUT:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
            head = buf.find(b"\r\n\r\n")
            if head >= 0 and len(buf) > head + 4:
                t = now()
                break
    finally:
        s.close()
    return t


def server_floor(stage, kind, n):
    """Seconds from a bare HTTP request to the first body bytes: what any player waits for
    Icecast before it can decode anything."""
    url = urllib.parse.urlparse(stage.relay + LIVE_MOUNTS[kind])
    out = []
    for fraction in phases(n, f"floor {kind}"):
        pause_for_phase(stage, kind, fraction)
        s = socket.create_connection((url.hostname, url.port), timeout=TIMEOUT)
        s, t0 = bare_get(url.geturl(), s)
        t = first_body_bytes(s, t0)
        out.append(None if t is None else t - t0)
        time.sleep(0.3)
    return out


PHASES = (
    ("tune to request sent (ours)", "url-set", "http-request"),
    ("request to response headers", "http-request", "http-headers"),
    ("headers to first body bytes", "http-headers", "http-first-bytes"),
    ("first bytes to recognised", "http-first-bytes", "recognised"),
    ("recognised to first buffer at the sink", "recognised", "first-buffer"),
)


def trace_phases(trace_log):
    """Per tune, the seconds between the player's trace points; for a playlist the last
    request (the stream's) is the one counted."""
    tunes, cur = [], None
    for line in open(trace_log, errors="replace"):
        m = re.match(r"TUNIVOX_TRACE (\S+) (\S+)", line)
        if not m:
            continue
        t, ev = float(m.group(1)) / 1000.0, m.group(2)
        if ev == "url-set":
            cur = {"url-set": t}
            tunes.append(cur)
        elif cur is not None and ev in ("http-request", "http-headers", "http-first-bytes", "recognised", "first-buffer"):
            if ev in ("http-request", "http-headers") and "recognised" in cur:  # the playlist's entry: a new request
                cur["url-set"] = cur.get("recognised")
                for k in ("http-request", "http-headers", "http-first-bytes", "recognised"):
                    cur.pop(k, None)
            cur.setdefault(ev, t)
    out = {}
    for label, a, z in PHASES:
        out[label] = [tn[z] - tn[a] if a in tn and z in tn else None for tn in tunes]
    return out


def play_cpu_rss(player, seconds):
    """CPU seconds (user + system) over `seconds` of the 128 kbit/s mount, and VmRSS at the end."""
    fifo = os.path.join(player.stage.work, f"{player.name}-play.fifo")
    sink = FifoSink(fifo)
    try:
        c = player.cold("b128", fifo)
        if sink.wait_first(c.t_exec, TIMEOUT, nonzero=player.nonzero) is None:
            c.stop()
            return None
        time.sleep(2.0)
        cpu0 = cpu_seconds(c.pid)
        time.sleep(seconds)
        cpu1 = cpu_seconds(c.pid)
        rss = rss_kib(c.pid)
        c.stop()
        return {"cpu": cpu1 - cpu0, "rss_mib": rss / 1024.0}
    finally:
        sink.close()
