#!/usr/bin/env python3
"""Benchmarks of the program's player against the players people would use instead, on the
same local Icecast mounts in one run: zap time, station switch, CPU, memory, start-up.

Started by bench/run (which installs the peers and builds the program); see
docs/PERFORMANCE.md for what each figure means and how it is taken. Everything runs on
loopback, every child is bounded in time and stopped by its own process id.
"""

import argparse
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import base64

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import Child, FifoSink, TurnClock, cpu_seconds, median, now, phases, rss_kib, spread, wait_until  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOBODY = (65534, 65534)
# The relay's generated content, as run-demo-relay.sh finds it (bench/run names the bench
# build's folder).
sys.path.insert(0, os.path.join(ROOT, "relay"))
import demo_content  # noqa: E402
CONTENT = str(demo_content.DEFAULT_CONTENT)


# The live mounts the zaps and switches tune to.
LIVE_MOUNTS = {"mp3": "/kelvora17.mp3", "ogg": "/kelvora5.ogg"}


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# The stage: X server with a window manager and a tray, a session bus, the demo relay, a
# 128 kbit/s MP3 mount on it, and a small loopback server for the addresses the relay lacks.
# ---------------------------------------------------------------------------------------


class Stage:
    def __init__(self, work, app, helper):
        self.work = work
        self.app = app
        self.helper = helper
        self.children = []
        self.env = dict(os.environ)
        for key in ("TUNIVOX_TRACE", "TUNIVOX_AUDIO_SINK", "TUNIVOX_RELAY", "TUNIVOX_SITE", "XDG_CURRENT_DESKTOP"):
            self.env.pop(key, None)
        self.env["NO_AT_BRIDGE"] = "1"
        self.relay_state = os.path.join(work, "relay")

    def child(self, argv, **kw):
        c = Child(argv, **kw)
        self.children.append(c)
        return c

    def start(self):
        self._start_x()
        self._start_bus()
        self._start_relay()
        self.clocks = {kind: TurnClock(self.relay + path) for kind, path in LIVE_MOUNTS.items()}
        self.clocks["asx"] = self.clocks["mp3"]  # the playlist's one entry is the MP3 mount
        self._start_mount128()
        self._start_side_server()
        if not wait_until(lambda: all(c.period() for c in self.clocks.values()), 20, 0.2):
            log("the live mounts' turns are not seen; the tunes get random pauses")

    def _first_line(self, argv, timeout=15):
        r, w = os.pipe()
        c = self.child(argv, env=self.env, stdout=w, pass_fds=(w,), log=os.path.join(self.work, argv[0] + ".log"))
        os.close(w)
        line = b""
        deadline = now() + timeout
        os.set_blocking(r, False)
        while b"\n" not in line and now() < deadline:
            try:
                chunk = os.read(r, 256)
                if not chunk:
                    break
                line += chunk
            except BlockingIOError:
                time.sleep(0.02)
        os.close(r)
        return c, line.decode().strip()

    def _start_x(self):
        _, display = self._first_line(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"]
        )
        if not display:
            raise SystemExit("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        # A window manager makes minimising (to the tray) and focus work as on a desktop.
        self.child(["openbox", "--sm-disable"], env=self.env, log=os.path.join(self.work, "openbox.log"))
        time.sleep(0.5)
        self.child(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"],
            env=self.env,
            log=os.path.join(self.work, "trayer.log"),
        )
        subprocess.run(
            ["timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--class", "trayer"],
            env=self.env,
            stdout=subprocess.DEVNULL,
        )

    def _start_bus(self):
        _, address = self._first_line(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
        if not address:
            raise SystemExit("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_relay(self):
        os.makedirs(self.relay_state, exist_ok=True)
        out = subprocess.run(
            [
                os.path.join(ROOT, "relay", "run-demo-relay.sh"),
                "start",
                "--port",
                "0",
                "--state-dir",
                self.relay_state,
                "--owner-pid",
                str(os.getpid()),
            ],
            capture_output=True,
            text=True,
            timeout=300,
        )
        if out.returncode != 0:
            raise SystemExit("the demo relay did not start:\n" + out.stderr)
        self.relay = out.stdout.strip().splitlines()[-1]
        self.passwords = {}
        for name in ("passwords", "relay/passwords"):
            path = os.path.join(self.relay_state, name)
            if os.path.exists(path):
                for line in open(path):
                    if "=" in line and not line.startswith("#"):
                        k, v = line.strip().split("=", 1)
                        self.passwords[k] = v
                break
        log("relay:", self.relay)

    def _start_mount128(self):
        """A live 128 kbit/s stereo MP3 mount on the relay's Icecast, fed by ffmpeg."""
        songs = sorted(
            os.path.join(d, f)
            for d in [os.path.join(CONTENT, "media", "songs")]
            if os.path.isdir(d)
            for f in os.listdir(d)
            if f.endswith(".ogg")
        )
        source = os.path.join(self.work, "bench128.mp3")
        if songs:
            inputs = []
            for s in songs[:6]:
                inputs += ["-i", s]
            graph = "".join(f"[{i}:a]" for i in range(len(songs[:6]))) + f"concat=n={len(songs[:6])}:v=0:a=1[a]"
            argv = ["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs + ["-filter_complex", graph, "-map", "[a]"]
        else:  # no demo songs: a tone sweep
            argv = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=90"]
        argv += ["-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", source]
        subprocess.run(argv, check=True, timeout=300)
        host = urllib.parse.urlparse(self.relay)
        pw = urllib.parse.quote(self.passwords.get("SOURCE_PASSWORD", "hackme"), safe="")
        self.mount128 = f"{self.relay}/bench128.mp3"
        self.child(
            [
                "ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", source,
                "-c", "copy", "-content_type", "audio/mpeg", "-ice_name", "Bench 128",
                "-f", "mp3", f"icecast://source:{pw}@{host.hostname}:{host.port}/bench128.mp3",
            ],
            env=self.env,
            log=os.path.join(self.work, "mount128.log"),
        )
        ok = wait_until(lambda: self._mount_up("/bench128.mp3"), 20, 0.2)
        if not ok:
            raise SystemExit("the 128 kbit/s mount did not come up; see mount128.log")
        self.set_title("/bench128.mp3", "Bench Artist - Bench Title")

    def _mount_up(self, mount):
        try:
            with urllib.request.urlopen(self.relay + "/status-json.xsl", timeout=2) as r:
                return mount.encode() in r.read()
        except OSError:
            return False

    def set_title(self, mount, song):
        q = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": song, "charset": "UTF-8"})
        req = urllib.request.Request(f"{self.relay}/admin/metadata?{q}")
        user = self.passwords.get("ADMIN_USER", "admin")
        token = base64.b64encode(f"{user}:{self.passwords.get('ADMIN_PASSWORD', '')}".encode()).decode()
        req.add_header("Authorization", "Basic " + token)
        try:
            urllib.request.urlopen(req, timeout=3).read()
        except OSError as e:
            log("title not set:", e)

    def _start_side_server(self):
        stage = self
        with urllib.request.urlopen(self.relay + "/listen/kelvora17", timeout=5) as r:
            self.asx17 = r.read()
        self.titles_served = 0
        # An advert and then a song whose large cover does not fit the window, so that the
        # program skips the advert and fetches both covers (the large, then the medium).
        self.covers = {}
        for name, size in (("tall.LZZZZZZZ.jpg", "400x1400"), ("tall.MZZZZZZZ.jpg", "200x200")):
            out = os.path.join(self.work, name)
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c=0x1d3557:s={size}",
                            "-frames:v", "1", out], check=True, timeout=60)
            self.covers["/cover/" + name] = open(out, "rb").read()
        self.covers_served = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *a):
                pass

            def do_GET(self):
                path = self.path
                if path in stage.covers:
                    stage.covers_served += 1
                    return self._send(stage.covers[path], "image/jpeg")
                if path == "/advert/then-song.asx":
                    cover = f"{stage.side}/cover/tall.LZZZZZZZ.jpg"
                    asx = (
                        '<asx version="3.0">'
                        '<entry><title>Advertisement: Bench</title><author>Bench</author>'
                        '<param name="Artist" value="Bench Sponsor"/><param name="ALBUMID" value="0"/>'
                        f'<param name="ADTYPE" value="audio"/><ref href="{stage.relay}/media/adverts/kelvora-tea.mp3"/></entry>'
                        '<entry><title>Bench Song</title><author>Bench</author>'
                        '<param name="Artist" value="Bench Artist"/><param name="ALBUM" value="Bench Album"/>'
                        f'<param name="ALBUMID" value="201"/><param name="MCOVER" value="{cover}"/>'
                        f'<param name="LCOVER" value="{cover}"/><param name="ADTYPE" value="none"/>'
                        f'<ref href="{stage.relay}/media/songs/snow-on-the-pass.mp3"/></entry></asx>\n'
                    ).encode()
                    return self._send(asx, "video/x-ms-asf")
                if path == "/asx/kelvora17.asx":
                    # The relay's own playlist, under a name and type other players go by.
                    return self._send(stage.asx17, "video/x-ms-asf")
                m = re.fullmatch(r"/(b128|fast)/listen/kelvora(\d+)", path)
                if m:
                    ref = stage.mount128 if m.group(1) == "b128" else f"{stage.side}/fast/stream{m.group(2)}.mp3"
                    asx = (
                        '<asx version="3.0"><entry><title>Bench</title><author>Bench</author>'
                        '<param name="ADTYPE" value="none"/>'
                        f'<ref href="{ref}"/></entry></asx>\n'
                    ).encode()
                    return self._send(asx, "application/octet-stream")
                if re.fullmatch(r"/fast/stream\d+\.mp3", path):
                    return self._fast_stream()
                self.send_error(404)

            def _send(self, body, ctype):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _fast_stream(self):
                """128 kbit/s MP3 in real time with a new ICY title every 1600 bytes (10 a
                second), for the memory-growth run."""
                metaint = 1600
                icy = self.headers.get("Icy-MetaData") == "1"
                self.send_response(200)
                self.send_header("Content-Type", "audio/mpeg")
                if icy:
                    self.send_header("icy-metaint", str(metaint))
                self.send_header("icy-name", "Bench fast titles")
                self.end_headers()
                data = open(os.path.join(stage.work, "bench128.mp3"), "rb").read()
                pos = 0
                start = now()
                sent = 0
                try:
                    while True:
                        block = data[pos : pos + metaint]
                        pos += metaint
                        if len(block) < metaint:
                            pos = metaint - len(block)
                            block += data[:pos]
                        self.wfile.write(block)
                        sent += metaint
                        if icy:
                            stage.titles_served += 1
                            meta = f"StreamTitle='Bench Artist - Title {stage.titles_served}';".encode()
                            meta += b"\0" * (-len(meta) % 16)
                            self.wfile.write(bytes([len(meta) // 16]) + meta)
                        # Pace to 16000 bytes a second after a 32 kB burst, like Icecast.
                        ahead = (sent - 32000) / 16000 - (now() - start)
                        if ahead > 0:
                            time.sleep(ahead)
                except (BrokenPipeError, ConnectionResetError, OSError):
                    return

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.side = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if hasattr(self, "server"):
            self.server.shutdown()
        for clock in set(getattr(self, "clocks", {}).values()):
            clock.close()
        for c in reversed(self.children):
            c.stop(grace=1.0)
        if hasattr(self, "relay"):
            subprocess.run(
                [os.path.join(ROOT, "relay", "run-demo-relay.sh"), "stop", "--state-dir", self.relay_state],
                capture_output=True,
                timeout=60,
            )


# ---------------------------------------------------------------------------------------
# Players. Each writes its decoded audio into a named pipe; "cold" starts it with the
# address, "warm" hands the address to a running player through its control interface.
# ---------------------------------------------------------------------------------------


class Player:
    name = "?"
    nonzero = False  # the output writes silence before the first decoded audio
    kinds = ("mp3", "ogg", "asx")
    warm = False

    def __init__(self, stage):
        self.stage = stage
        self.home = os.path.join(stage.work, "home-" + self.name)
        os.makedirs(self.home, exist_ok=True)
        self.user = None

    # Each player gets a home of its own and these folders in it, so none sees another's state.
    XDG_DIRS = {"XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache", "XDG_DATA_HOME": "data",
                "XDG_RUNTIME_DIR": "run"}

    def env(self):
        e = dict(self.stage.env, HOME=self.home)
        for key, folder in self.XDG_DIRS.items():
            e[key] = os.path.join(self.home, folder)
            os.makedirs(e[key], mode=0o700, exist_ok=True)
        return e

    def url(self, kind):
        s = self.stage
        return {
            "mp3": s.relay + LIVE_MOUNTS["mp3"],
            "ogg": s.relay + LIVE_MOUNTS["ogg"],
            "asx": s.side + "/asx/kelvora17.asx",
            "mp3b": s.relay + "/kelvora11.mp3",
            "b128": s.mount128,
        }[kind]

    def spawn(self, argv, env=None, tag="run"):
        return Child(argv, env=env or self.env(), user=self.user, log=os.path.join(self.home, tag + ".log"))

    # cold: returns a Child already started with the address
    def cold(self, kind, fifo):
        raise NotImplementedError

    # warm: start()/tune(url)->time handed/stop()/close()
    def pid(self):
        return self.proc.pid


class GstPlay(Player):
    name = "gst-play-1.0"
    kinds = ("mp3", "ogg")

    def cold(self, kind, fifo):
        sink = f"filesink location={fifo} buffer-mode=unbuffered"
        return self.spawn(["gst-play-1.0", "--no-interactive", "-q", "--audiosink", sink, self.url(kind)])


class Mpv(Player):
    name = "mpv"
    kinds = ("mp3", "ogg")  # mpv has no ASX reader
    warm = True

    def base(self, fifo):
        return [
            "mpv", "--no-config", "--no-video", "--no-terminal", "--ytdl=no", "--ao=pcm",
            f"--ao-pcm-file={fifo}", "--ao-pcm-waveheader=no", "--gapless-audio=no",
        ]

    def cold(self, kind, fifo):
        return self.spawn(self.base(fifo) + [self.url(kind)])

    def start(self, fifo):
        self.sock_path = os.path.join(self.home, "ipc.sock")
        if os.path.exists(self.sock_path):
            os.unlink(self.sock_path)
        self.proc = self.spawn(self.base(fifo) + ["--idle=yes", f"--input-ipc-server={self.sock_path}"], tag="warm")
        self.sock = socket.socket(socket.AF_UNIX)

        def connected():
            try:
                self.sock.connect(self.sock_path)
                return True
            except OSError:
                return False

        wait_until(connected, 10, 0.05)
        # mpv writes a reply to every command and a line for every event to the socket. Left
        # unread, the socket fills after a few dozen tunes and mpv stops taking commands: a
        # "stop" that is never carried out leaves the last stream playing into the pipe.
        self.answered = set()  # request ids mpv has answered
        self.replied = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read_replies, daemon=True).start()

    def _read_replies(self):
        buf = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                return
            buf += data
            *lines, buf = buf.split(b"\n")
            for line in lines:
                try:
                    msg = json.loads(line)
                except ValueError:
                    continue
                if "request_id" in msg:
                    with self.replied:
                        self.answered.add(msg["request_id"])
                        self.replied.notify_all()

    def _cmd(self, *args, wait=False):
        self.next_id += 1
        request = self.next_id
        t = now()
        self.sock.sendall((json.dumps({"command": list(args), "request_id": request}) + "\n").encode())
        if wait:
            with self.replied:
                self.replied.wait_for(lambda: request in self.answered, timeout=5)
        return t

    def tune(self, url):
        return self._cmd("loadfile", url, "replace")

    def stop(self):
        self._cmd("stop", wait=True)

    def close(self):
        if hasattr(self, "sock"):
            self.sock.close()
        if hasattr(self, "proc"):
            self.proc.stop()


class FFplay(Player):
    name = "ffplay"
    nonzero = True  # SDL's callback writes silence until the decoder delivers
    kinds = ("mp3", "ogg")

    def cold(self, kind, fifo):
        e = self.env()
        e.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=fifo, SDL_DISKAUDIODELAY="0")
        fmt = ["-f", "mp3"] if kind in ("mp3", "mp3b", "b128") else []
        return self.spawn(["ffplay", "-nodisp", "-loglevel", "error"] + fmt + [self.url(kind)], env=e)


class Vlc(Player):
    name = "vlc"
    warm = True

    def __init__(self, stage):
        super().__init__(stage)
        self.user = ("nobody", "nogroup", [])  # VLC will not run as root
        for d, _, _ in os.walk(self.home):
            os.chown(d, *NOBODY)

    def env(self):
        e = super().env()
        for key in self.XDG_DIRS:
            os.chown(e[key], *NOBODY)
        return e

    def base(self, fifo):
        return [
            "cvlc", "--no-video", "--aout=afile", f"--audiofile-file={fifo}", "--no-audiofile-wav",
            "--no-metadata-network-access",
        ]

    def cold(self, kind, fifo):
        return self.spawn(self.base(fifo) + [self.url(kind)])

    def start(self, fifo):
        # VLC's command-line interface, reading commands from its standard input.
        self.proc = Child(
            self.base(fifo) + ["--extraintf", "cli"],
            env=self.env(),
            user=self.user,
            stdin=subprocess.PIPE,
            log=os.path.join(self.home, "warm.log"),
        )
        time.sleep(1.0)

    def _cmd(self, line):
        t = now()
        self.proc.proc.stdin.write((line + "\n").encode())
        self.proc.proc.stdin.flush()
        return t

    def tune(self, url):
        return self._cmd("add " + url)

    def stop(self):
        self._cmd("stop")

    def close(self):
        if not hasattr(self, "proc"):
            return
        try:
            self._cmd("shutdown")
            self.proc.proc.wait(3)
        except (OSError, subprocess.TimeoutExpired):
            pass
        self.proc.stop()


class Goodvibes(Player):
    name = "goodvibes"
    warm = True

    def env(self):
        e = super().env()
        e["GSETTINGS_BACKEND"] = "keyfile"
        return e

    def configure(self, fifo):
        d = os.path.join(self.home, "config", "glib-2.0", "settings")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "keyfile"), "w") as f:
            f.write(
                "[io/gitlab/Goodvibes/Core]\npipeline-enabled=true\n"
                f"pipeline-string='filesink location={fifo} buffer-mode=unbuffered'\n"
                "autoplay=false\n"
            )

    def cold(self, kind, fifo):
        self.configure(fifo)
        return self.spawn(["goodvibes", self.url(kind)])

    def start(self, fifo):
        self.configure(fifo)
        self.proc = self.spawn(["goodvibes"], tag="warm")
        # Asked for by name before it has taken the name, the bus would start a goodvibes of
        # its own (it has a service file), with the bus's environment and not this home's
        # settings, and this one would hand over to it and exit.
        wait_until(self._has_name, 15, 0.1)

    def _has_name(self):
        return "true" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "io.gitlab.Goodvibes"],
            env=self.stage.env, capture_output=True, text=True, timeout=10,
        ).stdout

    def _call(self, method, *args):
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", "io.gitlab.Goodvibes", "--object-path",
             "/org/mpris/MediaPlayer2", "--method", method, *args],
            env=self.stage.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10,
        ).returncode

    def tune(self, url):
        t = now()
        self._call("org.mpris.MediaPlayer2.Player.OpenUri", url)
        return t

    def stop(self):
        self._call("org.mpris.MediaPlayer2.Player.Stop")

    def close(self):
        if not hasattr(self, "proc"):
            return
        self._call("org.mpris.MediaPlayer2.Quit")
        try:
            self.proc.proc.wait(3)
        except subprocess.TimeoutExpired:
            pass
        self.proc.stop()


class Ours(Player):
    """The program's player (MPlayer) in the bench helper, timed by the player's own trace
    and, like the peers, by the first bytes its audio output writes."""

    name = "ours"
    warm = True

    def url(self, kind):
        if kind == "asx":
            return self.stage.relay + "/listen/kelvora17"  # as the relay serves it
        return super().url(kind)

    def env_for(self, fifo):
        e = self.env()
        e.update(
            QT_QPA_PLATFORM="offscreen",
            TUNIVOX_TRACE="1",
            TUNIVOX_AUDIO_SINK=f"filesink location={fifo} buffer-mode=unbuffered",
        )
        return e

    def cold(self, kind, fifo):
        return self._helper(fifo, [self.url(kind)], "cold")

    def _helper(self, fifo, args, tag):
        self.trace_log = os.path.join(self.home, tag + ".trace")
        with open(self.trace_log, "a") as err:
            return Child([self.stage.helper] + args, env=self.env_for(fifo), stderr=err)

    def start(self, fifo):
        self.trace_log = os.path.join(self.home, "warm.trace")
        self.err = open(self.trace_log, "w")
        self.proc = Child(
            [self.stage.helper], env=self.env_for(fifo), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=self.err,
        )

    def tune(self, url):
        t = now()
        self.proc.proc.stdin.write(f"tune {url}\n".encode())
        self.proc.proc.stdin.flush()
        return t

    def stop(self):
        self.proc.proc.stdin.write(b"stop\n")
        self.proc.proc.stdin.flush()

    def close(self):
        if not hasattr(self, "proc"):
            return
        try:
            self.proc.proc.stdin.write(b"quit\n")
            self.proc.proc.stdin.flush()
            self.proc.proc.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        self.proc.stop()
        self.err.close()

    def trace_spans(self, start_event="url-set", end_event="first-buffer"):
        """Milliseconds from each address handed over to the next first buffer at the sink."""
        spans, t0 = [], None
        for line in open(self.trace_log, errors="replace"):
            m = re.match(r"TUNIVOX_TRACE (\S+) (\S+)", line)
            if not m:
                continue
            t, ev = float(m.group(1)), m.group(2)
            if ev == start_event:
                if t0 is not None:
                    spans.append(None)  # a tune that never reached the sink
                t0 = t
            elif ev == end_event and t0 is not None:
                spans.append((t - t0) / 1000.0)
                t0 = None
        return spans


# ---------------------------------------------------------------------------------------
# Measurements
# ---------------------------------------------------------------------------------------

TIMEOUT = 15.0  # no first audio within this: the tune counts as failed


def pause_for_phase(stage, kind, fraction):
    """Waits for a set point of the mount's cycle (see TurnClock); every player gets the
    same points in the same order. Should the clock have lost its mount, a random pause
    at least keeps the tunes from locking to one phase."""
    if not stage.clocks[kind].wait_phase(fraction):
        log(f"no turns seen on the {kind} mount; a random pause instead")
        time.sleep(random.uniform(0.0, 1.2))


def rotated(players, i):
    """The players in turn order for the i-th tune: each goes first as often as the next."""
    k = i % len(players)
    return players[k:] + players[:k]


def at_once(players, hand_over):
    """Calls `hand_over(player)` for every player at the same moment, from a thread each, so
    that no player's hand-over waits for another's (goodvibes' takes a `gdbus` process);
    returns each one's result, or the exception it raised."""
    barrier = threading.Barrier(len(players))
    out = {}

    def run(player):
        barrier.wait()
        try:
            out[player.name] = hand_over(player)
        except Exception as e:  # noqa: BLE001 - reported by the caller
            out[player.name] = e

    threads = [threading.Thread(target=run, args=(p,)) for p in players]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return out


def in_pairs(ours, peers, kind, seed, n, settle, hand_over, first_audio):
    """Ours and each peer in turn tuned to the same station at the same moment, n times per
    peer, each time at a set point of the mount's cycle (every peer gets the same points).

    Tuned at the same moment, both players' requests reach Icecast within a millisecond or
    two and are taken on in the same turns of its source thread, so what parts their times
    is what the players themselves do. Tuned one after the other, even at the same point of
    the cycle, each tune draws its own turns: on the Ogg mount a tune that loses one costs
    0.25 s, and which tunes lose one changes from one stretch of the programme to the next.

    Before each pair, `settle` seconds for the last pair's streams to end. `hand_over(player)`
    starts a tune and returns what `first_audio(player, started)` needs to wait for its
    first audio (in seconds from the hand-over, or None) and end it.
    Returns {peer: {"ours": [...], "peer": [...]}}. A peer that fails is left out of the
    rounds after; its tunes count as failed."""
    out = {p.name: {"ours": [], "peer": []} for p in peers}
    failed = set()
    for i, fraction in enumerate(phases(n, seed)):
        for peer in rotated(peers, i):
            pair = out[peer.name]
            if peer.name in failed:
                pair["ours"].append(None)
                pair["peer"].append(None)
                continue
            time.sleep(settle)
            pause_for_phase(ours.stage, kind, fraction)
            started = at_once([ours, peer] if i % 2 == 0 else [peer, ours], hand_over)
            for player, key in ((ours, "ours"), (peer, "peer")):
                result, s = None, started[player.name]
                try:
                    if isinstance(s, Exception):
                        raise s
                    result = first_audio(player, s)
                except Exception as e:  # noqa: BLE001 - one player's failure leaves the others
                    log(f"{player.name}: failed: {e!r}")
                    if player is peer:
                        failed.add(peer.name)
                pair[key].append(result)
    return out


def zap_cold(ours, peers, kind, n):
    """Per pair, seconds from exec with the address to the first audio bytes at the sink."""
    sinks = {p.name: FifoSink(os.path.join(p.stage.work, f"{p.name}-cold.fifo")) for p in [ours] + peers}

    def hand_over(player):
        return player.cold(kind, sinks[player.name].path)

    def first_audio(player, child):
        try:
            t = sinks[player.name].wait_first(child.t_exec, TIMEOUT, nonzero=player.nonzero)
            return None if t is None else t - child.t_exec
        finally:
            child.stop(grace=1.0)

    try:
        return in_pairs(ours, peers, kind, f"cold {kind}", n, 0.3, hand_over, first_audio)
    finally:
        for sink in sinks.values():
            sink.close()


def zap_warm(ours, peers, kind, n):
    """Per pair, seconds from handing the address to a running, stopped player to its first
    audio. Every player is started first and stays running while the others tune."""
    sinks = {p.name: FifoSink(os.path.join(p.stage.work, f"{p.name}-warm.fifo")) for p in [ours] + peers}
    started = []

    def hand_over(player):
        return player.tune(player.url(kind))

    def first_audio(player, t0):
        t = sinks[player.name].wait_first(t0, TIMEOUT, nonzero=player.nonzero)
        if player is ours:
            time.sleep(0.8)  # a little of the stream played, for both players of the pair
        player.stop()  # only one pair plays at a time
        return None if t is None else t - t0

    ready = []
    try:
        for player in [ours] + peers:
            started.append(player)  # a start that fails half-way is still closed
            try:
                player.start(sinks[player.name].path)
                ready.append(player)
            except Exception as e:  # noqa: BLE001
                log(f"{player.name}: failed to start: {e!r}")
        if ours not in ready:
            raise RuntimeError("ours did not start")
        time.sleep(1.0)
        out = in_pairs(ours, [p for p in ready if p is not ours], kind, f"warm {kind}", n, 0.7, hand_over, first_audio)
        return {p.name: out.get(p.name, {"ours": [None] * n, "peer": [None] * n}) for p in peers}
    finally:
        for player in started:
            try:
                player.close()
            except Exception as e:  # noqa: BLE001
                log(f"{player.name}: close failed: {e!r}")
        for sink in sinks.values():
            sink.close()


def switch(player, n):
    """Seconds from handing a second station's address to a playing player to that
    station's first audio: MP3 and Ogg live mounts in turn."""
    fifo = os.path.join(player.stage.work, f"{player.name}-switch.fifo")
    sink = FifoSink(fifo)
    out = []
    try:
        player.start(fifo)  # inside: a start that fails half-way is still closed
        time.sleep(1.0)
        kinds = ("mp3", "ogg")
        points = {kind: phases((n + 1) // 2, f"switch {kind}") for kind in kinds}
        t0 = player.tune(player.url(kinds[0]))
        sink.wait_first(t0, TIMEOUT)
        for i in range(n):
            kind = kinds[(i + 1) % 2]
            time.sleep(2.0)
            pause_for_phase(player.stage, kind, points[kind][i // 2])
            t0 = player.tune(player.url(kind))
            # The peers close their output when they change streams: the new station's
            # audio is the first of the next opening of the pipe.
            t = sink.wait_reopened_first(t0, TIMEOUT, nonzero=player.nonzero)
            out.append(None if t is None else t - t0)
        time.sleep(1.0)
    finally:
        player.close()
        sink.close()
    if isinstance(player, Ours):
        return player.trace_spans()[1:]
    return out


def server_floor(stage, kind, n):
    """Seconds from a bare HTTP request to the first body bytes: what any player waits for
    Icecast before it can decode anything."""
    url = urllib.parse.urlparse(stage.relay + LIVE_MOUNTS[kind])
    out = []
    for fraction in phases(n, f"floor {kind}"):
        pause_for_phase(stage, kind, fraction)
        s = socket.create_connection((url.hostname, url.port), timeout=TIMEOUT)
        t0 = now()
        s.sendall(f"GET {url.path} HTTP/1.0\r\nHost: {url.netloc}\r\nIcy-MetaData: 1\r\n\r\n".encode())
        buf, t = b"", None
        while now() - t0 < TIMEOUT:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
            head = buf.find(b"\r\n\r\n")
            if head >= 0 and len(buf) > head + 4:
                t = now()
                break
        s.close()
        out.append(None if t is None else t - t0)
        time.sleep(0.3)
    return out


PHASES = (
    ("tune to request sent (ours)", "url-set", "http-request"),
    ("request to response headers", "http-request", "http-headers"),
    ("headers to first body bytes", "http-headers", "http-first-bytes"),
    ("first bytes to recognised", "http-first-bytes", "recognised"),
    ("recognised to first buffer at the sink", "recognised", "first-buffer"),
)


def trace_phases(trace_log):
    """Per tune, the seconds between the player's trace points; for a playlist the last
    request (the stream's) is the one counted."""
    tunes, cur = [], None
    for line in open(trace_log, errors="replace"):
        m = re.match(r"TUNIVOX_TRACE (\S+) (\S+)", line)
        if not m:
            continue
        t, ev = float(m.group(1)) / 1000.0, m.group(2)
        if ev == "url-set":
            cur = {"url-set": t}
            tunes.append(cur)
        elif cur is not None and ev in ("http-request", "http-headers", "http-first-bytes", "recognised", "first-buffer"):
            if ev in ("http-request", "http-headers") and "recognised" in cur:  # the playlist's entry: a new request
                cur["url-set"] = cur.get("recognised")
                for k in ("http-request", "http-headers", "http-first-bytes", "recognised"):
                    cur.pop(k, None)
            cur.setdefault(ev, t)
    out = {}
    for label, a, z in PHASES:
        out[label] = [tn[z] - tn[a] if a in tn and z in tn else None for tn in tunes]
    return out


def play_cpu_rss(player, seconds):
    """CPU seconds (user + system) over `seconds` of the 128 kbit/s mount, and VmRSS at the end."""
    fifo = os.path.join(player.stage.work, f"{player.name}-play.fifo")
    sink = FifoSink(fifo)
    try:
        c = player.cold("b128", fifo)
        if sink.wait_first(c.t_exec, TIMEOUT, nonzero=player.nonzero) is None:
            c.stop()
            return None
        time.sleep(2.0)
        cpu0 = cpu_seconds(c.pid)
        time.sleep(seconds)
        cpu1 = cpu_seconds(c.pid)
        rss = rss_kib(c.pid)
        c.stop()
        return {"cpu": cpu1 - cpu0, "rss_mib": rss / 1024.0}
    finally:
        sink.close()


class App:
    """The real program under the stage's X server, window manager and tray."""

    launches = 0

    def __init__(self, stage, relay, tag, trace="1", fresh=True):
        self.stage = stage
        self.home = os.path.join(stage.work, "home-app-" + tag)
        if fresh:
            shutil.rmtree(self.home, ignore_errors=True)
        self.fifo = os.path.join(stage.work, f"app-{tag}.fifo")
        self.sink = FifoSink(self.fifo)
        e = dict(stage.env)
        for k in ("config", "cache", "data", "run"):
            os.makedirs(os.path.join(self.home, k), mode=0o700, exist_ok=True)
        e.update(
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_CACHE_HOME=os.path.join(self.home, "cache"),
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
            QT_QPA_PLATFORM="xcb",
            TUNIVOX_RELAY=relay,
            TUNIVOX_SITE=stage.relay,
            TUNIVOX_TRACE=trace,
            TUNIVOX_AUDIO_SINK=f"filesink location={self.fifo} buffer-mode=unbuffered",
        )
        self.env = e
        App.launches += 1  # a trace of its own for each start, also in a shared home
        self.trace_log = os.path.join(self.home, f"trace-{App.launches}.log")

    def launch(self):
        self.err = open(self.trace_log, "w")
        self.proc = Child([self.stage.app], env=self.env, stderr=self.err)
        return self.proc

    def xdo(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return r.stdout.split()

    def gdbus(self, method, *args):
        """A call on the program's media-player object over the stage's session bus."""
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tivelotunivox", "--object-path",
             "/org/mpris/MediaPlayer2", "--method", method, *args],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10,
        ).returncode

    def windows(self):
        return self.xdo("search", "--onlyvisible", "--pid", str(self.proc.pid))

    def main_window(self, timeout=20):
        """The main window: the visible one the splash leaves behind (the list has focus)."""
        found = []

        def seen():
            ws = [w for w in self.windows() if self._is_main(w)]
            found[:] = ws
            return bool(ws)

        wait_until(seen, timeout, 0.1)
        return found[0] if found else None

    def _is_main(self, w):
        geo = self.xdo("getwindowgeometry", w)
        m = re.search(r"Geometry: (\d+)x(\d+)", " ".join(geo))
        return bool(m) and int(m.group(2)) > 400  # the splash is smaller than the main window

    def key(self, window, *keys):
        self.xdo("windowactivate", "--sync", window)
        self.xdo("key", "--clearmodifiers", *keys)

    def close(self):
        self.proc.stop(grace=3.0)
        self.err.close()
        self.sink.close()

    def trace(self):
        out = []
        for line in open(self.trace_log, errors="replace"):
            m = re.match(r"TUNIVOX_TRACE (\S+) (.*)", line)
            if m:
                out.append((float(m.group(1)) / 1000.0, m.group(2)))
        return out


class MapWatch:
    """The X server's own reports of top-level windows being mapped, stamped as they arrive
    (one `xev` on the root window for the whole start), so a window's appearance is timed
    without polling. Polling with a new `xdotool` process each time saw a window 20-60 ms
    after it was mapped while the program starting took the cores."""

    def __init__(self, env):
        self.events = []  # (time, kind, window, parent)
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        )
        self.ready = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Listening once a change of a root property of our own comes back.
        wait_until(lambda: self.proc.poll() is not None or self._poke(env), 5, 0.05)
        if not self.ready:
            raise SystemExit("xev did not start listening on the root window")

    def _poke(self, env):
        subprocess.run(["xprop", "-root", "-f", "TUNIVOX_BENCH", "8s", "-set", "TUNIVOX_BENCH", "1"], env=env)
        time.sleep(0.02)
        return self.ready

    def _read(self):
        block, stamp = [], None
        for line in self.proc.stdout:
            if not line.strip():
                if block:
                    self._keep(stamp, " ".join(block))
                block, stamp = [], None
                continue
            if not block:
                stamp = now()
            block.append(line.strip())

    def _keep(self, stamp, text):
        kind = text.split(" ", 1)[0]
        if kind == "PropertyNotify":
            self.ready = True
        elif kind == "ReparentNotify":
            m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+), parent (0x[0-9a-f]+)", text)
            if m:
                self.events.append((stamp, kind, int(m.group(1), 16), int(m.group(2), 16)))
        elif kind == "MapNotify":
            m = re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", text)
            if m:
                self.events.append((stamp, kind, int(m.group(1), 16), None))

    def mapped_at(self, client):
        """When the window `client` (as xdotool names it) first became visible: the map of
        the frame the window manager put it in, or of the window itself."""
        client = int(client)
        shown = {client}
        for t, kind, window, parent in list(self.events):
            if kind == "ReparentNotify" and window == client:
                shown.add(parent)
            elif kind == "MapNotify" and window in shown:
                return t
        return None

    def close(self):
        self.proc.kill()
        self.proc.wait()


def app_startup(stage, n):
    """Exec to the splash on screen and to the main window on screen, from the X server's
    map reports; the splash's own second is taken out of the second figure. The windows
    are found by polling the X server (every 10 ms), then timed by the reports. The starts
    share one home, as a user's do, after a first one that is not counted (it builds
    GStreamer's registry cache there, in a process of its own that takes a core)."""
    splash, main = [], []
    for i in range(-1, n):
        app = App(stage, stage.relay, "start", fresh=i < 0)
        watch = MapWatch(app.env)
        c = app.launch()
        t_splash = t_main = None
        w_splash = w_main = None
        first = None
        deadline = now() + 20
        while now() < deadline and t_main is None:
            ws = app.windows()
            t = now()
            if ws and t_splash is None:
                t_splash, first = t, set(ws)
                w_splash = ws[0]
            elif ws and first is not None and set(ws) - first:
                mains = [w for w in set(ws) - first if app._is_main(w)]
                if mains:
                    t_main, w_main = t, mains[0]
            time.sleep(0.01)
        watch.close()
        if i >= 0:
            # The reports' times where they have the window; the polled ones otherwise.
            if w_splash is not None:
                t_splash = watch.mapped_at(w_splash) or t_splash
            if w_main is not None:
                t_main = watch.mapped_at(w_main) or t_main
            splash.append(None if t_splash is None else t_splash - c.t_exec)
            main.append(None if t_main is None else t_main - c.t_exec - 1.0)
        if i < 0:  # let the registry be written
            wait_until(lambda: any(ev.startswith("engine-warm") for _, ev in app.trace()), 20, 0.1)
        app.close()
        time.sleep(0.5)
    return splash, main


def app_cpu(stage, seconds):
    """The real program playing the 128 kbit/s mount with its window shown and the caption
    line set, then idle in the tray."""
    app = App(stage, stage.side + "/b128", "cpu")
    app.launch()
    res = {}
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(1.0)
        t0 = now()
        app.key(w, "Down", "Return")
        if app.sink.wait_first(t0, TIMEOUT) is None:
            return None
        time.sleep(2.0)
        cpu0 = cpu_seconds(app.proc.pid)
        time.sleep(seconds)
        res["cpu"] = cpu_seconds(app.proc.pid) - cpu0
        res["rss_mib"] = rss_kib(app.proc.pid) / 1024.0
        res["caption"] = subprocess.run(
            ["xdotool", "getwindowname", w], env=app.env, capture_output=True, text=True
        ).stdout.strip()
    finally:
        app.close()
    return res


def app_idle(stage, seconds):
    """The real program started and sent to the tray (minimised), nothing playing."""
    app = App(stage, stage.relay, "idle")
    app.launch()
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(2.0)
        app.xdo("windowminimize", "--sync", w)
        time.sleep(3.0)
        hidden = w not in app.windows()
        cpu0 = cpu_seconds(app.proc.pid)
        time.sleep(seconds)
        pct = 100.0 * (cpu_seconds(app.proc.pid) - cpu0) / seconds
        return {"idle_pct": pct, "hidden": hidden, "rss_mib": rss_kib(app.proc.pid) / 1024.0}
    finally:
        app.close()


def app_growth(stage, titles, tunings, warmup):
    """RSS of the real program over `titles` ICY title changes and `tunings` tunings
    (Down, Enter in the station list), against a stream that changes title 10 times a second."""
    app = App(stage, stage.side + "/fast", "growth")
    app.launch()
    try:
        w = app.main_window()
        if not w:
            return None
        time.sleep(1.0)

        def count(prefix):
            return sum(1 for _, ev in app.trace() if ev.startswith(prefix))

        def tune(i):
            # After a tune the keyboard focus is no longer on the list: double-click rows
            # 3 and 4 (near the top, so the list does not scroll) in turn.
            app.xdo("mousemove", "--window", w, "540", str(26 + 14 * (2 + i % 2)), "click", "--repeat", "2", "--delay", "60", "1")

        tune(0)
        app.sink.wait_first(now(), TIMEOUT)
        time.sleep(warmup)  # fonts, caches, the first pages and covers
        base = rss_kib(app.proc.pid)
        items0 = count("new-item")
        deadline = now() + titles / 10.0 * 2 + 30
        while count("new-item") - items0 < titles and now() < deadline:
            time.sleep(2.0)
        after_titles = rss_kib(app.proc.pid)
        title_count = count("new-item") - items0
        tunes0 = count("url-set")
        for i in range(1, tunings + 1):
            tune(i)
            time.sleep(0.8)
        time.sleep(3.0)
        final = rss_kib(app.proc.pid)
        return {
            "base_mib": base / 1024.0,
            "after_titles_mib": after_titles / 1024.0,
            "final_mib": final / 1024.0,
            "titles": title_count,
            "tunings": count("url-set") - tunes0,
        }
    finally:
        app.close()


HEARTBEAT_MS = 4.0  # the interval of the program's heartbeat (TUNIVOX_TRACE=heartbeat)


def stalls(trace, a, b):
    """Worst and 99th-percentile lateness (ms) of the GUI thread's heartbeat between trace
    times a and b (s), on the wall clock and counting only the thread's own CPU time over
    each late tick (what is left of a stall once waiting for a core on a loaded machine is
    taken out). Ticks under 2 ms late are not written, so a 99th percentile among them
    reads as 0 (under 2 ms)."""
    late = [ev.split() for t, ev in trace if ev.startswith("gui-late ") and a <= t <= b]
    wall = sorted((float(f[1]) for f in late), reverse=True)
    cpu = sorted((float(f[3]) if len(f) > 3 else float(f[1]) for f in late), reverse=True)
    # Each tick that ran stands for one interval of the span; a late tick for its lateness too.
    ticks = max(1, int(((b - a) * 1000.0 - sum(wall)) / HEARTBEAT_MS))
    k = ticks // 100

    def at(values, i):
        return values[i] if i < len(values) else 0.0

    return {"worst": at(wall, 0), "p99": at(wall, k), "worst_cpu": at(cpu, 0), "p99_cpu": at(cpu, k),
            "ticks": ticks}


def worst_stalls(trace, a, b, count=5):
    """The longest stalls between a and b, each with the trace events that came just before
    its end (what the GUI thread was doing)."""
    out = []
    for i, (t, ev) in enumerate(trace):
        if ev.startswith("gui-late ") and a <= t <= b:
            fields = ev.split()
            late = float(fields[1])
            cpu = float(fields[3]) if len(fields) > 3 else late
            before = [e for tt, e in trace[max(0, i - 40) : i] if tt >= t - late / 1000.0 - 0.005
                      and not e.startswith("gui-")]
            out.append((late, t, before[-6:], cpu))
    return sorted(out, reverse=True)[:count]


def app_responsiveness(stage, clicks):
    """How long the program's GUI thread stays away from its event loop (its heartbeat's
    lateness) during: the second after the splash hands over, a tune of a live station, a
    title change, an advert skipped with two covers fetched, hiding to the tray and back,
    and `clicks` fast double-clicks on stations."""
    # As for the start-up figure: a first start in the same home, not counted, builds
    # GStreamer's registry cache (in a process of its own that takes a core for a second
    # or more), which every later start finds.
    first_start = App(stage, stage.side + "/b128", "resp")
    first_start.launch()
    wait_until(lambda: any(ev.startswith("engine-warm") for _, ev in first_start.trace()), 20, 0.1)
    first_start.close()
    time.sleep(0.5)
    app = App(stage, stage.side + "/b128", "resp", trace="heartbeat", fresh=False)
    app.launch()
    spans = {}
    try:
        w = app.main_window()
        if not w:
            return None
        t0 = app.proc.t_exec

        def at(t):  # the bench's clock to the trace's (seconds since the program's start)
            return t - t0

        def first(event, after, timeout=TIMEOUT):
            found = []

            def seen():
                found[:] = [t for t, ev in app.trace() if ev.startswith(event) and t >= after]
                return bool(found)

            wait_until(seen, timeout, 0.05)
            return found[0] if found else None

        handed = first("main-begin", 0.0)
        if handed is not None:
            spans["the second after the splash hands over"] = (handed, handed + 1.0)
        time.sleep(1.5)

        a = now()
        app.xdo("mousemove", "--window", w, "540", str(26 + 14 * 2), "click", "--repeat", "2", "--delay", "60", "1")
        t = app.sink.wait_first(a, TIMEOUT)
        if t is not None:
            spans["a tune of a live station, to 1 s after its first audio"] = (at(a), at(t) + 1.0)
        time.sleep(2.0)

        a = now()
        stage.set_title("/bench128.mp3", f"Bench Artist - Changed {int(a)}")
        t = first("new-item", at(a))
        if t is not None:
            spans["a title change, to 0.5 s after the new item"] = (at(a), t + 0.5)
        time.sleep(1.0)

        covers0 = stage.covers_served
        a = now()
        app.gdbus("org.mpris.MediaPlayer2.Player.OpenUri", stage.side + "/advert/then-song.asx")
        wait_until(lambda: stage.covers_served - covers0 >= 2, TIMEOUT, 0.05)
        t = now()
        if stage.covers_served - covers0 >= 2:
            spans["an advert skipped and a song's two covers fetched, to 1 s after"] = (at(a), at(t) + 1.0)
        time.sleep(1.5)

        a = now()
        app.xdo("windowminimize", "--sync", w)
        wait_until(lambda: w not in app.windows(), 10, 0.05)
        time.sleep(0.5)
        app.gdbus("org.mpris.MediaPlayer2.Raise")
        wait_until(lambda: w in app.windows(), 10, 0.05)
        t = now()
        spans["hiding to the tray and restoring, to 0.5 s after"] = (at(a), at(t) + 0.5)
        time.sleep(1.5)

        app.xdo("windowactivate", "--sync", w)
        a = now()
        for i in range(clicks):
            app.xdo("mousemove", "--window", w, "540", str(26 + 14 * (2 + i % 2)),
                    "click", "--repeat", "2", "--delay", "40", "1")
            time.sleep(0.03)
        t = now()
        spans[f"{clicks} fast double-clicks on stations, to 1 s after"] = (at(a), at(t) + 1.0)
        time.sleep(1.5)
        trace = app.trace()
    finally:
        app.close()
    res = {"spans": {}, "worst": {}}
    for name, (a, b) in spans.items():
        res["spans"][name] = stalls(trace, a, b)
        res["worst"][name] = worst_stalls(trace, a, b)
    end = trace[-1][0] if trace else 0.0
    res["spans"]["the whole run"] = stalls(trace, spans.get("the second after the splash hands over", (0, 0))[0], end)
    return res


# ---------------------------------------------------------------------------------------
# The run and its table
# ---------------------------------------------------------------------------------------


def zap_figures(pairs, peers):
    """A zap row's tunes per player: ours', from all its pairs, and each peer's."""
    row = {"ours": [t for p in peers for t in pairs.get(p.name, {}).get("ours", [])]}
    for p in peers:
        row[p.name] = pairs[p.name]["peer"] if p.name in pairs else None
    return row


def paired_lines(pairs):
    """For every zap row and peer: both medians over the same moments, and tune by tune
    ours less the peer."""
    lines = []
    for (mode, kind), per in pairs.items():
        for peer, pair in per.items():
            both = [(a, b) for a, b in zip(pair["ours"], pair["peer"]) if a is not None and b is not None]
            if not both:
                continue
            diffs = [a - b for a, b in both]
            lines.append(
                f"zap {kind} {mode}, ours with {peer}: medians {median(pair['ours']):.4f} s and "
                f"{median(pair['peer']):.4f} s; ours less {peer} tune by tune, median {median(diffs) * 1000:+.1f} ms, "
                f"ours the faster in {sum(d < 0 for d in diffs)} of {len(diffs)}"
            )
    return lines


def fmt(v, unit="s"):
    if v is None:
        return "—"
    if unit == "s":
        return f"{v:.3f}"
    if unit == "MiB":
        return f"{v:.1f}"
    if unit == "%":
        return f"{v:.3f}"
    return f"{v:.2f}"


def cell(values, unit="s"):
    m = median(values)
    if m is None:
        return "fail" if values else "n/a", None
    fails = sum(1 for v in values if v is None)
    lo, hi = spread(values)
    text = f"{fmt(m, unit)} ({fmt(lo, unit)}–{fmt(hi, unit)})"
    if fails:
        text += f" {fails} failed"
    return text, m


def table(results, peers):
    cols = ["ours"] + [p.name for p in peers]
    lines = []
    head = "| figure | " + " | ".join(cols) + " | ours / reference | target |"
    lines += [head, "|" + "---|" * (len(cols) + 3)]

    def row(title, per, unit, ref="fastest", target="", lower_better=True, pairs=None):
        cells, meds = [], {}
        for c in cols:
            v = per.get(c)
            if v is None:
                cells.append("n/a")
                continue
            if isinstance(v, list):
                text, m = cell(v, unit)
            else:
                text, m = (fmt(v, unit), v)
            cells.append(text)
            meds[c] = m
        ratio = ""
        ours = meds.get("ours")
        peer_meds = {k: v for k, v in meds.items() if k != "ours" and v is not None}
        if ours is not None and peer_meds:
            if ref == "fastest":
                name = min(peer_meds, key=peer_meds.get)
            else:
                name = ref if ref in peer_meds else None
            if name and pairs and name in pairs:
                # ours over the same moments as that peer: the pair's tunes
                ours = median(pairs[name]["ours"])
            if name and ours is not None and peer_meds[name]:
                r = ours / peer_meds[name]
                # to the thousandth where the hundredth would call it level
                ratio = f"{r:.3f}x {name}" if round(r, 2) == 1.0 and r != 1.0 else f"{r:.2f}x {name}"
        lines.append(f"| {title} | " + " | ".join(cells) + f" | {ratio} | {target} |")

    z, pairs = results.get("zap", {}), results.get("pairs", {})
    for kind, label in (("mp3", "MP3 live"), ("ogg", "Ogg live"), ("asx", "one-entry ASX")):
        if ("cold", kind) in z:
            row(f"zap {label}, cold: exec to first audio (s)", z[("cold", kind)], "s", target="≤ fastest",
                pairs=pairs.get(("cold", kind)))
        if ("warm", kind) in z:
            row(f"zap {label}, warm: address to first audio (s)", z[("warm", kind)], "s", target="≤ fastest",
                pairs=pairs.get(("warm", kind)))
        if ("trace", kind) in z:
            row(f"zap {label}, ours by its trace: url-set to first-buffer (s)", z[("trace", kind)], "s")
    if "switch" in results:
        row("station switch while playing, to first audio (s)", results["switch"], "s", target="≤ fastest that switches")
    if "play" in results:
        p = results["play"]
        secs = results.get("play_seconds", 60)
        row(f"CPU over {secs} s playing 128 kbit/s MP3 (user+sys s)",
            {k: v["cpu"] for k, v in p.items() if v}, "x", ref="gst-play-1.0", target="≤ 1.1x gst-play-1.0")
        row(f"resident set after {secs} s playing (MiB)",
            {k: v["rss_mib"] for k, v in p.items() if v}, "MiB", ref="gst-play-1.0", target="≤ gst-play-1.0")
    if "idle" in results and results["idle"]:
        row("CPU idle in the tray (% of one core)", {"ours": results["idle"]["idle_pct"]}, "%", target="< 0.2 %")
    if "growth" in results and results["growth"]:
        g = results["growth"]
        row(f"RSS growth over {g['titles']} title changes (MiB)",
            {"ours": g["after_titles_mib"] - g["base_mib"]}, "MiB", target="noise")
        row(f"RSS growth over {g['tunings']} tunings (MiB)",
            {"ours": g["final_mib"] - g["after_titles_mib"]}, "MiB", target="noise")
    if "startup" in results:
        s = results["startup"]
        row("start-up: exec to splash on screen (s)", {"ours": s["splash"]}, "s")
        row("start-up: exec to main window on screen, less the splash's second (s)", {"ours": s["main"]}, "s")
    if results.get("stalls"):
        for name, v in results["stalls"]["spans"].items():
            lines.append(f"| GUI thread stall, {name}: worst / 99th percentile (ms; its own CPU) | "
                         f"{v['worst']:.1f} / {v['p99']:.1f} ({v['worst_cpu']:.1f} / {v['p99_cpu']:.1f}) | "
                         + " | ".join("n/a" for _ in peers) + " |  | ≤ 50 / ≤ 16 |")
    return "\n".join(lines)


def guarded(what, fn, *args):
    """One figure's failure is reported and leaves the others standing."""
    try:
        return fn(*args)
    except Exception as e:  # noqa: BLE001 - any failure of one player's run
        log(f"{what}: failed: {e!r}")
        return None


# The counts behind each figure: name, the full run's, the quick run's, what it counts.
COUNTS = (
    ("tunes", 10, 3, "tunes per zap figure (median)"),
    ("switches", 10, 4, "station switches"),
    ("play-seconds", 60, 15, "seconds of playing for CPU and memory"),
    ("idle-seconds", 60, 15, "seconds idle in the tray"),
    ("titles", 2000, 300, "title changes in the growth run"),
    ("tunings", 200, 30, "tunings in the growth run"),
    ("warmup-seconds", 20, 5, "seconds of warm-up in the growth run"),
    ("starts", 5, 3, "program starts"),
    ("clicks", 100, 100, "fast double-clicks on stations in the responsiveness run"),
)


def main():
    # A SIGTERM (a bound on the whole run) still stops every child through the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--app", required=True, help="the program's binary")
    ap.add_argument("--helper", required=True, help="the bench helper (tunivox_bench)")
    ap.add_argument("--quick", action="store_true",
                    help="every figure at reduced counts (about 10 minutes); the counts given still apply")
    for name, full, quick, what in COUNTS:
        ap.add_argument("--" + name, type=int, default=None, help=f"{what} ({full}; {quick} with --quick)")
    ap.add_argument("--only", default="zap,switch,play,idle,growth,stalls,startup", help="figures to take")
    ap.add_argument("--peers", default="gst-play-1.0,mpv,ffplay,vlc,goodvibes")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs, traces)")
    ap.add_argument("--out", help="write the table (markdown) and raw results (json) next to this path")
    args = ap.parse_args()
    for name, full, quick, _ in COUNTS:
        key = name.replace("-", "_")
        if getattr(args, key) is None:
            setattr(args, key, quick if args.quick else full)
    only = set(args.only.split(","))

    started, load_before = now(), os.getloadavg()
    work = tempfile.mkdtemp(prefix="tunivox-bench-")
    os.chmod(work, 0o755)  # VLC runs as nobody
    stage = Stage(work, os.path.abspath(args.app), os.path.abspath(args.helper))
    all_peers = [GstPlay, Mpv, FFplay, Vlc, Goodvibes]
    results = {"zap": {}}
    try:
        stage.start()
        ours = Ours(stage)
        peers = [cls(stage) for cls in all_peers if cls.name in args.peers.split(",")]
        players = [ours] + peers
        if "zap" in only:
            results["pairs"] = {}
            for kind in ("mp3", "ogg", "asx"):
                for mode, zap in (("cold", zap_cold), ("warm", zap_warm)):
                    takers = [p for p in peers if kind in p.kinds and (mode == "cold" or p.warm)]
                    log(f"zap {kind} {mode}, ours with each in turn: " + ", ".join(p.name for p in takers))
                    pairs = guarded(f"{mode} zap", zap, ours, takers, kind, args.tunes) or {}
                    results["pairs"][(mode, kind)] = pairs
                    results["zap"][(mode, kind)] = zap_figures(pairs, takers)
                results["zap"][("trace", kind)] = {"ours": ours.trace_spans()}
                results.setdefault("phases", {})[kind] = trace_phases(ours.trace_log)
                if kind in ("mp3", "ogg"):
                    log(f"server floor {kind}")
                    results.setdefault("floor", {})[kind] = guarded("floor", server_floor, stage, kind, args.tunes)
        if "switch" in only:
            results["switch"] = {}
            for p in players:
                if p.warm:
                    log(f"switch: {p.name}")
                    results["switch"][p.name] = guarded(p.name, switch, p, args.switches)
        if "play" in only:
            results["play"] = {}
            results["play_seconds"] = args.play_seconds
            log("play: ours (the program, window shown)")
            results["play"]["ours"] = guarded("ours", app_cpu, stage, args.play_seconds)
            for p in peers:
                log(f"play: {p.name}")
                results["play"][p.name] = guarded(p.name, play_cpu_rss, p, args.play_seconds)
        if "idle" in only:
            log("idle in the tray: ours")
            results["idle"] = guarded("idle", app_idle, stage, args.idle_seconds)
        if "growth" in only:
            log("memory growth: ours")
            results["growth"] = guarded("growth", app_growth, stage, args.titles, args.tunings, args.warmup_seconds)
        if "stalls" in only:
            log("responsiveness: ours")
            results["stalls"] = guarded("responsiveness", app_responsiveness, stage, args.clicks)
        if "startup" in only:
            log("start-up: ours")
            r = guarded("start-up", app_startup, stage, args.starts)
            if r:
                results["startup"] = {"splash": r[0], "main": r[1]}
    finally:
        stage.stop()
    text = table(results, peers)
    print(text)
    extra = [
        ("quick run" if args.quick else "full run") + f", {now() - started:.0f} s; counts: "
        + ", ".join(f"{name} {getattr(args, name.replace('-', '_'))}" for name, *_ in COUNTS)
        + "; load average (1, 5, 15 min) at the start " + " ".join(f"{x:.2f}" for x in load_before)
        + ", at the end " + " ".join(f"{x:.2f}" for x in os.getloadavg())
    ]
    if results.get("play", {}).get("ours"):
        extra.append(f"caption while playing: {results['play']['ours'].get('caption')!r}")
    if results.get("idle"):
        extra.append(f"idle run: window hidden to the tray: {results['idle']['hidden']}")
    if results.get("growth"):
        g = results["growth"]
        extra.append(
            "growth run RSS (MiB): start {base_mib:.1f}, after titles {after_titles_mib:.1f}, "
            "after tunings {final_mib:.1f}".format(**g)
        )
    for name, worst in (results.get("stalls") or {}).get("worst", {}).items():
        for late, t, before, cpu in worst[:3]:
            if late >= 16.0:
                extra.append(f"stall {late:.1f} ms ({cpu:.1f} ms of its own CPU) ending at {t:.3f} s ({name}); "
                             "before it: " + ", ".join(before))
    extra += paired_lines(results.get("pairs", {}))
    for kind, values in results.get("floor", {}).items():
        if values:
            extra.append(f"Icecast alone, {kind} mount, bare request to first body bytes (s): {cell(values)[0]}")
    for kind, phases in results.get("phases", {}).items():
        parts = []
        for label, _, _ in PHASES:
            m = median(phases.get(label, []))
            parts.append(f"{label} " + ("—" if m is None else f"{m * 1000:.1f}"))
        extra.append(f"ours, warm {kind} zap, median per phase (ms): " + "; ".join(parts))
    for e in extra:
        print(e)
    if args.out:
        with open(args.out + ".md", "w") as f:
            f.write(text + "\n\n" + "\n".join(extra) + "\n")
        with open(args.out + ".json", "w") as f:
            json.dump({" ".join(k) if isinstance(k, tuple) else k: v for k, v in _flat(results).items()}, f, indent=1)
    if args.keep:
        log("work folder kept:", work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def _flat(results):
    out = dict(results)
    for key in ("zap", "pairs"):
        out[key] = {" ".join(k): v for k, v in results.get(key, {}).items()}
    return out


if __name__ == "__main__":
    main()
