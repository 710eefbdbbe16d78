#!/usr/bin/env python3
"""The program in XFCE 4.18 under Xvfb: xfwm4 as window manager, xfce4-panel with its
notification-area plugin (StatusNotifierItems and XEmbed icons) as the tray, xfce4-notifyd
for balloons, each panel and daemon set up in the test's own configuration folder; with
TUNIVOX_XFCE_NOTIFYD=0, without a notification daemon."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (EVENT_TIMEOUT, NotificationWatch, X11View, check_tray, run_test,  # noqa: E402
                             start_buses, wait_name, wait_tray_host, wait_until, wait_window_manager)

WIDTH, HEIGHT = 1280, 1024
LIBEXEC = "/usr/lib/x86_64-linux-gnu/xfce4"

# One panel along the top edge holding the notification area alone. With no panel
# configuration xfce4-panel would ask, in a dialog, which layout to start with.
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XfcePanel:
    """The panel as a person uses it: the pointer on the program's icon (the notification area
    is the panel's one plugin, so the icon is its first item), the panel's own menu drawn from
    the exported one ("Show", a separator, "Exit") and chosen with the keys."""

    def __init__(self, h):
        self.h = h

    def _windows(self):
        out = self.h.xdotool("search", "--onlyvisible", "--class", "xfce4-panel", check=False)
        return [(w, self.h.window_info(w)) for w in map(int, out.split())]

    def click_icon(self, button):
        bar = next(info for _, info in self._windows() if info and info["width"] == WIDTH)
        self.h.xdotool("mousemove", bar["x"] + bar["height"] // 2, bar["y"] + bar["height"] // 2)
        self.h.xdotool("click", button)

    def _popups(self):
        """The screen's override-redirect windows on show (a menu is one)."""
        children = re.findall(r"^\s+(0x[0-9a-f]+)", self.h.run(["xwininfo", "-root", "-children"]), re.M)
        infos = ((int(w, 16), self.h.window_info(int(w, 16))) for w in children)
        return {w for w, info in infos if info and info["override"] and info["viewable"]}

    def choose(self, keys):
        before = self._popups()
        self.click_icon(3)
        wait_until(lambda: self._popups() - before, EVENT_TIMEOUT, "the panel's menu")
        self.h.key(*keys)


def body(h):
    # TUNIVOX_XFCE_NOTIFYD=0: the same desktop without its notification daemon.
    notifications = os.environ.get("TUNIVOX_XFCE_NOTIFYD", "1") != "0"
    h.start_x(WIDTH, HEIGHT)
    bus = start_buses(h)
    channels = os.path.join(h.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channels)
    with open(os.path.join(channels, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
        f.write(PANEL_CHANNEL)
    # The settings daemon and the notification daemon are started here, not by the bus: other
    # desktops' notification services are installed beside xfce4-notifyd.
    h.spawn("xfconfd", [f"{LIBEXEC}/xfconf/xfconfd"])
    wait_name(bus, "org.xfce.Xfconf", "xfconfd")
    h.spawn("xfwm4", ["xfwm4", "--compositor=off", "--sm-client-disable"])
    wait_window_manager(h, "xfwm4")
    if notifications:
        h.spawn("xfce4-notifyd", [f"{LIBEXEC}/notifyd/xfce4-notifyd"])
        wait_name(bus, "org.freedesktop.Notifications", "xfce4-notifyd")
    h.spawn("xfce4-panel", ["xfce4-panel", "--sm-client-disable"])

    wait_tray_host(bus, "xfce4-panel's notification area")
    watch = NotificationWatch(h)
    x_events = h.watch_root()
    app = h.start_app()
    panel = XfcePanel(h)
    check_tray(h, bus, app, X11View(h, app), "XFCE", WIDTH,
               panel_restores=(("a click on the panel's icon", lambda: panel.click_icon(1)),
                               ("Show in the panel's own menu", lambda: panel.choose(["Down", "Return"]))),
               panel_exit=lambda: panel.choose(["Up", "Return"]), tooltip=True, notification_program="xfce4-notifyd",
               watch=watch, x_events=x_events,
               notification_service=notifications)


if __name__ == "__main__":
    run_test("e2e_desktop_xfce" + ("_no_notifyd" if os.environ.get("TUNIVOX_XFCE_NOTIFYD") == "0" else ""), body)
