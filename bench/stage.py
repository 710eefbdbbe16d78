"""The stage the benchmarks run on: X server with a window manager and a tray, a session
bus, the demo relay, a 128 kbit/s MP3 mount on it, and a small loopback server.

By default the stage starts a relay of its own on loopback. Given a relay that is already
running (its address and state folder), it uses that one and adds no mount to it: the
relay and its sources belong to whoever started it (bench/wan.py, across an emulated slow
link), and the side server is made where `side_server` makes it."""

import base64
import http.server
import os
import re
import subprocess
import threading
import time
import urllib.parse
import urllib.request

from benchlib import Child, TurnClock, now, wait_until
from benchshared import ROOT, CONTENT, LIVE_MOUNTS, log


def loopback_server(server_class, handler):
    """The side server's default place: loopback, a free port."""
    return server_class(("127.0.0.1", 0), handler)


class Stage:
    def __init__(self, work, app, helper, relay=None, side_server=loopback_server):
        """`relay`: (address, state folder) of a relay already running, else None for one of
        the stage's own. `side_server(server_class, handler)` makes the side server."""
        self.work = work
        self.app = app
        self.helper = helper
        self.children = []
        self.env = dict(os.environ)
        for key in ("TUNIVOX_TRACE", "TUNIVOX_AUDIO_SINK", "TUNIVOX_RELAY", "TUNIVOX_SITE", "XDG_CURRENT_DESKTOP"):
            self.env.pop(key, None)
        self.env["NO_AT_BRIDGE"] = "1"
        self.own_relay = relay is None
        if relay is None:
            self.relay_state = os.path.join(work, "relay")
        else:
            self.relay, self.relay_state = relay
        self.side_server = side_server

    def child(self, argv, **kw):
        c = Child(argv, **kw)
        self.children.append(c)
        return c

    def start(self):
        self._start_x()
        self._start_bus()
        if self.own_relay:
            self._start_relay()
        self._read_passwords()
        log("relay:", self.relay)
        self.clocks = {kind: TurnClock(self.relay + path) for kind, path in LIVE_MOUNTS.items()}
        self.clocks["asx"] = self.clocks["mp3"]  # the playlist's one entry is the MP3 mount
        self.mount128 = None
        if self.own_relay:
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

    def _read_passwords(self):
        self.passwords = {}
        for name in ("passwords", "relay/passwords"):
            path = os.path.join(self.relay_state, name)
            if os.path.exists(path):
                for line in open(path):
                    if "=" in line and not line.startswith("#"):
                        k, v = line.strip().split("=", 1)
                        self.passwords[k] = v
                break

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

        self.server = self.side_server(Server, Handler)
        host, port = self.server.server_address[:2]
        self.side = f"http://{host}:{port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if hasattr(self, "server"):
            self.server.shutdown()
        for clock in set(getattr(self, "clocks", {}).values()):
            clock.close()
        for c in reversed(self.children):
            c.stop(grace=1.0)
        if self.own_relay and hasattr(self, "relay"):
            subprocess.run(
                [os.path.join(ROOT, "relay", "run-demo-relay.sh"), "stop", "--state-dir", self.relay_state],
                capture_output=True,
                timeout=60,
            )
