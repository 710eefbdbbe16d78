#!/usr/bin/env python3
"""Hostile servers against the real program: its stations' playlists come from a misbehaving
server of the test's own (the demo relay still sends the live sound and titles). For each case
the window must keep answering (a _NET_WM_PING round trip, which Qt answers on its GUI thread),
the resident set must stay bounded, and the station must play with its caption following the
stream. The cases: a cover server that accepts and never answers while the live title changes
every second; covers of 20,000 x 20,000 px and of 100 MB; a 1 MB title without a blank in a
playlist entry; Ogg chains with a 1 MB title and with 10,000 comments."""

import http.server
import os
import re
import struct
import sys
import threading
import time
import urllib.request
import zlib
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EVENT_TIMEOUT, TestFailure, catalogue, check, log, run_test, wait_until  # noqa: E402
from e2e_watch import StationList, TitleChanger, proc_figures  # noqa: E402
from window_ping import PingMonitor  # noqa: E402

# The window's answer bound is 250 ms; a loaded machine may add to any one round trip, so a
# case fails on a frozen window: a round trip over a second (the worst is logged).
FROZEN_AFTER = 1.0
RSS_GROWTH_BOUND_MB = 100
WATCH_SECONDS = 10  # how long each case is watched once it plays
# A sanitized program (scripts/test-sanitize.sh sets TUNIVOX_SANITIZED=1) runs several times
# slower and keeps up to 256 MB of freed memory aside, so its answer times and memory say
# nothing of the real program's: they are logged, and only what the program does is judged.
JUDGE_FIGURES = os.environ.get("TUNIVOX_SANITIZED") != "1"


class HostileServer:
    """A threaded HTTP server on 127.0.0.1: a function per path writes the answer itself."""

    def __init__(self):
        self.routes = {}
        self.stopping = threading.Event()
        routes, stopping = self.routes, self.stopping

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):  # noqa: N802 - the base class's name
                answer = routes.get(self.path.split("?")[0])
                if answer is None:
                    self.send_error(404)
                    return
                try:
                    answer(self, stopping)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program hung up: that is its right

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def body(content_type, data):
    def answer(handler, _stopping):
        handler.send_response(200)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)
    return answer


def never_answers(handler, stopping):
    stopping.wait(300)  # holds the connection, says nothing; ends with the test


def hundred_megabytes(handler, stopping):
    handler.send_response(200)
    handler.send_header("Content-Type", "image/jpeg")
    handler.send_header("Content-Length", str(100 * 1024 * 1024))
    handler.end_headers()
    block = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(64 * 1024 - 13)
    for _ in range(1600):
        if stopping.is_set():
            return
        handler.wfile.write(block)


def png_claiming(width, height):
    """A PNG whose header claims width x height pixels, with a few rows of data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = zlib.compress(b"".join(b"\x00" + bytes(width * 3) for _ in range(4)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", rows) + chunk(b"IEND", b""))


def ogg_with_comments(source_dir, ogg_bytes, comments):
    """The Ogg Vorbis file as one chain whose comments are replaced by `comments`."""
    sys.path.insert(0, os.path.join(source_dir, "relay"))
    import source_client
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".ogg") as f:
        f.write(ogg_bytes)
        f.flush()
        _, pages = source_client.ogg_chain(f.name, comments)
    return b"".join(page.encode() for page in pages)


def without_tags(mp3):
    """The MPEG audio of an MP3 file without its ID3 tags, so that nothing names the item."""
    if mp3[:3] == b"ID3":
        size = 0
        for byte in mp3[6:10]:
            size = (size << 7) | (byte & 0x7F)
        mp3 = mp3[10 + size:]
    return mp3[:-128] if mp3[-128:-125] == b"TAG" else mp3


def asx(title, ref, params):
    entry = f"<entry><title>{escape(title)}</title><author>Hostile Station</author><ref href={quoteattr(ref)}/>"
    entry += "".join(f"<param name={quoteattr(k)} value={quoteattr(v)}/>" for k, v in params.items())
    return f'<asx version="3.0">{entry}</entry></asx>'.encode("utf-8")


def start_hostile_setting(h):
    """A private display with a window manager and a session bus, the demo relay and a hostile
    server of the test's own. Returns the relay's address, the server, and a fetch of a path
    from the relay."""
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    relay = h.start_relay()
    hostile = HostileServer()
    h._cleanups.append(hostile.close)

    def fetch(path):
        with urllib.request.urlopen(relay + path, timeout=30) as answer:
            return answer.read()

    return relay, hostile, fetch


def body_of(h):
    relay, hostile, fetch = start_hostile_setting(h)
    advert_ogg = fetch("/media/adverts/kelvora-tea.ogg")
    hostile.routes["/plain.mp3"] = body("audio/mpeg", without_tags(fetch("/media/adverts/kelvora-tea.mp3")))
    covers = f"{hostile.base}/cover"
    hostile.routes["/cover/hang.LZZZZZZZ.jpg"] = never_answers
    hostile.routes["/cover/hang.MZZZZZZZ.jpg"] = never_answers
    hostile.routes["/cover/wide.LZZZZZZZ.png"] = body("image/png", png_claiming(20000, 20000))
    hostile.routes["/cover/wide.MZZZZZZZ.png"] = body("image/png", png_claiming(20000, 20000))
    hostile.routes["/cover/big.LZZZZZZZ.jpg"] = hundred_megabytes
    hostile.routes["/cover/big.MZZZZZZZ.jpg"] = hundred_megabytes
    hostile.routes["/ogg/title.ogg"] = body("application/ogg", ogg_with_comments(
        h.source_dir, advert_ogg, [("TITLE", "T" * (1 << 20)), ("ARTIST", "Ogg Artist"), ("ADTYPE", "none")]))
    hostile.routes["/ogg/comments.ogg"] = body("application/ogg", ogg_with_comments(
        h.source_dir, advert_ogg, [("TITLE", "Ten thousand"), ("ADTYPE", "none")]
        + [(f"NOTE{i}", f"comment {i}") for i in range(10000)]))

    album = {"ADTYPE": "none", "ALBUMID": "77", "ALBUM": "Hostile Album"}
    # (what, the live mount whose titles change, the entry's title, its ref, its params)
    cases = [
        ("a cover server that never answers, a new title every second", "/kelvora17.mp3", "Live",
         f"{relay}/kelvora17.mp3", dict(album, LCOVER=f"{covers}/hang.LZZZZZZZ.jpg",
                                        MCOVER=f"{covers}/hang.LZZZZZZZ.jpg")),
        ("a cover of 20,000 x 20,000 px", "/kelvora11.mp3", "Live", f"{relay}/kelvora11.mp3",
         dict(album, LCOVER=f"{covers}/wide.LZZZZZZZ.png", MCOVER=f"{covers}/wide.LZZZZZZZ.png")),
        ("a cover of 100 MB", "/kelvora17.mp3", "Live", f"{relay}/kelvora17.mp3",
         dict(album, LCOVER=f"{covers}/big.LZZZZZZZ.jpg", MCOVER=f"{covers}/big.LZZZZZZZ.jpg")),
        ("a 1 MB title without a blank", None, "x" * (1 << 20), f"{hostile.base}/plain.mp3",
         {"ADTYPE": "none"}),
        ("an Ogg chain with a 1 MB title", None, "Ogg", f"{hostile.base}/ogg/title.ogg", {"ADTYPE": "none"}),
        ("an Ogg chain with 10,000 comments", None, "Ogg", f"{hostile.base}/ogg/comments.ogg",
         {"ADTYPE": "none"}),
    ]
    # A station of the list for each case: its playlist is the case's.
    stations = catalogue(h.source_dir)[:len(cases)]
    for (name, number), (_, _, title, ref, params) in zip(stations, cases):
        hostile.routes[f"/listen/kelvora{number}"] = body("video/x-ms-asf", asx(title, ref, params))

    failures = []
    for station, case in zip(stations, cases):
        failures += run_case(h, relay, hostile, station, case)
    check(not failures, "; ".join(failures))


def follow_final_title(h, main, titles, tries=3):
    """The caption follows the stream: once the titles stop, it shows the last one set. The
    relay's own source sets a title at each of its songs (every 12 s on a live mount); when
    one lands just after ours, the stream never carries ours, and the caption rightly shows
    the relay's. Then a new final title is set, a few times at most."""
    ours = f"{titles.prefix} Artist"  # every title the changer sets names such an artist
    for _ in range(tries):
        before = h.caption(main) or ""
        last = titles.finish()
        check(last is not None, f"the relay took no title ({titles.failed} updates failed)")

        def shown():
            caption = h.caption(main) or ""
            if last in caption:
                return "ours"
            return "relay's" if caption not in (before, "") and ours not in caption else None

        if wait_until(shown, EVENT_TIMEOUT, f"the caption to show {last!r}") == "ours":
            return
    raise TestFailure(f"the relay's own titles overtook ours {tries} times in a row")


def run_case(h, relay, hostile, station, case):
    """One case in a program of its own, so that a frozen window stays that case's fault.
    Returns its failures."""
    (name, number), (what, mount, _, _, _) = station, case
    app = h.start_app(extra_env={"TUNIVOX_RELAY": hostile.base, "TUNIVOX_SITE": relay})
    main = app.wait_main_window()
    listing = StationList(h, main)
    ping = PingMonitor(h.display, main, interval=0.1, timeout=5.0)
    titles = None
    failures = []
    try:
        tuned_at = time.monotonic()
        mark = listing.tune(app, name, number)
        ping.reset()
        start_kb = peak_kb = proc_figures(app.pid)["rss_kb"]
        if mount:
            titles = TitleChanger(relay, os.path.join(h.work, "relay", "passwords"), [mount], 1.0, prefix="Hostile")
        try:
            _, played_at, _ = app.wait_trace(r"state 3", start=mark, what=f"{what}: the station to play")
            played = f"playing after {played_at - tuned_at:.1f} s"
        except TestFailure as failure:
            app.assert_running()
            failures.append(str(failure))
            played = "not playing"
        until = time.monotonic() + WATCH_SECONDS
        while time.monotonic() < until:
            app.assert_running()
            peak_kb = max(peak_kb, proc_figures(app.pid)["rss_kb"])
            time.sleep(0.25)
        if titles:
            titles.close()
            if not failures:
                try:
                    follow_final_title(h, main, titles)
                except TestFailure as failure:
                    failures.append(f"{what}: {failure}")
        count, worst, unanswered = ping.reset()
        caption = h.caption(main) or ""
        changes = f"; {titles.sent} titles set, {titles.failed} failed" if titles else ""
        log(f"FAULT {what}: {played}{changes}; "
            f"{count} pings, worst {worst * 1000:.0f} ms, {unanswered} unanswered; rss {start_kb / 1024:.1f} MiB, "
            f"+{(peak_kb - start_kb) / 1024:.1f} MiB at most; caption {len(caption)} characters")
        if JUDGE_FIGURES and (worst >= FROZEN_AFTER or unanswered):
            failures.append(f"{what}: the window did not answer for {worst * 1000:.0f} ms")
        if JUDGE_FIGURES and peak_kb - start_kb > RSS_GROWTH_BOUND_MB * 1024:
            failures.append(f"{what}: resident set grew by {(peak_kb - start_kb) / 1024:.0f} MiB")
    finally:
        if titles:
            titles.close()
        ping.close()  # before the display may go: Xlib ends the process on a lost display
        h._stop(app.proc)
    return failures


if __name__ == "__main__":
    run_test("e2e_faults", body_of)
