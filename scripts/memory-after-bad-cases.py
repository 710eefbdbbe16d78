#!/usr/bin/env python3
"""The real program's resident set before and after the bad cases that used to leave memory
behind: an Ogg chain with a 1 MB comment, and an ICY stream whose metadata interval is one
byte (every audio byte followed by a length byte, a title four times a second). A plain live
station of the demo relay is played first and the program left until its heap trim has run;
then each case is tuned from the list and played for a while; then the plain station again,
until the trim has run once more. Prints the resident set at each mark. With --stay the
program is left on the last case until it ends by itself (the Ogg file ends; the ICY stream
never does), then quiet for 8 s.

    python3 scripts/memory-after-bad-cases.py --app build/src/app/TiveloTunivox \\
        --source-dir . --out-dir build/memory [--cases ogg,icy] [--seconds 10] [--stay]

Runs on a private X server and session bus, through the end-to-end tests' harness; every
server it talks to is on 127.0.0.1."""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from e2e_support import Harness, TestFailure, catalogue, log  # noqa: E402
from e2e_watch import StationList, proc_figures  # noqa: E402
from test_faults import asx, body, ogg_with_comments, start_hostile_setting  # noqa: E402

MP3_BYTES_PER_TENTH = 1600  # 128 kbit/s


def icy_interval_one(mp3):
    """The MP3 sent at its pace with icy-metaint 1: an empty block after each byte, a title
    after every 4,000th."""
    def answer(handler, stopping):
        handler.send_response(200)
        handler.send_header("Content-Type", "audio/mpeg")
        handler.send_header("icy-metaint", "1")
        handler.end_headers()
        sent = 0
        while not stopping.is_set():
            for at in range(0, len(mp3), MP3_BYTES_PER_TENTH):
                out = bytearray()
                for byte in mp3[at:at + MP3_BYTES_PER_TENTH]:
                    out.append(byte)
                    sent += 1
                    if sent % 4000:
                        out.append(0)
                        continue
                    title = f"StreamTitle='Icy Band - Song {sent // 4000}';".encode()
                    title += bytes((16 - len(title) % 16) % 16)
                    out.append(len(title) // 16)
                    out += title
                handler.wfile.write(bytes(out))
                if stopping.wait(0.1):
                    return
    return answer


def measure(h, cases, seconds, stay):
    relay, hostile, fetch = start_hostile_setting(h)
    hostile.routes["/comment.ogg"] = body("application/ogg", ogg_with_comments(
        h.source_dir, fetch("/media/adverts/kelvora-tea.ogg"),
        [("TITLE", "Big comment"), ("ARTIST", "Ogg Artist"), ("ADTYPE", "none"), ("NOTE", "N" * (1 << 20))]))
    hostile.routes["/icy1.mp3"] = icy_interval_one(fetch("/media/adverts/kelvora-tea.mp3"))
    plain, ogg, icy = catalogue(h.source_dir)[:3]
    refs = {plain: f"{relay}/kelvora17.mp3", ogg: f"{hostile.base}/comment.ogg", icy: f"{hostile.base}/icy1.mp3"}
    for (name, number), ref in refs.items():
        hostile.routes[f"/listen/kelvora{number}"] = body("video/x-ms-asf", asx(name, ref, {"ADTYPE": "none"}))

    app = h.start_app(extra_env={"TUNIVOX_RELAY": hostile.base, "TUNIVOX_SITE": relay})
    listing = StationList(h, app.wait_main_window())

    def rss_mib():
        return proc_figures(app.pid)["rss_kb"] / 1024

    def play(station, for_seconds):
        mark = listing.tune(app, *station)
        app.wait_trace(r"state 3", start=mark, what=f"{station[0]} to play")
        peak, until = 0.0, time.monotonic() + for_seconds
        while time.monotonic() < until:
            peak = max(peak, rss_mib())
            time.sleep(0.25)
        return mark, peak

    def after_trim(mark):
        app.wait_trace(r"heap-trimmed.*", start=mark, timeout=30, what="the heap trim")
        time.sleep(0.5)
        return rss_mib()

    before = after_trim(play(plain, 4)[0])
    log(f"MEMORY plain station, trimmed: {before:.1f} MiB")
    last = None
    for key, station, what in (("ogg", ogg, "a 1 MB Ogg comment"), ("icy", icy, "an ICY interval of 1")):
        if key in cases:
            last, peak = play(station, seconds)
            log(f"MEMORY {what}: {peak:.1f} MiB at most while it played")
    if stay and last is not None:
        app.wait_trace(r"state (1|8)", start=last, timeout=120, what="the case to end")
        time.sleep(8)
        after = rss_mib()
        log(f"MEMORY left on the case after it ended, 8 s later: {after:.1f} MiB")
    else:
        after = after_trim(play(plain, 2)[0])
        log(f"MEMORY plain station again, trimmed: {after:.1f} MiB")
    log(f"MEMORY before {before:.1f} MiB, after {after:.1f} MiB ({after - before:+.1f} MiB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--cases", default="ogg,icy")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--stay", action="store_true")
    args = parser.parse_args()
    h = Harness("memory_after_bad_cases", args)
    status = 1
    try:
        measure(h, args.cases.split(","), args.seconds, args.stay)
        status = 0
    except TestFailure as failure:
        log(f"FAILED: {failure}")
    finally:
        h.close(keep_logs=status != 0)
    return status


if __name__ == "__main__":
    sys.exit(main())
