#!/usr/bin/env python3
"""What a screen reader sees of a running program, read over the accessibility bus (AT-SPI,
through GObject introspection's Atspi). Run by the screen-reader test with an interpreter that
has the `gi` module (Debian's python3 with python3-gi and gir1.2-atspi-2.0).

  atspi_probe.py tree APP     prints the application's objects as JSON lines, depth first:
                              {"path", "role", "name", "description", "states"}, and for a
                              frame its "size" [width, height]
  atspi_probe.py watch APP    prints, as JSON lines and as they come, the application's focus
                              moves, its objects shown or hidden and its name changes, until
                              it is ended; the first line, {"ready": true}, says it listens."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def describe(node):
    states = node.get_state_set()
    return {"role": node.get_role_name(), "name": node.get_name() or "",
            "description": node.get_description() or "",
            "states": sorted(Atspi.StateType(s).value_nick for s in range(Atspi.StateType.LAST_DEFINED)
                             if states.contains(Atspi.StateType(s)))}


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def tree(name):
    app = application(name)
    if app is None:
        return 1

    def walk(node, path):
        line = dict(describe(node), path=path)
        if line["role"] == "frame":
            extents = node.get_extents(Atspi.CoordType.WINDOW)
            line["size"] = [extents.width, extents.height]
        print(json.dumps(line), flush=True)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, path + [i])

    walk(app, [])
    return 0


def watch(name):
    def on_event(event):
        source = event.source
        try:
            if source.get_application().get_name() != name:
                return
            line = dict(describe(source), event=event.type, detail1=event.detail1)
        except GLib.Error:
            return  # gone already
        print(json.dumps(line), flush=True)

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:state-changed:focused", "object:state-changed:showing",
                 "object:property-change:accessible-name"):
        listener.register(kind)
    print(json.dumps({"ready": True}), flush=True)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    mode, app_name = sys.argv[1], sys.argv[2]
    sys.exit(tree(app_name) if mode == "tree" else watch(app_name))
