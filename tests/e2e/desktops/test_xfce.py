#!/usr/bin/env python3
"""The program in XFCE 4.18 under Xvfb: xfwm4 as window manager, xfce4-panel with its
notification-area plugin (StatusNotifierItems and XEmbed icons) as the tray, xfce4-notifyd
for balloons, each panel and daemon set up in the test's own configuration folder; with
TUNIVOX_XFCE_NOTIFYD=0, without a notification daemon."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (NotificationWatch, X11View, check_tray, run_test, start_buses,  # noqa: E402
                             wait_name, wait_tray_host, wait_window_manager)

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
    check_tray(h, bus, app, X11View(h, app), "XFCE", WIDTH, tooltip=True, notification_program="xfce4-notifyd",
               watch=watch, x_events=x_events,
               notification_service=notifications)


if __name__ == "__main__":
    run_test("e2e_desktop_xfce" + ("_no_notifyd" if os.environ.get("TUNIVOX_XFCE_NOTIFYD") == "0" else ""), body)
