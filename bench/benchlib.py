"""Shared pieces of the benchmark: named-pipe audio sinks watched on the monotonic clock,
bounded child processes killed by their own id, /proc readings and small statistics.

Every timestamp here is time.monotonic() (CLOCK_MONOTONIC), the clock the bench helper
prints too, so times from both sides can be subtracted.
"""

import bisect
import os
import random
import re
import signal
import socket
import statistics
import subprocess
import threading
import time
import urllib.parse

now = time.monotonic


class FifoSink:
    """A named pipe that a player's audio output writes into.

    A reader thread opens it again each time the writer closes it, and records, for every
    opening, when it was opened, when the first bytes came, when the first bytes that are
    not all zero came (some outputs write silence while they wait for the decoder) and
    when it ended.
    """

    def __init__(self, path):
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path, 0o666)
        os.chmod(path, 0o666)  # a peer may run as another user
        self.segments = []
        self.writes = []  # the time of every read that brought bytes
        self.total = 0
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            try:
                fd = os.open(self.path, os.O_RDONLY)
            except OSError:
                return
            seg = {"open": now(), "first": None, "nonzero": None, "end": None, "bytes": 0}
            with self._lock:
                self.segments.append(seg)
                self._changed.notify_all()
            try:
                while True:
                    data = os.read(fd, 1 << 16)
                    t = now()
                    if not data:
                        break
                    with self._lock:
                        if seg["first"] is None:
                            seg["first"] = t
                        if seg["nonzero"] is None and data.count(0) != len(data):
                            seg["nonzero"] = t
                        seg["bytes"] += len(data)
                        self.total += len(data)
                        self.writes.append(t)
                        self._changed.notify_all()
            finally:
                os.close(fd)
                with self._lock:
                    seg["end"] = now()
                    self._changed.notify_all()

    def wait_first(self, after, timeout, nonzero=False):
        """The time of the first audio bytes written at or after `after`, or None: the first
        bytes of an opening of the pipe (or, with `nonzero`, its first bytes that are not
        silence), else any write after a pause (an output kept open while stopped)."""
        key = "nonzero" if nonzero else "first"
        deadline = now() + timeout
        with self._lock:
            while True:
                for seg in self.segments:
                    t = seg[key]
                    if t is not None and t >= after:
                        return t
                if not nonzero:
                    i = bisect.bisect_left(self.writes, after)
                    if i < len(self.writes) and (i == 0 or self.writes[i - 1] < after - 0.3):
                        return self.writes[i]
                left = deadline - now()
                if left <= 0:
                    return None
                self._changed.wait(min(left, 0.05))

    def wait_reopened_first(self, after, timeout, nonzero=False):
        """The first audio bytes of an opening that began at or after `after` (a player that
        closes its output when it changes stations), or None."""
        key = "nonzero" if nonzero else "first"
        deadline = now() + timeout
        with self._lock:
            while True:
                for seg in self.segments:
                    if seg["open"] >= after and seg[key] is not None:
                        return seg[key]
                left = deadline - now()
                if left <= 0:
                    return None
                self._changed.wait(min(left, 0.05))

    def write_times(self, since=0.0):
        """The times of the writes so far, from `since` on."""
        with self._lock:
            return [t for t in self.writes if t >= since]

    def last_bytes_time(self):
        with self._lock:
            return max((s["first"] or 0 for s in self.segments), default=0)

    def close(self):
        self._stop = True
        # Unblock a reader waiting in open() for a writer.
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass
        self._thread.join(2)
        try:
            os.unlink(self.path)
        except OSError:
            pass


class TurnClock:
    """A listener of the bench's own on a live mount, to start tunes at set points of the
    mount's cycle.

    Icecast sends a mount's listeners their bytes in turns of its source thread, and how
    long a new listener waits depends mostly on where in that cycle it asks: on the Ogg
    mount, whose turns come with one-second pages, from 0.1 s to 1 s. Left to chance, that
    spread alone moves a median of 40 tunes by tens of milliseconds from one player to the
    next. The clock notes when each turn's bytes reach it; `wait_phase(fraction)` returns
    that fraction of a cycle after the next turn, so every player can be given the same
    points of the cycle (`phases`).
    """

    SETTLE = 3.0  # the burst a new listener gets first is not the mount's rhythm

    def __init__(self, url):
        self.url = url
        self._turns = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stop = False
        self._sock = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        u = urllib.parse.urlparse(self.url)
        while not self._stop:  # again after a refusal or an end: the mount may not be up yet
            try:
                self._listen(u)
            except OSError:
                pass
            time.sleep(0.5)

    def _listen(self, u):
        self._sock = socket.create_connection((u.hostname, u.port), timeout=1.0)
        self._sock.sendall(f"GET {u.path} HTTP/1.0\r\nHost: {u.netloc}\r\n\r\n".encode())
        started, last = now(), 0.0
        while not self._stop:
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            t = now()
            # One turn may come in several reads; a gap of 10 ms starts the next one.
            if t - last > 0.010 and t - started > self.SETTLE:
                with self._lock:
                    self._turns.append(t)
                    del self._turns[:-64]
                    self._changed.notify_all()
            last = t
        self._sock.close()

    def period(self):
        """The mean time between turns lately, or None before there are two."""
        with self._lock:
            turns = self._turns[-21:]
        return (turns[-1] - turns[0]) / (len(turns) - 1) if len(turns) > 1 else None

    def wait_phase(self, fraction, timeout=5.0):
        """Waits for the next turn, then for `fraction` of a cycle. False (at once after
        the timeout) when the clock has no rhythm to give."""
        deadline = now() + timeout
        with self._lock:
            seen = self._turns[-1] if self._turns else None

            def next_turn():
                return self._turns[-1] if self._turns and self._turns[-1] != seen else None

            while next_turn() is None and now() < deadline:
                self._changed.wait(deadline - now())
            turn = next_turn()
        if turn is None:
            return False
        p = self.period()
        if p is None:
            return False
        time.sleep(max(0.0, turn + fraction * p - now()))
        return True

    def close(self):
        self._stop = True
        if self._sock is not None:
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._sock.close()
        self._thread.join(timeout=3)


def phases(n, seed):
    """n points spread evenly over a cycle, in an order that depends only on seed: the
    same for every player given the same seed."""
    points = [(k + 0.5) / n for k in range(n)]
    random.Random(seed).shuffle(points)
    return points


class Child:
    """A child process in its own session, stopped by its own id (and its group's)."""

    def __init__(self, argv, env=None, log=None, stdin=subprocess.DEVNULL, user=None, stdout=None, stderr=None, **kwargs):
        self.log = log
        out = open(log, "ab") if log else subprocess.DEVNULL
        if user is not None:
            kwargs["user"], kwargs["group"], kwargs["extra_groups"] = user
        self.proc = subprocess.Popen(
            argv,
            env=env,
            stdin=stdin,
            stdout=out if stdout is None else stdout,
            stderr=out if stderr is None else stderr,
            start_new_session=True,
            **kwargs,
        )
        # Taken after the fork: Popen returns once the new program has been exec'd.
        self.t_exec = now()
        self.pid = self.proc.pid
        if log:
            out.close()

    def alive(self):
        return self.proc.poll() is None

    def stop(self, grace=2.0):
        if self.proc.poll() is not None:
            return
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
            try:
                os.killpg(self.pid, sig)  # the group this child leads, nothing else
            except ProcessLookupError:
                return
            try:
                self.proc.wait(wait)
                return
            except subprocess.TimeoutExpired:
                continue


def cpu_seconds(pid):
    """utime + stime of a process (threads included), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    return values[0], values[-1]


def wait_until(predicate, timeout, step=0.02):
    deadline = now() + timeout
    while now() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# An outage's cost at a player's output, from the times of its writes (FifoSink.writes) into
# a sink that writes at the pace of the pipeline's clock (filesink sync=true).
SILENCE = 0.15  # a pause in the output longer than this is heard
AFTERMATH = 2.0  # a pause that begins this soon after the link's return is still the outage's


def audio_back(writes, cut, back):
    """What the outage cost at the output: (seconds from the link's return to the end of the
    silence it caused, 0 when the audio in hand covered it; seconds of silence heard). The
    outage's silences are the pauses in the output that begin between the cut and a little
    after the return (the audio in hand may run out just as the stream comes back)."""
    gaps = [(p, t) for p, t in zip(writes, writes[1:]) if t - p > SILENCE and cut <= p <= back + AFTERMATH]
    if not gaps and not any(t > back for t in writes):
        return None, None
    return max([0.0] + [t - back for _, t in gaps]), sum(t - p for p, t in gaps)


def what_brought_it_back(trace):
    """What the player's trace (TUNIVOX_TRACE) says ended an outage."""
    if m := re.search(r"http-spliced (\S+)", trace):
        return "spliced " + m.group(1)
    if "http-stall-over" in trace:
        return "old connection resumed"
    return "reconnected" if "stream-dropped" in trace else "no stall seen"
