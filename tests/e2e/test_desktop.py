#!/usr/bin/env python3
"""The program as the desktop sees it, driven by real clients on a private session bus while its
window sits in the tray: playerctl finds it, opens a station's address (only http/https), reads
the live title, pauses, plays, sets the volume and stops it, with PropertiesChanged on the bus for
each change (watched with dbus-monitor) and the properties read back with gdbus; a second start
shows the running program's window and ends; a stream from outside the relay, whose items carry
no advert marker, plays with its title in the metadata and the caption; SIGTERM, SIGINT and SIGHUP unload it as Exit does
(status 0, tray icon gone, bus name released); without a session bus it starts all the same."""

import os
import re
import signal
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (EVENT_TIMEOUT, START_TIMEOUT, LineReader, check, log, playlist,  # noqa: E402
                         run_test, wait_until)
from test_faults import HostileServer, without_tags  # noqa: E402

BUS_NAME = "org.mpris.MediaPlayer2.tivelotunivox"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
STATION = 17  # Radio Nepal: an ASX playlist of programmes with titles, artists and covers


def outside_stream(mp3, title):
    """A live MP3 stream at its pace with ICY titles and no advert marker."""
    block = f"StreamTitle='{title}';".encode()
    block += bytes((16 - len(block) % 16) % 16)
    interval = 8192
    mp3 = mp3[:len(mp3) - len(mp3) % interval]  # whole intervals, so the blocks stay in place

    def answer(handler, stopping):
        handler.send_response(200)
        handler.send_header("Content-Type", "audio/mpeg")
        handler.send_header("icy-metaint", str(interval))
        handler.end_headers()
        while not stopping.is_set():
            for at in range(0, len(mp3), interval):
                handler.wfile.write(mp3[at:at + interval] + bytes([len(block) // 16]) + block)
                if stopping.wait(interval / 16000):  # 128 kbit/s
                    return
    return answer


def body(h):
    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    trayer = h.start_tray()
    relay = h.start_relay()
    titles = {e.get("TITLE", "") for e in playlist(relay, STATION) if e.get("ADTYPE", "").lower() == "none"}
    check(titles, "the station's playlist has no programme to compare with")

    app = h.start_app()
    main = app.wait_main_window()

    def playerctl(*args, check_status=True):
        done = subprocess.run(["playerctl", "--player=tivelotunivox", *args], env=h.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if check_status:
            check(done.returncode == 0, f"playerctl {' '.join(args)} failed: {done.stderr.decode().strip()}")
        return done.returncode, done.stdout.decode("utf-8", "replace").strip()

    def prop(name, interface=PLAYER):
        return h.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", PATH, "--method",
                      "org.freedesktop.DBus.Properties.Get", interface, name]).strip()

    wait_until(lambda: "tivelotunivox" in h.run(["playerctl", "-l"], check=False).split(), START_TIMEOUT,
               "playerctl -l to list the program")
    introspection = h.run(["gdbus", "introspect", "--session", "--dest", BUS_NAME, "--object-path", PATH])
    for member in ("interface org.mpris.MediaPlayer2 ", "interface org.mpris.MediaPlayer2.Player ", "Raise()",
                   "OpenUri(", "PlayPause()", "readwrite d Volume", "readonly a{sv} Metadata"):
        check(member in introspection, f"the introspection data lacks {member!r}")
    root_expected = {"Identity": "('Tivelo Tunivox',)", "DesktopEntry": "('com.tivelo.Tunivox',)",
                     "CanQuit": "(true,)", "CanRaise": "(true,)", "HasTrackList": "(false,)",
                     "SupportedUriSchemes": "(['http', 'https'],)"}
    for name, expected in root_expected.items():
        got = re.sub(r"<(.*)>", r"\1", prop(name, "org.mpris.MediaPlayer2"))
        check(got == expected, f"{name} is {got}, expected {expected}")
    check(prop("CanSeek") == "(<false>,)" and prop("CanControl") == "(<true>,)", "CanSeek/CanControl wrong")
    check(playerctl("status")[1] == "Stopped", "the player is not Stopped before anything was tuned")

    monitor = h.spawn("dbus-monitor", ["stdbuf", "-oL", "dbus-monitor", "--session",
                                       f"type='signal',path='{PATH}',member='PropertiesChanged'"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    changes = LineReader(monitor.stdout, os.path.join(h.work, "dbus-monitor.txt"))
    wait_until(lambda: len(changes) > 0, EVENT_TIMEOUT, "dbus-monitor to start")

    def announced(pattern, start):
        text = "\n".join(line for _, line in changes.snapshot(start))
        return re.search(pattern, text, re.S)

    # Into the tray: everything below drives the program with its window hidden.
    h.xdotool("windowminimize", "--sync", main)
    wait_until(lambda: not (h.window_info(main) or {}).get("viewable"), EVENT_TIMEOUT, "the window to hide")

    # Other schemes are refused with an error, and nothing is tuned.
    mark = app.mark()
    code, _ = playerctl("open", "file:///etc/hostname", check_status=False)
    refused = subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", PATH,
                              "--method", f"{PLAYER}.OpenUri", "ftp://127.0.0.1/x.mp3"], env=h.env,
                             capture_output=True, timeout=30)
    check(refused.returncode != 0 and b"NotSupported" in refused.stderr,
          f"OpenUri of an ftp address was not refused: {refused.stderr.decode().strip()}")

    start = len(changes)
    playerctl("open", f"{relay}/listen/kelvora{STATION}")
    app.wait_trace(rf"url-set {re.escape(relay)}/listen/kelvora{STATION}", start=mark, what="OpenUri to tune")
    check(not any("file:" in e or "ftp:" in e for _, _, e in app.trace(mark)), "a refused address was tuned")
    app.wait_trace(r"state 3", start=mark, what="the opened station to play")
    title = wait_until(lambda: playerctl("metadata", "title", check_status=False)[1], EVENT_TIMEOUT,
                       "a title in the metadata")
    check(title in titles, f"the metadata title {title!r} is not one of the station's programmes")
    check(playerctl("status")[1] == "Playing", "status is not Playing")
    art = playerctl("metadata", "mpris:artUrl", check_status=False)[1]
    check(art == "" or art.startswith(relay + "/"), f"the cover address {art!r} is not the relay's")
    trackid = playerctl("metadata", "mpris:trackid")[1].strip("'")
    check(re.fullmatch(r"(/[A-Za-z0-9_]+)+", trackid), f"the track id {trackid!r} is not an object path")
    wait_until(lambda: announced(r'"PlaybackStatus".*?"Playing"', start) and announced(r'"xesam:title"', start),
               EVENT_TIMEOUT, "PropertiesChanged for Playing and the new title")
    log(f"opened and playing {title!r}, cover {art!r}")

    # The transport commands, each answered by the player and announced on the bus.
    for command, state, status in (("play-pause", 2, "Paused"), ("play-pause", 3, "Playing"),
                                   ("stop", 1, "Stopped")):
        mark, start = app.mark(), len(changes)
        playerctl(command)
        app.wait_trace(rf"state {state}", start=mark, what=f"playerctl {command} to reach state {state}")
        wait_until(lambda: playerctl("status")[1] == status, EVENT_TIMEOUT, f"status {status}")
        wait_until(lambda: announced(rf'"PlaybackStatus".*?"{status}"', start), EVENT_TIMEOUT,
                   f"PropertiesChanged for {status}")
        log(f"playerctl {command}: {status}")
        if command == "stop":
            break
        if state == 3:  # the volume, while playing: from its 50 to 30 and back
            for volume in ("0.3", "0.5"):
                start = len(changes)
                playerctl("volume", volume)
                wait_until(lambda: float(playerctl("volume")[1]) == float(volume), EVENT_TIMEOUT,
                           f"volume {volume}")
                wait_until(lambda: announced(rf'"Volume".*?double {re.escape(volume)}', start), EVENT_TIMEOUT,
                           f"PropertiesChanged for volume {volume}")
            log("playerctl volume 0.3, then 0.5")

    # An address outside the relay: its items carry no ADTYPE, so none is an advert. It plays
    # on, its title reaches the metadata and the caption.
    with urllib.request.urlopen(f"{relay}/media/adverts/kelvora-tea.mp3", timeout=30) as answer:
        mp3 = without_tags(answer.read())  # nothing but the ICY titles names the items
    outside = HostileServer()
    h._cleanups.append(outside.close)
    outside.routes["/outside.mp3"] = outside_stream(mp3, "Outside Band - Outside Song")
    captions = h.watch_caption(main)
    mark = app.mark()
    playerctl("open", f"{outside.base}/outside.mp3")
    app.wait_trace(r"state 3", start=mark, what="the outside stream to play")
    wait_until(lambda: playerctl("metadata", "title", check_status=False)[1] == "Outside Song", EVENT_TIMEOUT,
               "the outside stream's title in the metadata")
    check(playerctl("metadata", "artist", check_status=False)[1] == "Outside Band", "the artist is not shown")
    # Minimised, the caption scrolls: one of its values begins with the title.
    wait_until(lambda: any(text.startswith("Outside Song") for _, text in captions.values()), EVENT_TIMEOUT,
               "the caption to show the outside title")
    check(playerctl("status")[1] == "Playing", "the outside stream does not play on")
    seen = {text for _, text in captions.values()}
    check("Skipping Ad..." not in seen, "an item of the outside stream was skipped as an advert")
    log(f"outside the relay: playing {playerctl('metadata', 'title')[1]!r}, {len(seen)} captions")
    playerctl("stop")
    app.wait_trace(r"state 1", start=mark, what="the outside stream to stop")

    # A second start shows the running program's window and ends with status 0.
    second = h.start_app()
    check(second.wait_exit(START_TIMEOUT) == 0, "the second start did not end with status 0")
    wait_until(lambda: (h.window_info(main) or {}).get("viewable"), EVENT_TIMEOUT,
               "the second start to show the first program's window")
    check(app.proc.poll() is None, "the first program ended when the second started")
    log("second start: the running window is shown")

    # SIGTERM unloads it: status 0, the tray icon and the bus name gone.
    def tray_icons():
        # The notification area's windows by its process and by its class, as the tray test
        # finds them; looked for again until found, since a window listing can miss one
        # that is being mapped or reparented.
        tray_windows = {int(w) for w in h.xdotool("search", "--pid", trayer.pid, check=False).split()}
        tray_windows |= {int(w) for w in h.xdotool("search", "--class", "trayer", check=False).split()}
        return [w for w in app.windows() if w != main and any(a in tray_windows for a in h.ancestors(w))]

    icons = wait_until(tray_icons, EVENT_TIMEOUT, "the program's icon in the notification area")
    app.proc.send_signal(signal.SIGTERM)
    check(app.wait_exit() == 0, "SIGTERM did not end the program with status 0")
    wait_until(lambda: all(h.window_info(w) is None for w in icons), EVENT_TIMEOUT, "the tray icon to go")
    check("tivelotunivox" not in h.run(["playerctl", "-l"], check=False).split(), "the bus name stayed")

    # SIGINT and SIGHUP do the same; the last run has no session bus and starts all the same.
    for signum, bus in ((signal.SIGINT, True), (signal.SIGHUP, False)):
        extra = {} if bus else {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(h.work, "no-bus")}
        run = h.start_app(extra_env=extra)
        run.wait_main_window()
        run.proc.send_signal(signum)
        check(run.wait_exit() == 0, f"signal {signum} did not end the program with status 0")
        log(f"signal {signum}: unloaded with status 0{'' if bus else ' (no session bus)'}")


if __name__ == "__main__":
    run_test("e2e_desktop", body)
