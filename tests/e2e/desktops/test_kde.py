#!/usr/bin/env python3
"""The program in KDE Plasma 5.27 under Xvfb: kwin_x11 as window manager (compositing off),
kactivitymanagerd, kded5 (whose module is the StatusNotifierWatcher) and plasmashell with its
default layout, whose panel holds the system tray; plasmashell's notifications take balloons."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (NotificationWatch, X11View, check_tray, run_test, start_buses,  # noqa: E402
                             wait_name, wait_tray_host, wait_window_manager)

WIDTH, HEIGHT = 1280, 1024
LIBEXEC = "/usr/lib/x86_64-linux-gnu/libexec"


def body(h):
    h.start_x(WIDTH, HEIGHT)
    bus = start_buses(h)
    # No OpenGL on Xvfb: Qt Quick draws in software, kwin does not composite.
    kde = {"KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5", "XDG_CURRENT_DESKTOP": "KDE",
           "QT_QUICK_BACKEND": "software", "KWIN_COMPOSE": "N", "QT_XCB_GL_INTEGRATION": "none"}
    h.env.update(kde)
    h.spawn("kwin_x11", ["kwin_x11", "--replace"])
    wait_window_manager(h, "kwin_x11")
    h.spawn("kactivitymanagerd", [f"{LIBEXEC}/kactivitymanagerd"])
    wait_name(bus, "org.kde.ActivityManager", "kactivitymanagerd")
    h.spawn("kded5", ["kded5"])
    h.spawn("plasmashell", ["plasmashell", "--no-respawn"])

    wait_tray_host(bus, "Plasma's system tray")
    wait_name(bus, "org.freedesktop.Notifications", "Plasma's notifications")
    watch = NotificationWatch(h)
    x_events = h.watch_root()
    app = h.start_app()
    check_tray(h, bus, app, X11View(h, app), "KDE Plasma", WIDTH, tooltip=True, notification_program="plasmashell",
               watch=watch, x_events=x_events,
               known_faults=("first-restore-lost",))


if __name__ == "__main__":
    run_test("e2e_desktop_kde", body)
