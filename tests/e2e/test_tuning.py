#!/usr/bin/env python3
"""Tuning the real program against the local demo relay: a double click on "Radio Nepal" and Enter
on "Pokhara Fm" each remember the row, put the now-playing line in the window caption and send
sound to the audio sink; on "Pokhara Fm" the advert between the songs is skipped."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (EVENT_TIMEOUT, caption_line, check, list_position, log, playlist,  # noqa: E402
                         run_test, wait_until, wav_samples)

SKIPPING = "Skipping Ad..."


def changed_box(before, after):
    """Bounding box (x0, y0, x1, y1) of the pixels that differ between two grabs of a window."""
    width, height, a = before
    _, _, b = after
    stride = width * 3
    rows = [y for y in range(height) if a[y * stride:(y + 1) * stride] != b[y * stride:(y + 1) * stride]]
    check(rows, "moving the selection changed nothing on screen")
    xs = [x for x in range(width) for y in (rows[0], rows[len(rows) // 2], rows[-1])
          if a[y * stride + x * 3:y * stride + x * 3 + 3] != b[y * stride + x * 3:y * stride + x * 3 + 3]]
    return min(xs), rows[0], max(xs), rows[-1]


def body(h):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    relay = h.start_relay()
    audio = os.path.join(h.work, "tuning.wav")
    # A file writer paced by the clock like a sound card.
    app = h.start_app(audio_sink=f"wavenc ! filesink sync=true location={audio}")
    main = app.wait_main_window()
    captions = h.watch_caption(main)
    h.focus(main)
    h.park_pointer(main)  # no hover hint may come and go between the pictures below
    h.wait_stable(main)

    def wait_caption(expected, what):
        def shown():
            app.assert_running()
            return h.caption(main) == expected

        try:
            wait_until(shown, EVENT_TIMEOUT, what)
        except Exception:
            log(f"caption now: {h.caption(main)!r}, expected {expected!r}")
            raise

    def wait_channel(row, what):
        try:
            wait_until(lambda: app.settings().get("Channel") == str(row), EVENT_TIMEOUT, what)
        except Exception:
            log(f"settings now: {app.settings()}")
            raise

    # --- "Radio Nepal" by a double click on its row. The row's place on screen comes from the
    # picture: moving the selection from the row below onto it changes exactly the two rows.
    nepal = list_position(h.source_dir, "Radio Nepal")
    h.key("Home")
    h.xdotool("key", "--delay", 15, "--repeat", nepal + 1, "Down")
    below = h.wait_stable(main)
    h.key("Up")
    on_row = h.wait_stable(main)
    x0, y0, x1, y1 = changed_box(below, on_row)
    row_height = (y1 - y0 + 1) // 2
    check(8 <= row_height <= 60 and x1 - x0 > 100, f"unexpected list rows in the picture ({x0},{y0})-({x1},{y1})")
    h.key("Down")  # the double click itself must select the row
    h.wait_stable(main)
    # Near the row's right end: the cover picture, once shown, covers the list's left part.
    row_x, row_y = x1 - 30, y0 + row_height // 2
    h.xdotool("mousemove", "--window", main, row_x, row_y)
    h.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    tuned = app.wait_trace(r"url-set .*/listen/kelvora17", what="the double click to tune Radio Nepal")
    # The first press got the station ready before the second one tuned it.
    prepared = [index for index, _, event in app.trace() if event == f"intent-prepare {nepal}"]
    check(prepared and prepared[-1] < tuned[0], "the double click's first press did not get Radio Nepal ready")
    wait_channel(nepal, f"Channel={nepal} (Radio Nepal's row) in the settings file")

    # The now-playing line of the live stream's current item; Radio Nepal's album is its own.
    line = re.compile(r"(?P<title>.+) ; Artist = (?P<artist>.*); Album = Radio Nepal Live")

    def now_playing():
        app.assert_running()
        match = line.fullmatch(h.caption(main) or "")
        return match if match and match.group("title") in app.items() else None

    try:
        match = wait_until(now_playing, EVENT_TIMEOUT, "Radio Nepal's now-playing line in the caption")
    except Exception:
        log(f"caption now: {h.caption(main)!r}; items so far: {app.items()}")
        raise
    log(f"caption: {match.group(0)}")

    # Sound reached the sink: a growing WAV file with more than silence in it.
    def heard():
        wav = wav_samples(audio)
        if not wav:
            return None
        rate, channels, samples = wav
        return len(samples) >= rate * channels and max(map(abs, samples)) > 500 and wav

    rate, channels, samples = wait_until(heard, EVENT_TIMEOUT, "a second of non-silent sound in the audio sink")
    size = len(samples)
    wait_until(lambda: len(wav_samples(audio)[2]) > size, EVENT_TIMEOUT, "the sound to keep flowing")
    log(f"audio: {rate} Hz, {channels} channel(s), peak {max(map(abs, samples))}")

    # --- "Pokhara Fm" by Enter in the list: a playlist of files with an advert (station 6).
    pokhara = list_position(h.source_dir, "Pokhara Fm")
    entries = playlist(relay, 6)
    advert = next(i for i, e in enumerate(entries) if e.get("ADTYPE", "").lower() != "none")
    check(0 < advert < len(entries) - 1, "the demo playlist has no advert between songs")

    # A click on a row gives the list the focus back from the player (tuning gave it away).
    h.xdotool("mousemove", "--window", main, row_x, row_y)
    h.xdotool("click", 1)
    h.key("Home")
    h.xdotool("key", "--delay", 15, "--repeat", pokhara, "Down")
    h.key("Return")
    app.wait_trace(r"url-set .*/listen/kelvora6", what="Enter to tune Pokhara Fm")
    wait_channel(pokhara, f"Channel={pokhara} (Pokhara Fm's row) in the settings file")
    wait_caption(caption_line(entries[0]), "the first song's now-playing line")
    log(f"caption: {caption_line(entries[0])}")

    # The picture for the documentation, with the pointer off the window's hover areas.
    h.park_pointer(main)
    h.wait_stable(main, timeout=8, quiet=1.0)
    h.save_screenshot("playing.png")

    # The next-track media key walks up to the advert; the advert is skipped on its own.
    for index in range(1, advert):
        h.key("XF86AudioNext")
        wait_caption(caption_line(entries[index]), f"entry {index}'s now-playing line after next track")
    before = len(captions.values())
    h.key("XF86AudioNext")
    after_advert = caption_line(entries[advert + 1])
    wait_caption(after_advert, "the song after the advert")
    seen = [text for _, text in captions.values()[before:]]
    check(SKIPPING in seen, f"the caption never read {SKIPPING!r} on the way past the advert (captions: {seen})")
    log(f"advert skipped: {entries[advert]['TITLE']!r}; captions: {seen}")


if __name__ == "__main__":
    run_test("e2e_tuning", body)
