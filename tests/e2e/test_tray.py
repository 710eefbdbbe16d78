#!/usr/bin/env python3
"""The program in an XEmbed notification area (trayer): its icon and greeting balloon come before
the main window; minimising hides the window into the tray; a double click on the icon and the
menu's Show bring it back maximised, or in its normal size once it has left the maximised state;
the menu's Exit ends the program and takes the icon away."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EVENT_TIMEOUT, START_TIMEOUT, TestFailure, check, log, run_test, wait_until  # noqa: E402


def body(h):
    h.start_x(1024, 768)
    h.start_dbus()  # a private bus with no notification service: balloons are the tray's own
    h.start_window_manager()
    trayer = h.start_tray()
    tray_windows = set()

    def in_tray(window):
        return any(a in tray_windows for a in h.ancestors(window))

    events = h.watch_root()
    app = h.start_app()
    main = app.wait_main_window()
    tray_windows.update(int(w) for w in h.xdotool("search", "--pid", trayer.pid, check=False).split())
    tray_windows.update(int(w) for w in h.xdotool("search", "--class", "trayer", check=False).split())
    check(tray_windows, "the notification area has no window")

    def tray_icon():
        for w in app.windows():
            info = h.window_info(w)
            if info and info["viewable"] and w != main and in_tray(w):
                return w
        return None

    icon = wait_until(tray_icon, START_TIMEOUT, "the tray icon in the notification area")
    icon_info = h.window_info(icon)
    log(f"tray icon {icon_info['width']}x{icon_info['height']} at {icon_info['x']},{icon_info['y']}")

    # Start-up order, from the X server's events: icon docked, greeting balloon shown, then the
    # main window shown.
    docked = events.reparented(icon)
    main_shown = wait_until(lambda: events.shown(main), START_TIMEOUT, "the main window's mapping in the event log")
    check(docked is not None and docked[0] < main_shown[0],
          "the tray icon must be in the notification area before the main window is shown")
    client = main >> 21  # the X server gives each client its own range of window ids
    balloons = [i for i, e in enumerate(events.events())
                if e["type"] == "MapNotify" and e["override"] and e["window"] >> 21 == client
                and e["window"] != icon]
    check(balloons and balloons[0] < main_shown[0], "no greeting balloon was shown before the main window")

    def shown_maximised():
        info = h.window_info(main)
        state = h.property(main, "_NET_WM_STATE")
        return info and info["viewable"] and "MAXIMIZED_VERT" in state and "MAXIMIZED_HORZ" in state

    def hidden():
        info = h.window_info(main)
        return info is not None and not info["viewable"]

    def click_icon(button, repeat=1):
        info = h.window_info(icon)
        h.xdotool("mousemove", info["x"] + info["width"] // 2, info["y"] + info["height"] // 2)
        h.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    menus = []

    def open_menu():
        # A menu still closing from the last choice would hide the new one's appearance.
        for w in menus:
            wait_until(lambda: not (h.window_info(w) or {}).get("viewable"), EVENT_TIMEOUT,
                       "the last menu to close")
        before = set(app.windows(visible_only=True))

        def menu():
            for w in app.windows(visible_only=True):
                info = h.window_info(w)
                if w not in before and info and info["override"] and not in_tray(w):
                    return w
            return None

        # A press that comes while the window manager is still busy with the restored window
        # can be lost, as with a real mouse: press again if no menu came.
        deadline = time.monotonic() + EVENT_TIMEOUT
        while time.monotonic() < deadline:
            click_icon(3)
            try:
                menus.append(wait_until(menu, 3, "the tray icon's menu"))
                return menus[-1]
            except TestFailure:
                continue
        raise TestFailure("the tray icon's right button brought no menu")

    # Minimise: the window leaves the screen; a left double click on the icon brings it back,
    # mapped at its maximised size at once (not first at its normal size, then maximised).
    h.xdotool("windowminimize", "--sync", main)
    wait_until(hidden, EVENT_TIMEOUT, "the minimised window to hide")
    log("minimised: the window is hidden")
    since = len(events.events())
    click_icon(1, repeat=2)
    wait_until(shown_maximised, EVENT_TIMEOUT, "a double click on the tray icon to restore the window maximised")
    mapped = wait_until(lambda: events.mapped_size(main, since), EVENT_TIMEOUT, "the restored window's mapping")
    log(f"restored: mapped at {mapped[0]}x{mapped[1]}")
    check(mapped[0] == 1024, f"the restored window was mapped at {mapped[0]}x{mapped[1]}, not maximised")

    # The right button's menu: "&Show" restores, "&Exit" ends the program (chosen by their
    # mnemonics, which also tells the two items apart).
    h.xdotool("windowminimize", "--sync", main)
    wait_until(hidden, EVENT_TIMEOUT, "the minimised window to hide")
    log("restored by a double click")
    open_menu()
    h.key("s")
    wait_until(shown_maximised, EVENT_TIMEOUT, "the menu's Show to restore the window maximised")

    log("restored by Show")

    # Taken out of the maximised state (a double click on the title bar), minimised, then
    # restored from the tray: the window comes back in its normal size, 320 x 667.
    wait_until(lambda: h.active_window() == main, EVENT_TIMEOUT, "the restored window to become active")
    info = h.window_info(main)
    h.xdotool("mousemove", info["x"] + info["width"] // 3, max(info["y"] - 8, 0))
    h.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def normal_size():
        info = h.window_info(main)
        return info and info["viewable"] and (info["width"], info["height"]) == (320, 667) and info

    wait_until(normal_size, EVENT_TIMEOUT, "the window to leave the maximised state at 320x667")
    h.xdotool("windowminimize", "--sync", main)
    wait_until(hidden, EVENT_TIMEOUT, "the minimised window to hide")
    click_icon(1, repeat=2)
    info = wait_until(normal_size, EVENT_TIMEOUT, "a double click on the tray icon to restore the normal size")
    check("MAXIMIZED" not in h.property(main, "_NET_WM_STATE"), "the window came back maximised")
    log(f"restored in the normal size at {info['x']},{info['y']}")

    open_menu()
    h.key("e")
    code = app.wait_exit()
    check(code == 0, f"the program ended with status {code} after Exit")
    wait_until(lambda: h.window_info(icon) is None, EVENT_TIMEOUT, "the tray icon to go")
    check(trayer.poll() is None, "the notification area ended with the program")


if __name__ == "__main__":
    run_test("e2e_tray", body)
