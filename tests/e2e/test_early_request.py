#!/usr/bin/env python3
"""What the relay sees of a user pointing at stations, from its access log (a line for each
request as its connection ends). A single press on "Kantipur FM"'s row, with no tune after it:
its playlist, then one listener of its mount that lasts under a second, and nothing more; a
press again there, its playlist kept, while the program's idle connection to the relay has
been open for over a second: one listener more, also under a second. A real double-click on
"Radio Nepal"'s row: its playlist, then one request of its mount, the one the first press sent,
which the tune plays; no second listener of that mount."""

import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EVENT_TIMEOUT, check, list_position, log, run_test, wait_until  # noqa: E402
from e2e_watch import StationList  # noqa: E402

STOPPED = 1
PLAYING = 3


def listeners(relay, mount):
    with urllib.request.urlopen(relay + "/status-json.xsl", timeout=10) as answer:
        sources = json.loads(answer.read().decode("utf-8", "replace"))["icestats"].get("source", [])
    for source in sources if isinstance(sources, list) else [sources]:
        if source.get("listenurl", "").endswith(mount):
            return int(source.get("listeners", 0))
    return None


def body(h):
    # A screen tall enough for Radio Nepal's row without scrolling the list.
    h.start_x(1280, 1024)
    h.start_dbus()
    h.start_window_manager()
    relay = h.start_relay()
    app = h.start_app()
    main = app.wait_main_window()
    rows = StationList(h, main)  # finds the first rows on screen (the list at its top)
    app.wait_trace(r"engine-warm.*", what="the engine's warm-up")

    def requests_of(station, mount, since):
        return [(path, seconds) for path, seconds in h.relay_requests()[since:]
                if path in (f"/listen/kelvora{station}", mount)]

    def once_left(station, mount, since, what):
        """The station's requests in the relay's log since `since`, once its mount's listener
        has left (Icecast writes the line as the connection ends) and none is left on it."""
        wait_until(lambda: any(path == mount for path, _ in requests_of(station, mount, since)), EVENT_TIMEOUT,
                   f"the relay's log line of {what}")
        wait_until(lambda: listeners(relay, mount) == 0, EVENT_TIMEOUT, f"no listener left on {mount}")
        seen = requests_of(station, mount, since)
        log(f"{what}, the relay's log: {seen}")
        return seen

    # --- A single press on Kantipur FM's row (station 11), no tune after it.
    kantipur = list_position(h.source_dir, "Kantipur FM")
    mount11 = "/kelvora11.mp3"

    def single_press(what):
        """Presses Kantipur FM's row once; its requests in the relay's log once the listener
        the press made has left (within a second when no tune takes it)."""
        start, mark = len(h.relay_requests()), app.mark()
        h.xdotool("mousemove", "--window", main, rows.x, rows.row_y(kantipur), "click", 1)
        app.wait_trace(rf"intent-prepare {kantipur}", start=mark, what=f"{what} to get Kantipur FM ready")
        app.wait_trace(r"prepare-early-request", start=mark, what=f"Kantipur FM's stream asked for at {what}")
        pressed = once_left(11, mount11, start, f"the listener of {what}")
        check(not any(e.startswith("url-set") for _, _, e in app.trace(mark)), f"{what} tuned a station")
        return pressed

    pressed = single_press("a single press")
    check([path for path, _ in pressed] == ["/listen/kelvora11", mount11],
          f"a press with no tune: expected the playlist, then one listener of {mount11}; the relay logged {pressed}")
    check(pressed[1][1] <= 1, f"the listener of a press with no tune lasted {pressed[1][1]} s (at most 1 s)")

    # --- A real double-click on Radio Nepal's row (station 17): two presses 150 ms apart.
    nepal = list_position(h.source_dir, "Radio Nepal")
    mount17 = "/kelvora17.mp3"
    start, mark = len(h.relay_requests()), app.mark()
    h.xdotool("mousemove", "--window", main, rows.x, rows.row_y(nepal), "click", "--repeat", 2, "--delay", 150, 1)
    tuned = app.wait_trace(r"url-set .*/listen/kelvora17", start=mark, what="the double-click to tune Radio Nepal")
    app.wait_trace(rf"state {PLAYING}", start=tuned[0], what="Radio Nepal to play")
    events = [(index, event) for index, _, event in app.trace(mark)]

    def first(pattern):
        return next((index for index, event in events if re.fullmatch(pattern, event)), None)

    early, taken = first("prepare-early-request"), first("http-early-answer")
    check(first(rf"intent-prepare {nepal}") is not None and early is not None and early < tuned[0],
          "the double-click's first press did not ask for Radio Nepal's stream")
    check(taken is not None and taken > tuned[0], "the tune did not take the answer the first press asked for")
    h.key("s")  # stops the player; the listener's connection ends and its line is written
    app.wait_trace(rf"state {STOPPED}", start=tuned[0], what="the player to stop")
    clicked = once_left(17, mount17, start, "the listener of a double-click's tune")
    check([path for path, _ in clicked] == ["/listen/kelvora17", mount17],
          f"a double-click: expected the playlist, then one request of {mount17}; the relay logged {clicked}")

    # --- A press again on Kantipur FM's row, its playlist kept, while the connection to the
    # relay that the program keeps with nothing asked on it has been open for over a second.
    spares = [t for _, t, e in app.trace() if e == "prepare-spare"]
    check(spares, "the program keeps no connection to the relay open while the user may tune")
    wait_until(lambda: time.monotonic() - [t for _, t, e in app.trace() if e == "prepare-spare"][-1] >= 1.5,
               EVENT_TIMEOUT, "the kept connection to be open for over a second")
    again = single_press("a press again")
    check([path for path, _ in again] == [mount11], f"a press again: expected one listener of {mount11}; the "
          f"relay logged {again}")
    # Icecast times a listener from its connection, not from its request: asked for on the
    # connection open for seconds, the press would be logged as a listener of seconds.
    check(again[0][1] <= 1, f"the listener of a press again lasted {again[0][1]} s by the relay's log (at most 1 s)")

    # Nothing more of the presses came meanwhile: one listener each.
    later = [path for path, _ in h.relay_requests() if path == mount11]
    check(len(later) == 2, f"two presses on Kantipur FM's row made {len(later)} listeners of {mount11}")


if __name__ == "__main__":
    run_test("e2e_early_request", body)
