#!/usr/bin/env python3
"""Measures how long the demo relay takes to answer a new listener on each live mount.

For every live mount it makes bare HTTP requests (a plain socket, no player), with a random pause
of 0-1.2 s before each so that requests land at every phase of Icecast's source cycle, and prints
the median, minimum and maximum of request -> end of the response headers and request -> first
body byte. This is the floor under every player's zap time on the relay.

Usage: measure_first_bytes.py [--base http://127.0.0.1:8000] [--requests 20]
                              [--content-dir DIR] [--mount /kelvora17.mp3 ...]
Without --base it starts a demo relay of its own on a free port (run-demo-relay.sh start) and
stops it afterwards. Only the Python standard library is used.
"""

import argparse
import json
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
LIVE_MOUNTS = ["/kelvora17.mp3", "/kelvora11.mp3", "/kelvora5.ogg"]


def first_bytes(base, mount, timeout=5.0):
    """One bare request: returns (seconds to the end of the headers, seconds to the first body
    byte), both from just before connecting."""
    parts = urllib.parse.urlsplit(base)
    host, port = parts.hostname, parts.port or 80
    started = time.monotonic()
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(f"GET {mount} HTTP/1.0\r\nHost: {host}:{port}\r\n"
                     f"User-Agent: TiveloTunivoxMeasure/1.0\r\n\r\n".encode())
        received, headers_at = b"", None
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"{mount}: closed after {len(received)} bytes")
            now = time.monotonic()
            received += chunk
            if headers_at is None:
                end = received.find(b"\r\n\r\n")
                if end < 0:
                    continue
                if not received.startswith(b"HTTP/1.0 200") and b" 200 " not in received[:20]:
                    raise ConnectionError(f"{mount}: {received[:40]!r}")
                headers_at = now
                received = received[end + 4:]
            if received:
                return headers_at - started, now - started


def summary(values):
    return (f"{statistics.median(values):.3f} "
            f"({min(values):.3f}-{max(values):.3f})")


def measure(base, mounts, requests, seed=None):
    rng = random.Random(seed)
    results = {}
    for mount in mounts:
        headers, body = [], []
        for _ in range(requests):
            time.sleep(rng.uniform(0.0, 1.2))
            h, b = first_bytes(base, mount)
            headers.append(h)
            body.append(b)
        results[mount] = (headers, body)
        print(f"{mount}: request to headers {summary(headers)} s; "
              f"request to first body byte {summary(body)} s", flush=True)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", help="a running relay; default: start one on a free port")
    parser.add_argument("--content-dir", help="demo content for the relay started here")
    parser.add_argument("--requests", type=int, default=20, help="requests per mount")
    parser.add_argument("--mount", action="append", help="mount to measure (repeatable)")
    parser.add_argument("--json", help="also write the raw figures to this file")
    options = parser.parse_args()
    mounts = options.mount or LIVE_MOUNTS

    state_dir = None
    base = options.base
    if base is None:
        state_dir = tempfile.mkdtemp(prefix="tivelotunivox-measure-")
        args = [str(HERE / "run-demo-relay.sh"), "start", "--port", "0", "--state-dir", state_dir]
        if options.content_dir:
            args += ["--content-dir", options.content_dir]
        base = subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True,
                              timeout=300).stdout.strip()
        time.sleep(2.0)  # let every mount build up its burst
    try:
        results = measure(base, mounts, options.requests)
        if options.json:
            Path(options.json).write_text(json.dumps(
                {m: {"headers": h, "first_body": b} for m, (h, b) in results.items()}, indent=1))
    finally:
        if state_dir:
            subprocess.run([str(HERE / "run-demo-relay.sh"), "stop", "--state-dir", state_dir],
                           timeout=60)
            shutil.rmtree(state_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
