#!/usr/bin/env python3
"""The program as a screen reader meets it, over the accessibility bus (AT-SPI) of a private
session: the main window is a frame; every control has a name and a role, the station list's
rows are the station names; Tab goes through the controls in order and out of the attribute
listing; Enter tunes and moves the focus to the player named by the station; each new title is
announced once, as a notification shown while the window is active, never from the tray where
the caption scrolls; and nothing else is announced while the stream plays."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (APP_NAME, EVENT_TIMEOUT, START_TIMEOUT, LineReader, TestFailure, catalogue, check, log,  # noqa: E402
                         run_test, wait_until)

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
APP_ID = "TiveloTunivox"  # the application's name on the accessibility bus
ISOLATES = dict.fromkeys(map(ord, "\u2066\u2067\u2068\u2069"))


def probe_python():
    """An interpreter with GObject introspection's Atspi: this one, or the system's."""
    for python in (sys.executable, "/usr/bin/python3"):
        done = subprocess.run([python, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                              capture_output=True)
        if done.returncode == 0:
            return python
    raise SystemExit("no python3 with gi and Atspi (python3-gi, gir1.2-atspi-2.0)")


def plain(text):
    return (text or "").translate(ISOLATES)


def body(h):
    python = probe_python()
    h.start_x(1280, 1024)
    h.start_dbus()
    h.start_window_manager()
    relay = h.start_relay()
    # The accessibility bus, as a desktop session starts it; Qt joins it when asked to.
    h.spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])

    def tree():
        out = h.run([python, PROBE, "tree", APP_ID], check=False)
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    watcher = h.spawn("atspi-watch", [python, PROBE, "watch", APP_ID], stdout=subprocess.PIPE)
    events = LineReader(watcher.stdout, os.path.join(h.work, "atspi-events.txt"))
    wait_until(lambda: any('"ready"' in line for _, line in events.snapshot()), START_TIMEOUT,
               "the accessibility bus to take the event listener")

    def seen(start=0):
        return [json.loads(line) for _, line in events.snapshot(start) if '"event"' in line]

    app = h.start_app(extra_env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    main = app.wait_main_window()
    h.focus(main)
    objects = wait_until(lambda: [o for o in tree() if o["role"] == "list item"], START_TIMEOUT,
                         "the station list on the accessibility bus") and tree()

    # Names and roles.
    def find(role, name):
        return [o for o in objects if o["role"] == role and plain(o["name"]) == name]

    frames = [o for o in objects if len(o["path"]) == 1]
    check(len(frames) == 1 and frames[0]["role"] == "frame" and frames[0]["name"] == APP_NAME,
          f"the main window is {[(o['role'], o['name']) for o in frames]}, not the frame {APP_NAME!r}")
    expected = [("list", "Stations"), ("panel", "Player"), ("push button", "Play"), ("push button", "Stop"),
                ("push button", "Previous"), ("push button", "Next"), ("check box", "Mute"),
                ("slider", "Volume"), ("text", "Attributes of the current song"), ("image", "Cover"),
                ("push button", "Updates"), ("label", "Player Status"), ("label", "Advertisements"),
                ("label", "Double Click to Select a format...")]
    expected += [("label", f"Advertisement {n}") for n in range(1, 7)]
    missing = [e for e in expected if not find(*e)]
    check(not missing, f"not on the accessibility bus as named and role given: {missing}")
    check(any(o["role"] == "label" and o["description"] == "Now playing" for o in objects),
          "the now-playing label is not told apart")
    rows = [plain(o["name"]) for o in objects if o["role"] == "list item"]
    names = sorted((n for n, _ in catalogue(h.source_dir)), key=lambda n: (n.lower(), n))
    check(rows == names, f"the list's rows are read as {rows[:3]}..., not the station names")
    unnamed = [o["role"] for o in objects if "focusable" in o["states"] and not o["name"]
               and o["role"] not in ("list item", "filler")]
    check(not unnamed, f"controls that take the focus without a name: {unnamed}")
    log(f"{len(objects)} objects; every control named, the frame {APP_NAME!r}, {len(rows)} rows")

    # Tab order, from the list; the disabled Previous and Next are passed over.
    def focused(start):
        return [plain(e["name"]) for e in seen(start)
                if e["event"] == "object:state-changed:focused" and e["detail1"] == 1]

    def press(key, expected_name):
        mark = len(events)
        h.key(key)
        got = wait_until(lambda: focused(mark), EVENT_TIMEOUT, f"{key} to move the focus to {expected_name!r}")
        check(got[0] == expected_name, f"{key} moved the focus to {got[0]!r}, not {expected_name!r}")

    mark = len(events)
    h.key("Down")  # the first row, and the focus on the list
    wait_until(lambda: "Stations" in focused(0) or focused(mark), EVENT_TIMEOUT, "the list to have the focus")
    # (The advert panels come next; inside one, Tab goes from link to link.)
    order = ["Player", "Play", "Stop", "Mute", "Volume", "Attributes of the current song", "Updates"]
    for name in order:
        press("Tab", name)
    for name in reversed(["Stations"] + order[:-1]):
        press("shift+Tab", name)
    log("Tab: " + " > ".join(["Stations"] + order) + ", and back with Shift+Tab")
    panels = [o for o in objects if plain(o["name"]).startswith("Advertisement ")]
    check(all("focusable" in o["states"] for o in panels), "an advert panel cannot take the focus")

    # Enter tunes the row Down chose: the focus goes to the player, named by the station.
    mark = len(events)
    h.key("Return")
    row = wait_until(lambda: app.settings().get("Channel"), EVENT_TIMEOUT, "Enter to tune the row")
    station = names[int(row)]
    got = wait_until(lambda: focused(mark), EVENT_TIMEOUT, "Enter to move the focus")
    check(got[0] == f"Player: {station}", f"after Enter the focus is on {got[0]!r}")
    log(f"Enter: the focus on {got[0]!r}")

    # Each new title: one notification, shown while the window is active.
    def notices(start):
        return [plain(e["name"]) for e in seen(start)
                if e["role"] == "notification" and e["event"] == "object:state-changed:showing"
                and e["detail1"] == 1]

    first = wait_until(lambda: notices(mark), EVENT_TIMEOUT, "a notice of the first title")
    check(first[0].startswith("Title: "), f"the notice reads {first[0]!r}")
    playing = len(events)
    wait_until(lambda: notices(mark)[1:], 90, "a notice of the next title")
    announced = notices(mark)
    check(announced[0] != announced[1], f"the same title was announced twice: {announced[:2]!r}")
    log(f"announced: {announced}")
    # The notice tells the title the caption shows (the caption follows at its next tick).
    def caption_title():
        return plain(h.caption(main)).split(" ; Artist = ")[0]

    try:
        wait_until(lambda: announced[-1].startswith(f"Title: {caption_title()}, "), EVENT_TIMEOUT,
                   "the caption to show the announced title")
    except TestFailure:
        log(f"caption: {h.caption(main)!r}")
        raise
    # Nothing else is announced: no name changes on the frame (the caption) and no other shown
    # notifications; only the labels a screen reader leaves unread change.
    chatter = [e for e in seen(playing) if e["event"] == "object:property-change:accessible-name"
               and e["role"] not in ("label", "notification", "push button")]
    check(not chatter, f"name changes a screen reader would read: {chatter[:3]}")

    def renamed_notice(start):
        # The notice is renamed for every new title at once; it would be shown a turn later.
        for t, line in events.snapshot(start):
            e = json.loads(line) if '"event"' in line else {}
            if e.get("role") == "notification" and e["event"] == "object:property-change:accessible-name":
                return t, e["name"]
        return None

    # With another window active, a new title is not announced: the listener is elsewhere.
    h.spawn("xmessage", ["xmessage", "-geometry", "+0+0", "another window"])
    other_window = wait_until(lambda: h.xdotool("search", "--onlyvisible", "--class", "Xmessage",
                                                check=False).split(), EVENT_TIMEOUT, "another window")[0]
    h.focus(other_window)
    wait_until(lambda: h.active_window() != main, EVENT_TIMEOUT, "the other window to become active")
    elsewhere_at = len(events)
    _, title = wait_until(lambda: renamed_notice(elsewhere_at), 90, "a new title while another window is active")
    wait_until(lambda: plain(title).startswith(f"Title: {caption_title()}, "), EVENT_TIMEOUT,
               "the caption to show the new title")
    check(not notices(elsewhere_at), f"announced while another window was active: {notices(elsewhere_at)}")
    log("a title that came while another window was active was not announced")

    # Minimised into the tray the caption scrolls; a title that comes meanwhile is not announced.
    captions = h.watch_caption(main)
    h.xdotool("windowminimize", "--sync", main)
    wait_until(lambda: not (h.window_info(main) or {}).get("viewable"), EVENT_TIMEOUT, "the window to hide")
    hidden_at = len(events)
    renamed, _ = wait_until(lambda: renamed_notice(hidden_at), 90, "a new title while the window is in the tray")
    wait_until(lambda: len([v for t, v in captions.values() if t > renamed]) >= 2, EVENT_TIMEOUT,
               "the caption to scroll on after the new title")
    check(not notices(hidden_at), f"announced from the tray: {notices(hidden_at)}")
    log("a title that came while in the tray was not announced; the caption scrolled on")

if __name__ == "__main__":
    run_test("e2e_screen_reader", body)
