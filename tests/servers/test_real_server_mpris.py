#!/usr/bin/env python3
"""The real program playing from liquidsoap's harbor (a server nobody here wrote), watched over
the desktop bus with playerctl: the station is opened over MPRIS, its songs' titles follow one
another in the sound menu's metadata, and after liquidsoap is killed and started again the
program reconnects by itself and the titles come back. The address is the harbor's own, not the
relay's (its songs carry no advert marker). liquidsoap listens on 127.0.0.1 only, as nobody when
the test runs as root (it refuses root)."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import EVENT_TIMEOUT, START_TIMEOUT, check, log, run_test, wait_until  # noqa: E402

SONGS = (("Song One", "Band One", 440), ("Song Two", "Band Two", 660))


def make_songs(folder):
    """Two 2.5 s tones with their titles as Ogg comments, and the list liquidsoap plays."""
    paths = []
    for number, (title, artist, frequency) in enumerate(SONGS, 1):
        path = os.path.join(folder, f"song{number}.ogg")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"sine=frequency={frequency}:duration=2.5", "-ac", "1", "-ar", "44100",
                        "-c:a", "libvorbis", "-metadata", f"title={title}", "-metadata", f"artist={artist}",
                        path], check=True, timeout=60)
        paths.append(path)
    with open(os.path.join(folder, "songs.m3u"), "w", encoding="utf-8") as f:
        f.write("\n".join(paths) + "\n")


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(port):
    """Whether 127.0.0.1:port listens, read from the kernel's table without connecting."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp", encoding="ascii") as table:
        return any(f[1] == wanted and f[3] == "0A" for f in (line.split() for line in table) if len(f) > 3)


def body(h):
    folder = os.path.join(h.work, "harbor")
    os.makedirs(folder)
    make_songs(folder)
    port = free_port()
    script = os.path.join(folder, "harbor.liq")
    with open(script, "w", encoding="utf-8") as f:
        f.write('settings.log.stdout.set(true)\nsettings.log.file.set(false)\n'
                'settings.harbor.bind_addrs.set(["127.0.0.1"])\n'
                f'songs = mksafe(playlist(mode="normal", reload_mode="never", "{folder}/songs.m3u"))\n'
                f'output.harbor(%mp3(bitrate=64), port={port}, mount="live", songs)\n')
    # The work folder is private; liquidsoap, as nobody, reads its own folder through it.
    for path in (h.work, folder):
        os.chmod(path, 0o755)
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o644)
    as_user = (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--pdeathsig", "KILL", "--"]
               if os.geteuid() == 0 else [])
    env = dict(h.env, HOME=folder)

    def start_liquidsoap():
        proc = h.spawn("liquidsoap", as_user + ["liquidsoap", script], env=env)
        wait_until(lambda: (check(proc.poll() is None, "liquidsoap ended"), listens(port))[1], START_TIMEOUT,
                   "liquidsoap to listen")
        return proc

    harbor = start_liquidsoap()
    stream = f"http://127.0.0.1:{port}/live"

    h.start_x(1024, 768)
    h.start_dbus()
    h.start_window_manager()
    app = h.start_app()
    app.wait_main_window()

    def playerctl(*args):
        done = subprocess.run(["playerctl", "--player=tivelotunivox", *args], env=h.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        return done.stdout.decode("utf-8", "replace").strip()

    def title_becomes(wanted, what):
        return wait_until(lambda: playerctl("metadata", "title") in wanted and playerctl("metadata", "title"),
                          EVENT_TIMEOUT, what)

    wait_until(lambda: "tivelotunivox" in h.run(["playerctl", "-l"], check=False).split(), START_TIMEOUT,
               "playerctl -l to list the program")
    mark = app.mark()
    playerctl("open", stream)
    app.wait_trace(r"state 3", start=mark, what="the harbor's station to play")
    titles = [title for title, _, _ in SONGS]
    first = title_becomes(titles, "a song's title in the metadata")
    second = title_becomes([t for t in titles if t != first], "the next song's title in the metadata")
    artist = playerctl("metadata", "artist")
    check(artist == dict((t, a) for t, a, _ in SONGS)[second], f"the artist {artist!r} is not {second!r}'s")
    check(playerctl("status") == "Playing", "status is not Playing")
    log(f"over MPRIS: {first!r}, then {second!r} by {artist!r}")

    # liquidsoap dies and comes back on its port: the program reconnects by itself.
    mark = app.mark()
    h._stop(harbor)
    start_liquidsoap()
    reconnecting, _, _ = app.wait_trace(r"state 11", start=mark, what="the program to reconnect")
    app.wait_trace(r"state 3", start=reconnecting, what="play to come back after liquidsoap's restart")
    before = playerctl("metadata", "title")
    back = title_becomes([t for t in titles if t != before], "the next title in the metadata after the restart")
    check(playerctl("status") == "Playing", "status is not Playing after the restart")
    log(f"after liquidsoap's restart: playing {back!r}")


if __name__ == "__main__":
    if shutil.which("liquidsoap") is None:
        print("SKIPPED: liquidsoap is not installed (scripts/install-deps.sh --test installs it)", flush=True)
        sys.exit(77)  # CTest's SKIP_RETURN_CODE for this test
    run_test("e2e_real_server_mpris", body)
