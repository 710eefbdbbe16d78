#!/usr/bin/env python3
"""The program on a Wayland compositor (Weston's headless backend, Qt's wayland platform): the
main window shows, a station opened over the media-player bus plays, pause and the window's
Raise act, and Quit unloads it with status 0. (A headless compositor takes no key presses
from outside; the bus commands run the letter keys' own code.)"""

import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EVENT_TIMEOUT, START_TIMEOUT, check, log, run_test, wait_until  # noqa: E402

BUS_NAME = "org.mpris.MediaPlayer2.tivelotunivox"
PATH = "/org/mpris/MediaPlayer2"
STATION = 17


def body(h):
    h.start_dbus()
    relay = h.start_relay()
    socket = "wayland-tunivox-e2e"
    runtime = h.env["XDG_RUNTIME_DIR"]
    # --debug lets the screenshot client in; pixman draws the headless output so it can be read.
    h.spawn("weston", ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={socket}",
                       "--debug", "--width=1024", "--height=768", "--idle-time=0"])
    wait_until(lambda: os.path.exists(os.path.join(runtime, socket)), START_TIMEOUT, "Weston to start")
    h.env["WAYLAND_DISPLAY"] = socket
    shots = os.path.join(h.work, "shots")
    os.makedirs(shots)

    def screenshot():
        before = set(glob.glob(os.path.join(shots, "*.png")))
        subprocess.run(["weston-screenshooter"], cwd=shots, env=h.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30, check=True)
        new = set(glob.glob(os.path.join(shots, "*.png"))) - before
        check(len(new) == 1, "weston-screenshooter wrote no picture")
        return new.pop()

    def changed_pixels(a, b):
        done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"], capture_output=True,
                              timeout=30)
        return float(done.stderr.decode().split()[0])

    desktop = wait_until(screenshot, START_TIMEOUT, "a first screenshot of the empty desktop")
    app_env = {"QT_QPA_PLATFORM": "wayland"}
    if os.environ.get("TUNIVOX_SANITIZED"):
        # The window is drawn in shared memory either way (widgets, no OpenGL), but Qt still
        # sets up EGL, and at exit Mesa unloads its driver, whose data held the only pointer
        # to a block it keeps: LeakSanitizer, run after that, reports the block as lost from
        # an unknown module. Without the EGL set-up no driver is loaded.
        app_env["QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"] = "none"
    app = h.start_app(extra_env=app_env)
    wait_until(lambda: "tivelotunivox" in h.run(["playerctl", "-l"], check=False).split(), START_TIMEOUT,
               "the program on the session bus")
    # The window (maximised, list and panels) covers most of the 1024 x 768 output.
    wait_until(lambda: changed_pixels(desktop, screenshot()) > 1024 * 768 * 0.5, START_TIMEOUT,
               "the main window on the Wayland output")
    log("main window shown on Wayland")

    def playerctl(*args, check=True):
        return h.run(["playerctl", "--player=tivelotunivox", *args], check=check).strip()

    mark = app.mark()
    playerctl("open", f"{relay}/listen/kelvora{STATION}")
    app.wait_trace(r"state 3", start=mark, what="the opened station to play")
    # Playing comes before the stream's first title; until then playerctl finds no title and fails.
    wait_until(lambda: playerctl("metadata", "title", check=False), EVENT_TIMEOUT, "a title in the metadata")
    mark = app.mark()
    playerctl("play-pause")
    app.wait_trace(r"state 2", start=mark, what="play-pause to pause")

    def call(method):
        return subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", PATH,
                               "--method", f"org.mpris.MediaPlayer2.{method}"], env=h.env,
                              capture_output=True, timeout=30)

    check(call("Raise").returncode == 0, "Raise failed on Wayland")
    check(call("Quit").returncode == 0, "Quit failed")
    code = app.wait_exit()
    check(code == 0, f"Quit ended the program with status {code}")
    check(not re.search(r"(?m)^(ALSA lib|AL lib)", "\n".join(l for _, l in app.stderr.snapshot())),
          "the sound libraries wrote to the terminal")


if __name__ == "__main__":
    run_test("e2e_wayland", body)
