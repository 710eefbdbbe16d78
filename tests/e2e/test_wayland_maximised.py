#!/usr/bin/env python3
"""The program as a native Wayland client of GNOME's compositor (mutter, headless, no
Xwayland): the main window opens maximised at the output's size, as on X11. Asked for before
the window's first frame, mutter kept the first frame's normal size under a maximised state.
The window's size is read over the accessibility bus (a headless compositor offers no other
reader)."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import APP_NAME, START_TIMEOUT, log, run_test, wait_until  # noqa: E402
from test_screen_reader import APP_ID, PROBE, probe_python  # noqa: E402

WIDTH, HEIGHT = 1280, 1024


def body(h):
    python = probe_python()
    h.start_dbus()
    socket = "wayland-tunivox-mutter"
    runtime = h.env["XDG_RUNTIME_DIR"]
    h.spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", socket,
                       "--virtual-monitor", f"{WIDTH}x{HEIGHT}"])
    wait_until(lambda: os.path.exists(os.path.join(runtime, socket)), START_TIMEOUT, "mutter to start")
    h.env["WAYLAND_DISPLAY"] = socket
    h.spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    app_env = {"QT_QPA_PLATFORM": "wayland", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    if os.environ.get("TUNIVOX_SANITIZED"):
        app_env["QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"] = "none"  # as in test_wayland.py
    app = h.start_app(extra_env=app_env)

    def frame():
        app.assert_running()
        out = h.run([python, PROBE, "tree", APP_ID], check=False)
        frames = [json.loads(line) for line in out.splitlines() if '"frame"' in line]
        return frames[0] if frames and frames[0]["name"] == APP_NAME else None

    def maximised():
        shown = frame()
        # The client area of the maximised window: the output less the window's decorations.
        return shown if shown and shown["size"][0] > WIDTH * 0.9 and shown["size"][1] > HEIGHT * 0.9 else None

    try:
        shown = wait_until(maximised, START_TIMEOUT, "the main window to be maximised on mutter")
    except Exception:
        log(f"the main window: {frame()}")
        raise
    log(f"maximised on mutter: {shown['size'][0]} x {shown['size'][1]} on a {WIDTH} x {HEIGHT} output")


if __name__ == "__main__":
    run_test("e2e_wayland_maximised", body)
