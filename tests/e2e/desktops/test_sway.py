#!/usr/bin/env python3
"""The program in sway 1.7 (wlroots' headless backend, pixman drawing) with waybar's tray and
mako for balloons. sway refuses to run as root, so it, its bar, mako, their session bus and the
program run as an unprivileged user of their own; the test (root) reaches their bus and sway's
IPC socket from outside. The program is started with the environment sway gives its clients
(WAYLAND_DISPLAY and DISPLAY). sway has no minimised state: nothing hides the window into
the tray there, so Activate and Show are checked on the shown window."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (START_TIMEOUT, NotificationWatch, WindowView, as_user, check, check_tray,  # noqa: E402
                             desktop_user, log, run_test, start_buses, sway_ipc, user_folder, wait_name,
                             wait_tray_host, wait_until)

WIDTH, HEIGHT = 1280, 1024
GET_TREE = 4


class SwayView(WindowView):
    def __init__(self, socket_path, pid):
        self.socket_path, self.pid = socket_path, pid

    def _windows(self):
        found, stack = [], [sway_ipc(self.socket_path, GET_TREE)]
        while stack:
            node = stack.pop()
            if node.get("pid") == self.pid and node.get("rect", {}).get("width", 0) > 250:
                found.append(node)
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def state(self):
        shown = [n for n in self._windows() if n.get("visible")]
        # A tiled window alone on its workspace fills the output: sway's form of maximised.
        if not shown:
            return None
        return {"maximised": True, "width": shown[0]["rect"]["width"], "shell": shown[0].get("shell")}

    def in_tray(self):
        return not self._windows()

    def minimise(self):
        raise AssertionError("sway has no minimised state")


def body(h):
    user = desktop_user(h)
    home = user_folder(h, user)
    runtime = os.path.join(home, "runtime")
    for sub in ("runtime", "config", "cache", "data"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
        os.chown(os.path.join(home, sub), *user)
    h.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                 XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
                 WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                 WLR_HEADLESS_OUTPUTS="1", XDG_CURRENT_DESKTOP="sway", XDG_SESSION_TYPE="wayland")
    h.env.pop("QT_QPA_PLATFORM", None)
    h.env.pop("DISPLAY", None)
    bus = start_buses(h, user, home)
    # The program from a copy the user can read: the build folder may be root's alone.
    program = os.path.join(home, "TiveloTunivox")
    shutil.copy2(h.app_path, program)
    os.chown(program, *user)
    h.app_path = program

    env_file = os.path.join(home, "sway-client-env")
    config = os.path.join(home, "sway.config")
    bar = os.path.join(home, "waybar.json")
    with open(bar, "w", encoding="utf-8") as f:
        f.write('{"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],'
                ' "tray": {"spacing": 4}}\n')
    with open(config, "w", encoding="utf-8") as f:
        # The environment sway gives the programs it starts, for the test to start the program with.
        f.write(f"output HEADLESS-1 resolution {WIDTH}x{HEIGHT}\n"
                f"exec env > {env_file}.part && mv {env_file}.part {env_file}\n"
                f"exec waybar -c {bar}\nexec mako\n")
    for path in (bar, config):
        os.chown(path, *user)
    h.spawn("sway", as_user(user, ["sway", "-c", config]))
    wait_until(lambda: os.path.exists(env_file), START_TIMEOUT, "sway to start its clients")
    with open(env_file, encoding="utf-8") as f:
        client_env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    for name in ("WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"):
        if name in client_env:
            h.env[name] = client_env[name]
    check("SWAYSOCK" in h.env and "WAYLAND_DISPLAY" in h.env, "sway gave its clients no Wayland display")

    wait_tray_host(bus, "waybar's tray")
    wait_name(bus, "org.freedesktop.Notifications", "mako")
    watch = NotificationWatch(h)
    # setpriv becomes the program: the process the test started is the program itself.
    app = h.start_app(command_prefix=as_user(user, []))
    view = SwayView(h.env["SWAYSOCK"], app.pid)
    log(f"the window is sway's {wait_until(view.state, START_TIMEOUT, 'the main window in sway')['shell']} client")
    check_tray(h, bus, app, view, "sway", WIDTH, can_minimise=False,
               tooltip=False, notification_program="mako", watch=watch)


if __name__ == "__main__":
    run_test("e2e_desktop_sway", body)
