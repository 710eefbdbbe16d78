#!/usr/bin/env python3
"""A swarm of listeners on one relay server, for load measurements. Loopback only.

It holds K listeners on one server (an edge of a demo relay started with --edges), each reading
a mount at the stream's real rate after its burst, like a player whose buffer is full, and
counts per listener the bytes, whether the server dropped it, and the time to its first bytes.
While the swarm holds, a fresh listener connects every few seconds to time the first bytes a
newcomer waits for under that load, and the CPU time and resident memory of every server of
the relay are sampled from /proc. With --program, the program's player (the bench helper)
tunes a station of the same server again and again, first with the server idle, then under
the load: its zap times are the figure.

The mounts it reads are its own: --feed N makes N mounts /load1.mp3 ... /loadN.mp3 at the
origin, fed at 128 kbit/s from one MP3 file (made with ffmpeg from a demo song), which the
edges relay like any other mount. Listeners are spread over --mounts of them in turn.

Bounded: at most 5,000 listeners and 900 s; it stops by itself, closing every connection and
the mounts it fed. Addresses must be on 127.0.0.0/8.

  relay/run-demo-relay.sh start --edges 1 --port 0 --state-dir "$dir" --edge-clients 2600
  relay/load.py --state-dir "$dir" --feed 10 --listeners 2000 --mounts 10 --seconds 60

Only the Python standard library is used (and ffmpeg once, to make the 128 kbit/s file).
"""

import argparse
import asyncio
import base64
import ipaddress
import json
import os
import random
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import demo_content  # noqa: E402
import relay_config  # noqa: E402

MAX_LISTENERS = 5000
MAX_SECONDS = 900
KBPS = 128
RATE = KBPS * 1000 // 8  # bytes per second of every load mount
USER_AGENT = "TiveloTunivoxLoad/1.0"
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def log(message):
    sys.stderr.write(f"load: {message}\n")
    sys.stderr.flush()


def loopback_only(base):
    host = urllib.parse.urlsplit(base).hostname or ""
    try:
        if ipaddress.ip_address(host) in ipaddress.ip_network("127.0.0.0/8"):
            return base.rstrip("/")
    except ValueError:
        pass
    raise SystemExit(f"{base}: only addresses on 127.0.0.0/8 are allowed")


def host_port(base):
    parts = urllib.parse.urlsplit(base)
    return parts.hostname, parts.port or 80


def admin_get(base, path, admin):
    request = urllib.request.Request(base + path, headers={"User-Agent": USER_AGENT})
    token = base64.b64encode(f"{admin[0]}:{admin[1]}".encode()).decode()
    request.add_header("Authorization", f"Basic {token}")
    with urllib.request.urlopen(request, timeout=5) as response:
        return response.read().decode("utf-8", "replace")


def mounts_of(base, admin):
    try:
        return set(re.findall(r'<source mount="([^"]+)"', admin_get(base, "/admin/listmounts", admin)))
    except OSError:
        return set()


# --- /proc figures ------------------------------------------------------------------------

def cpu_ticks(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except (OSError, IndexError, ValueError):
        return None


def rss_kib(pid):
    try:
        return int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * PAGE_KIB
    except (OSError, IndexError, ValueError):
        return None


class Usage:
    """CPU share (of one core) and peak resident memory of some processes over a window."""

    def __init__(self, pids):
        self.pids = pids
        self.start = self.ticks = None
        self.peak = {name: 0 for name in pids}

    def begin(self):
        self.start = time.monotonic()
        self.ticks = {name: cpu_ticks(pid) for name, pid in self.pids.items()}

    def sample(self):
        for name, pid in self.pids.items():
            self.peak[name] = max(self.peak[name], rss_kib(pid) or 0)

    def end(self):
        seconds = time.monotonic() - self.start
        out = {}
        for name, pid in self.pids.items():
            now, then = cpu_ticks(pid), self.ticks[name]
            cpu = None if now is None or then is None else (now - then) / CLK_TCK / seconds
            out[name] = {"cpu_percent": None if cpu is None else round(100 * cpu, 1),
                         "rss_mib": round(self.peak[name] / 1024, 1)}
        return out


# --- the mounts this script feeds -------------------------------------------------------------

def make_load_file(content_dir, work):
    """A 128 kbit/s stereo MP3 of a demo song (constant bit rate: paced by its byte count)."""
    songs = sorted(Path(content_dir, "media", "songs").glob("*.mp3"))
    if not songs:
        raise SystemExit(f"no demo songs under {content_dir}; start the demo relay once first")
    out = Path(work) / "load128.mp3"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(songs[0]), "-ac", "2",
                    "-ar", "44100", "-c:a", "libmp3lame", "-b:a", f"{KBPS}k", "-write_xing", "0",
                    "-id3v2_version", "0", "-write_id3v1", "0", str(out)], check=True, timeout=120)
    return out.read_bytes()


def feed(origin, password, mount, data, stopping):
    """Sends `data` over and over to a mount of the origin at RATE bytes a second. A thread of
    its own with a blocking socket: however busy the swarm's loop, the mount is fed on time."""
    host, port = host_port(origin)
    while not stopping.is_set():
        try:
            with socket.create_connection((host, port), timeout=10) as source:
                auth = base64.b64encode(f"source:{password}".encode()).decode()
                source.sendall((f"SOURCE {mount} HTTP/1.0\r\nHost: {host}:{port}\r\n"
                                f"Authorization: Basic {auth}\r\nUser-Agent: {USER_AGENT}\r\n"
                                f"Content-Type: audio/mpeg\r\nice-name: Load {mount}\r\n"
                                "ice-public: 0\r\n\r\n").encode())
                status = source.recv(1024)
                if b" 200" not in status.split(b"\r\n", 1)[0]:
                    raise ConnectionError(f"{mount}: {status[:60]!r}")
                # Half a second ahead of the clock, whatever is due sent at once.
                started, sent = time.monotonic(), 0
                while not stopping.is_set():
                    due = int((time.monotonic() - started + 0.5) * RATE) - sent
                    while due > 0:
                        offset = sent % len(data)
                        piece = data[offset:offset + due]
                        source.sendall(piece)
                        sent += len(piece)
                        due -= len(piece)
                    stopping.wait(0.1)
        except (OSError, ConnectionError) as error:
            log(f"feeding {mount}: {error}; again in 1 s")
            stopping.wait(1)


# --- listeners --------------------------------------------------------------------------------

class Listener(asyncio.Protocol):
    """One listener: asks for a mount and takes what comes. After the burst Icecast sends no
    faster than the stream plays, so reading as it comes is reading at the real rate."""

    def __init__(self, swarm, mount):
        self.swarm, self.mount = swarm, mount
        self.transport = None
        self.head = b""
        self.body = 0
        self.sent = self.first = None
        self.answered = False
        self.refused = False
        self.dropped = False
        self.closed = False

    def connection_made(self, transport):
        self.transport = transport
        # Woken for a second of the stream at a time, not for every block: far fewer wake-ups
        # for the same bytes, so that the swarm itself is not what falls behind.
        transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVLOWAT, RATE)
        host, port = self.swarm.address
        self.sent = time.monotonic()
        transport.write(f"GET {self.mount} HTTP/1.0\r\nHost: {host}:{port}\r\n"
                        f"User-Agent: {USER_AGENT}\r\n\r\n".encode())

    def data_received(self, data):
        if not self.answered:
            self.head += data
            end = self.head.find(b"\r\n\r\n")
            if end < 0:
                return
            if b" 200" not in self.head.split(b"\r\n", 1)[0]:
                self.swarm.refused += 1
                self.refused = True
                self.transport.close()
                return
            self.answered = True
            data = self.head[end + 4:]
            self.head = b""
        if data and self.first is None:
            self.first = time.monotonic()
        self.body += len(data)

    def connection_lost(self, exc):
        self.closed = True
        if not self.swarm.stopping and not self.refused:
            self.dropped = True


class Swarm:
    def __init__(self, base):
        self.address = host_port(base)
        self.listeners = []
        self.refused = 0
        self.stopping = False

    async def connect(self, mount):
        listener = Listener(self, mount)
        self.listeners.append(listener)
        try:
            await asyncio.get_running_loop().create_connection(lambda: listener, *self.address)
        except OSError:
            listener.dropped = True
        return listener

    def close(self):
        self.stopping = True
        for listener in self.listeners:
            if listener.transport and not listener.closed:
                listener.transport.close()


def first_bytes(base, mount, timeout=15.0):
    """Seconds from a fresh request to the first body byte (None if none came). Blocking, for
    a thread of its own: the swarm's busy loop must not delay the clock."""
    host, port = host_port(base)
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=timeout) as probe:
            probe.sendall(f"GET {mount} HTTP/1.0\r\nHost: {host}:{port}\r\n\r\n".encode())
            answer = b""
            while b"\r\n\r\n" not in answer or answer.endswith(b"\r\n\r\n"):
                chunk = probe.recv(65536)
                if not chunk or time.monotonic() - start > timeout:
                    return None
                answer += chunk
            return time.monotonic() - start
    except OSError:
        return None


# --- the program as one more listener ----------------------------------------------------------

class ProgramListener:
    """The program's player in the bench helper, tuning one address again and again; each zap
    is the time from the address handed over to the first audio buffer at its output."""

    def __init__(self, helper, work):
        self.helper, self.work = helper, Path(work)
        self.process = None

    async def start(self):
        home = self.work / "program"
        for sub in ("config", "cache", "data", "run"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(home / "run", 0o700)
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_CACHE_HOME=str(home / "cache"), XDG_DATA_HOME=str(home / "data"),
                   XDG_RUNTIME_DIR=str(home / "run"), QT_QPA_PLATFORM="offscreen",
                   TUNIVOX_TRACE="1", TUNIVOX_AUDIO_SINK="fakesink sync=true")
        self.process = await asyncio.create_subprocess_exec(
            self.helper, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.DEVNULL,
            stderr=asyncio.subprocess.PIPE, env=env)

    async def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        await self.process.stdin.drain()

    async def zaps(self, url, count, timeout=15.0):
        out = []
        for _ in range(count):
            await self.command("stop")
            # A random pause: a fixed rhythm would lock every tune to one phase of Icecast's.
            await asyncio.sleep(0.7 + random.uniform(0.0, 1.2))
            await self.command(f"tune {url}")
            tuned = None
            deadline = time.monotonic() + timeout
            while True:
                try:
                    line = await asyncio.wait_for(self.process.stderr.readline(),
                                                  max(0.1, deadline - time.monotonic()))
                except asyncio.TimeoutError:
                    out.append(None)
                    break
                match = re.match(rb"TUNIVOX_TRACE (\S+) (\S+)", line)
                if not match:
                    if not line:
                        out.append(None)
                        break
                    continue
                at, event = float(match.group(1)), match.group(2)
                if event == b"url-set":
                    tuned = at
                elif event == b"first-buffer" and tuned is not None:
                    out.append((at - tuned) / 1000.0)
                    break
            await asyncio.sleep(0.8)
        await self.command("stop")
        return out

    async def close(self):
        if self.process and self.process.returncode is None:
            try:
                await self.command("quit")
                await asyncio.wait_for(self.process.wait(), 5)
            except (OSError, asyncio.TimeoutError):
                self.process.kill()
                await self.process.wait()


def spread_of(values):
    got = sorted(v for v in values if v is not None)
    if not got:
        return {"median": None, "min": None, "max": None, "failed": len(values)}
    return {"median": round(statistics.median(got), 3), "min": round(got[0], 3),
            "max": round(got[-1], 3), "failed": len(values) - len(got)}


# --- the run --------------------------------------------------------------------------------------

async def run(options, relay):
    base = relay["target"]
    stopping = threading.Event()
    feeders = []
    work = Path(tempfile.mkdtemp(prefix="tivelotunivox-load-"))
    program = None
    swarm = Swarm(base)
    result = {"listeners": options.listeners, "mounts": options.mounts, "seconds": options.seconds,
              "target": base, "edges": relay["edges"]}
    try:
        names = [f"/load{i + 1}.mp3" for i in range(max(options.feed, 0))]
        if names:
            data = make_load_file(options.content_dir, work)
            log(f"feeding {len(names)} mounts at the origin")
            for name in names:
                feeders.append(threading.Thread(
                    target=feed, args=(relay["origin"], relay["source_password"], name, data, stopping),
                    daemon=True))
                feeders[-1].start()
            # The edges find new mounts on their next look at the origin's list.
            deadline = time.monotonic() + 60
            while not set(names) <= mounts_of(base, relay["admin"]):
                if time.monotonic() > deadline:
                    raise SystemExit(f"{base} did not take the load mounts within 60 s")
                await asyncio.sleep(0.5)
        mounts = (names or options.mount)[:options.mounts]
        if not mounts:
            raise SystemExit("no mount to listen to: give --feed N or --mount /path")

        if options.program:
            program = ProgramListener(options.program, work)
            await program.start()
            await asyncio.sleep(1.0)
            result["program_zap_idle"] = spread_of(
                await program.zaps(base + options.program_station, options.program_tunes))

        log(f"the mounts are on {base}; {options.listeners} listeners joining")
        usage = Usage(relay["pids"])
        usage.sample()
        started = time.monotonic()
        # In batches of 10 at the ramp's pace, not waiting for the connections to complete:
        # a busy loop here must not slow the arrivals down.
        joining = []
        for first in range(0, options.listeners, 10):
            batch = range(first, min(first + 10, options.listeners))
            joining += [asyncio.create_task(swarm.connect(mounts[i % len(mounts)])) for i in batch]
            await asyncio.sleep(max(0.0, started + batch.stop / options.ramp - time.monotonic()))
        await asyncio.gather(*joining)
        ramp_seconds = time.monotonic() - started
        log(f"{len(swarm.listeners)} listeners joined in {ramp_seconds:.1f} s")
        await asyncio.sleep(options.settle)

        # The measured window: every listener connected and past its burst.
        alive = [l for l in swarm.listeners if not l.dropped and l.first is not None]
        at_start = {id(l): l.body for l in alive}
        usage.begin()
        window_start = time.monotonic()
        probes = []
        program_task = None
        if program:
            program_task = asyncio.create_task(
                program.zaps(base + options.program_station, options.program_tunes))
        next_probe = window_start
        lag = 0.0  # how late this script's own loop wakes: a busy client reads late
        while time.monotonic() - window_start < options.seconds:
            usage.sample()
            if time.monotonic() >= next_probe:
                probes.append(await asyncio.to_thread(first_bytes, base, mounts[len(probes) % len(mounts)]))
                next_probe += options.probe_interval
            asleep = time.monotonic()
            await asyncio.sleep(0.5)
            lag = max(lag, time.monotonic() - asleep - 0.5)
        window = time.monotonic() - window_start
        log(f"measured {window:.1f} s")
        figures = usage.end()
        if program_task:
            result["program_zap_loaded"] = spread_of(await program_task)

        expected = RATE * window
        short = sum(max(0.0, expected - (l.body - at_start[id(l)])) for l in alive)
        firsts = [l.first - l.sent for l in swarm.listeners if l.first is not None]
        result.update({
            "connected": len(firsts),
            "refused": swarm.refused,
            # Cut off after its first bytes, or never served at all (a connection not taken).
            "dropped": sum(1 for l in swarm.listeners if l.dropped and l.first is not None),
            "never_served": sum(1 for l in swarm.listeners if l.first is None),
            "ramp_seconds": round(ramp_seconds, 1),
            "window_seconds": round(window, 1),
            "client_loop_lag_max_seconds": round(lag, 3),
            "bytes_short_percent": round(100 * short / (expected * len(alive)), 2) if alive else None,
            "received_mib": round(sum(l.body for l in swarm.listeners) / 2**20, 1),
            "first_bytes_during_ramp": spread_of(firsts),
            "first_bytes_new_listener": spread_of(probes),
            "servers": figures,
        })
        return result
    finally:
        swarm.close()
        stopping.set()
        for thread in feeders:
            await asyncio.to_thread(thread.join, 5)
        if program:
            await program.close()
        shutil.rmtree(work, ignore_errors=True)


def relay_of(options):
    """Addresses, passwords and process ids of a demo relay from its state folder."""
    state = json.loads((Path(options.state_dir) / "state.json").read_text())
    secrets = relay_config.load_passwords(Path(options.state_dir) / "passwords", create=False)
    nodes = state.get("nodes") or [{"name": "relay", "base": state["base"]}]
    pids = {node["name"]: pid for node, pid in zip(nodes, state["pids"])}
    pids["load"] = os.getpid()
    edges = [n for n in nodes if n["name"].startswith("edge")]
    target = next((n["base"] for n in nodes if n["name"] == options.server), nodes[0]["base"])
    return {"target": loopback_only(target), "origin": loopback_only(nodes[-1]["base"]),
            "edges": len(edges), "pids": pids,
            "admin": (secrets["ADMIN_USER"], secrets["ADMIN_PASSWORD"]),
            "source_password": secrets["SOURCE_PASSWORD"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--state-dir", required=True, help="the demo relay's state folder")
    parser.add_argument("--server", default="edge1", help="the server to load (default edge1)")
    parser.add_argument("--listeners", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=30, help="the measured window")
    parser.add_argument("--feed", type=int, default=0, help="make N 128 kbit/s mounts at the origin")
    parser.add_argument("--mounts", type=int, default=1, help="spread listeners over this many mounts")
    parser.add_argument("--mount", action="append", default=[],
                        help="a mount to listen to instead of fed ones (repeat the option)")
    parser.add_argument("--ramp", type=float, default=250, help="new listeners a second")
    parser.add_argument("--settle", type=float, default=5, help="seconds between ramp and window")
    parser.add_argument("--probe-interval", type=float, default=3)
    parser.add_argument("--program", help="the bench helper: the program's player as one more "
                        "listener, zapping to --program-station idle and under the load")
    parser.add_argument("--program-station", default="/listen/kelvora17")
    parser.add_argument("--program-tunes", type=int, default=10)
    parser.add_argument("--content-dir", default=str(demo_content.DEFAULT_CONTENT))
    parser.add_argument("--json", help="also write the result to this file")
    options = parser.parse_args()
    if not 1 <= options.listeners <= MAX_LISTENERS:
        raise SystemExit(f"--listeners: 1 to {MAX_LISTENERS}")
    if not 1 <= options.seconds <= MAX_SECONDS:
        raise SystemExit(f"--seconds: 1 to {MAX_SECONDS}")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        soft = hard
    if soft < options.listeners + 64:
        raise SystemExit(f"{options.listeners} listeners need more open files than the limit "
                         f"{soft} (ulimit -n)")
    relay = relay_of(options)
    # The whole run is bounded: ramp, settle, window and the program's tunes, with room.
    budget = (options.listeners / options.ramp + options.settle + 2 * options.seconds + 240
              + (40 * options.program_tunes if options.program else 0))
    result = asyncio.run(asyncio.wait_for(run(options, relay), budget))
    text = json.dumps(result, indent=1)
    print(text)
    if options.json:
        Path(options.json).write_text(text + "\n")


if __name__ == "__main__":
    main()
