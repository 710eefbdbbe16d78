#!/usr/bin/env python3
"""Keys of the running program against the local demo relay: with a station playing, the
play/pause media key pauses it (the sound stops) and plays it again (one command per press: X
delivers a key once, so the program has no second-press skipping); the letter P pauses and plays
too; Q stops the player and ends the program."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EVENT_TIMEOUT, check, list_position, log, run_test, wait_until  # noqa: E402

STOPPED = 1


def body(h):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    h.start_relay()
    audio = os.path.join(h.work, "keys.wav")
    # A file writer paced by the clock like a sound card, so pausing stops the writing.
    app = h.start_app(audio_sink=f"wavenc ! filesink sync=true location={audio}")
    main = app.wait_main_window()
    h.focus(main)

    # Tune "Radio Nepal" from the keyboard: the list has the focus at start.
    row = list_position(h.source_dir, "Radio Nepal")
    h.key("Home")
    h.xdotool("key", "--delay", 15, "--repeat", row, "Down")
    h.key("Return")
    app.wait_trace(r"url-set .*/listen/kelvora17", what="Enter to tune Radio Nepal")
    app.wait_trace(r"state 3", what="Radio Nepal to play")

    def audio_bytes():
        return os.path.getsize(audio) if os.path.exists(audio) else 0

    def quiet_for(seconds):
        """A condition: the audio file has kept its size for `seconds` (the paced sink writes
        some kB every 100 ms while sound flows)."""
        last = {"size": -1, "since": 0.0}

        def settled():
            size, now = audio_bytes(), time.monotonic()
            if size != last["size"]:
                last.update(size=size, since=now)
            return now - last["since"] >= seconds

        return settled

    def sound_flows(flowing, what):
        """Waits until the audio file grows, or until it stops growing."""
        if flowing:
            before = audio_bytes()
            wait_until(lambda: audio_bytes() > before + 4096, EVENT_TIMEOUT, what)
        else:
            wait_until(quiet_for(1.0), EVENT_TIMEOUT, what)

    wait_until(lambda: audio_bytes() > 44, EVENT_TIMEOUT, "sound to reach the audio sink")
    sound_flows(True, "sound to flow while playing")

    h.focus(main)
    mark = app.mark()
    h.key("XF86AudioPlay")
    app.wait_trace(r"state 2", start=mark, what="the play/pause media key to pause")
    sound_flows(False, "the sound to stop after the play/pause media key paused the player")

    # Each press is one command: the next one plays again.
    mark = app.mark()
    h.key("XF86AudioPlay")
    app.wait_trace(r"state 3", start=mark, what="the play/pause media key to play again")
    sound_flows(True, "sound to flow again after the second play/pause press")
    log("play/pause media key: pause, then play")

    # The letter P decides from the play state every time.
    mark = app.mark()
    h.key("p")
    app.wait_trace(r"state 2", start=mark, what="P to pause")
    mark = app.mark()
    h.key("p")
    app.wait_trace(r"state 3", start=mark, what="a second P to play")

    mark = app.mark()
    h.key("q")
    code = app.wait_exit()
    check(code == 0, f"the program ended with status {code} after Q")
    check(STOPPED in app.states(mark), f"Q did not stop the player first (states {app.states(mark)})")


if __name__ == "__main__":
    run_test("e2e_keys", body)
