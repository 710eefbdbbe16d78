"""The players measured: ours and the peers people would use instead, each writing its
decoded audio into a named pipe."""

import json
import os
import re
import socket
import subprocess
import threading
import time

from benchlib import Child, now, wait_until
from benchshared import NOBODY, LIVE_MOUNTS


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

    def trace_path(self, tag):
        return os.path.join(self.home, tag + ".trace")

    def _helper(self, fifo, args, tag):
        self.trace_log = self.trace_path(tag)
        with open(self.trace_log, "a") as err:
            return Child([self.stage.helper] + args, env=self.env_for(fifo), stderr=err)

    def start(self, fifo):
        self.trace_log = self.trace_path("warm")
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
