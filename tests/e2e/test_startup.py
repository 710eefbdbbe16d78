#!/usr/bin/env python3
"""Start-up and shutdown of the real program on a private X server: the splash comes first, alone,
then the maximised main window; the window's close button ends the program cleanly, having
written no setting. Prints how long the splash and the main window took to appear."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import APP_NAME, START_TIMEOUT, check, log, run_test, wait_until  # noqa: E402


def body(h):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    h.start_relay()  # the advert panels show its pages
    events = h.watch_root()
    app = h.start_app()

    # The splash: the first window of the program on screen, frameless, 201 x 105, centred.
    def splash_window():
        app.assert_running()
        for w in app.windows(visible_only=True):
            return w
        return None

    splash = wait_until(splash_window, START_TIMEOUT, "the splash window", interval=0.02)
    info = h.window_info(splash)
    check(info is not None, "the splash window went before it could be looked at")
    if app.main_window() is None:  # still the splash: check it while it is there
        check((info["width"], info["height"]) == (201, 105),
              f"the splash is {info['width']}x{info['height']}, expected 201x105")
        # Frameless: the window manager put neither border nor title bar around it.
        extents = h.cardinals(splash, "_NET_FRAME_EXTENTS")
        check(extents == [0, 0, 0, 0], f"the splash has a frame (extents {extents})")
        screen_w, screen_h = h.screen
        check(abs(info["x"] - (screen_w - 201) // 2) <= 1 and abs(info["y"] - (screen_h - 105) // 2) <= 1,
              f"the splash is at {info['x']},{info['y']}, not centred")
        check(h.caption(splash) == APP_NAME, f"the splash's caption is {h.caption(splash)!r}")

    main = app.wait_main_window()
    check(main != splash, "the splash window became the main window")
    check(h.caption(main) == APP_NAME, f"the main window's caption is {h.caption(main)!r}, expected {APP_NAME!r}")
    state = h.property(main, "_NET_WM_STATE")
    check("_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state,
          f"the main window is not maximised ({state.strip()})")
    check(h.window_info(main)["width"] == h.screen[0], "the maximised window does not span the screen's width")

    # Order and timing, from the X server's own events.
    splash_shown = events.shown(splash)
    splash_gone = wait_until(lambda: events.hidden(splash), START_TIMEOUT, "the splash to leave the screen")
    main_shown = wait_until(lambda: events.shown(main), START_TIMEOUT, "the main window's mapping in the event log")
    check(splash_shown is not None, "the splash's mapping is missing from the event log")
    check(splash_shown[0] < splash_gone[0] < main_shown[0],
          "the splash must be shown, then leave the screen, before the main window is shown")
    log(f"exec -> splash visible: {(splash_shown[1] - app.started) * 1000:.0f} ms")
    log(f"exec -> main window visible: {(main_shown[1] - app.started) * 1000:.0f} ms")
    log(f"splash on screen for {(splash_gone[1] - splash_shown[1]) * 1000:.0f} ms")

    h.park_pointer(main)
    h.wait_stable(main)
    h.save_screenshot("main-window.png")

    # The window's close button (the window manager's close request) unloads the window and
    # ends the program; leaving writes no setting.
    h.close_window(main)
    try:
        code = app.wait_exit()
    except Exception:
        info = h.window_info(main)
        log("after the close request the main window is " +
            ("gone" if info is None else "on screen" if info["viewable"] else "hidden"))
        raise
    check(code == 0, f"the program ended with status {code} after its window was closed")
    check("Channel" not in app.settings(), "leaving the program wrote the remembered position")


if __name__ == "__main__":
    run_test("e2e_startup", body)
