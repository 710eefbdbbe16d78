"""An emulated slow network between two network namespaces of this run's own: "relay" and
"players", each with a vde2 switch on a tap, the two switches joined by vde2's wirefilter,
which delays and drops packets (this kernel has no netem). The addresses exist only inside
the two namespaces and neither has a route out.

The link is changed while it runs through wirefilter's management socket: a delay each way
(half the round trip, with an optional jitter), a loss each way, a partition (all lost).
Every process it starts runs inside one of the two namespaces (a switch in each; wirefilter
and the `sleep` that holds its standard input open in the relay's), so that `remove`, and
the removal of a stale link left by a crashed run, find each one by the namespace's own list.
"""

import ctypes
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading

from benchlib import wait_until

PREFIX = "tvx-wan"
RELAY_ADDR, PLAYERS_ADDR = "10.201.0.1", "10.201.0.2"
NETMASK = 24
CLONE_NEWNET = 0x40000000


def _ns_names(pid):
    return f"{PREFIX}-relay-{pid}", f"{PREFIX}-players-{pid}"


def _run(argv, ns=None, check=True, **kw):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(argv)
    return subprocess.run(cmd, check=check, timeout=30, **kw)


def _namespaces():
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=10).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def _kill_namespace(name):
    """Stops every process in a namespace of ours (by its id, from the namespace's own
    list), then removes the namespace."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True,
                              timeout=10).stdout.split()
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(int(pid), sig)
            except (ProcessLookupError, ValueError):
                pass
        wait_until(lambda: not subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True,
                                              timeout=10).stdout.split(), 3, 0.1)
    subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL, timeout=10)


KEPT = "kept"  # in a work folder kept on purpose (--keep): a later run leaves it


def work_folder():
    """A work folder named with this process's id, so that a later run finds it if this one
    is killed before it removes it."""
    return tempfile.mkdtemp(prefix=f"{PREFIX}-{os.getpid()}-")


def remove_stale():
    """Removes the links, and work folders, of earlier runs whose process has ended (a crash,
    a SIGKILL)."""
    for name in _namespaces():
        m = re.fullmatch(rf"{PREFIX}-(?:relay|players)-(\d+)", name)
        if m and not os.path.exists(f"/proc/{m.group(1)}"):
            _kill_namespace(name)
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), f"{PREFIX}-*-*")):
        m = re.fullmatch(rf"{PREFIX}-(\d+)-\w+", os.path.basename(folder))
        if m and not os.path.exists(f"/proc/{m.group(1)}") and not os.path.exists(os.path.join(folder, KEPT)):
            shutil.rmtree(folder, ignore_errors=True)


def made_in_namespace(name, make):
    """Calls `make()` on a thread of its own that has entered the network namespace `name`,
    and returns its result: sockets it opens (a listening one, say) belong to that namespace
    for good, while this process and its other threads stay where they are."""
    out = {}

    def run():
        try:
            fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
            try:
                if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), f"setns into {name}")
            finally:
                os.close(fd)
            out["value"] = make()
        except BaseException as e:  # noqa: BLE001 - raised again on the caller's thread
            out["error"] = e

    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


class LinkControl:
    """The running link's settings, through wirefilter's management socket (a file: it is
    reached from either namespace)."""

    def __init__(self, mgmt):
        self.mgmt = mgmt
        self.rtt_ms, self.jitter_ms, self.loss_pct = 0, 0, 0

    def command(self, line):
        """One line to wirefilter's management console; returns its answer."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(3)
            s.connect(self.mgmt)
            s.recv(4096)  # the banner and prompt
            s.sendall((line + "\n").encode())
            answer = b""
            while b"\n" not in answer or not answer.rstrip().endswith(b"$"):
                try:
                    chunk = s.recv(4096)
                except socket.timeout:
                    break
                if not chunk:
                    break
                answer += chunk
            return answer.decode(errors="replace")

    def set(self, rtt_ms=0, jitter_ms=0, loss_pct=0):
        """Half the round trip (and half the jitter) each way, the loss each way."""
        delay = f"{rtt_ms / 2:g}" + (f"+{jitter_ms / 2:g}" if jitter_ms else "")
        self.command(f"delay {delay}")
        self.command(f"loss {loss_pct:g}")
        self.rtt_ms, self.jitter_ms, self.loss_pct = rtt_ms, jitter_ms, loss_pct

    def partition(self, on):
        """Every packet lost each way while on; the link's own loss again after."""
        self.command(f"loss {100 if on else self.loss_pct:g}")



class WanLink:
    def __init__(self, work, owner_pid=None):
        self.dir = os.path.join(work, "wan")
        self.relay_ns, self.players_ns = _ns_names(owner_pid or os.getpid())
        self.control = LinkControl(os.path.join(self.dir, "wf.mgmt"))
        self.made = False

    def make(self):
        for tool in ("ip", "vde_switch", "wirefilter"):
            if not shutil.which(tool):
                raise SystemExit(f"wan: {tool} is missing (scripts/install-deps.sh --bench)")
        remove_stale()
        os.makedirs(self.dir, exist_ok=True)
        self.made = True
        for ns, tap, addr, side in ((self.relay_ns, "ta", RELAY_ADDR, "a"),
                                    (self.players_ns, "tb", PLAYERS_ADDR, "b")):
            _run(["ip", "netns", "add", ns])
            _run(["ip", "link", "set", "lo", "up"], ns=ns)
            _run(["vde_switch", "--daemon", "--hub", "--tap", tap, "--sock", self._sock(side),
                  "--pidfile", os.path.join(self.dir, side + ".pid")], ns=ns)
            _run(["ip", "addr", "add", f"{addr}/{NETMASK}", "dev", tap], ns=ns)
            _run(["ip", "link", "set", tap, "up"], ns=ns)
        # wirefilter ends at the end of its standard input: `sleep infinity` holds it open.
        _run(["setsid", "-f", "sh", "-c",
              f"sleep infinity | exec wirefilter -v {self._sock('a')}:{self._sock('b')} -M {self.control.mgmt} "
              f">{os.path.join(self.dir, 'wf.log')} 2>&1"], ns=self.relay_ns)
        if not wait_until(lambda: os.path.exists(self.control.mgmt), 10, 0.05):
            raise SystemExit("wan: wirefilter did not start; see wf.log")
        if not wait_until(self.reachable, 10, 0.1):
            raise SystemExit("wan: the two namespaces do not reach each other over the link")

    def __enter__(self):
        try:
            self.make()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *exc):
        self.remove()

    def _sock(self, side):
        return os.path.join(self.dir, side + ".sock")

    def reachable(self):
        """True once a connect from the players' side reaches the relay's address (refused
        there: nothing listens on port 9)."""
        return self.connect_ms(9, 1, refused_ok=True) != []

    def connect_ms(self, port, n=5, refused_ok=False):
        """Milliseconds each of n TCP connects from the players' side to the relay takes,
        sorted: one round trip over the link each. Taken in a child in the players'
        namespace."""
        code = ("import socket, time\n"
                f"for _ in range({n}):\n"
                "    s = socket.socket()\n"
                "    s.settimeout(5)\n"
                "    t = time.monotonic()\n"
                "    try:\n"
                f"        s.connect(('{RELAY_ADDR}', {port}))\n"
                "    except ConnectionRefusedError:\n"
                f"        {'pass' if refused_ok else 'continue'}\n"
                "    except OSError:\n"
                "        continue\n"
                "    finally:\n"
                "        s.close()\n"
                "    print((time.monotonic() - t) * 1000)\n")
        out = _run(["python3", "-c", code], ns=self.players_ns, capture_output=True, text=True)
        return sorted(float(x) for x in out.stdout.split())

    def remove(self):
        if not self.made:
            return
        for ns in (self.players_ns, self.relay_ns):
            _kill_namespace(ns)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.made = False
