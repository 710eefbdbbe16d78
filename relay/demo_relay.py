#!/usr/bin/env python3
"""Starts and stops the local demo relay: Icecast on 127.0.0.1 serving every station's playlist,
the generated media, covers and web pages, plus the source clients of the live mounts.

Commands (all take --state-dir; start and run also --port, --bind, --content-dir, --stations):
  start   make the content if missing, write the config into the state folder, start Icecast and
          the source clients in the background, wait until the relay serves the playlists and
          every live mount is on air, print the base address (the only line on stdout), exit 0.
          If a relay already answers on the port, nothing is started: its address is printed.
          --owner-pid PID stops the relay by itself once that process has ended.
  stop    stop what `start` started from this state folder (nothing else), and tidy it up.
  run     start, then stay in the foreground until Ctrl-C / SIGTERM, then stop.
  status  print the base address and exit 0 if this state folder's relay is up, else exit 1.

Port: --port N, or the environment's TUNIVOX_RELAY_PORT, else 8000; --port 0 picks a free one.
State folder: --state-dir, or TUNIVOX_RELAY_STATE, else <tmp>/tivelotunivox-relay-<uid>-<port>.
Only the Python standard library is used.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import demo_content  # noqa: E402
import relay_config  # noqa: E402

PROBE_STATION = 17
START_TIMEOUT = 30.0


def log(message):
    sys.stderr.write(f"demo relay: {message}\n")
    sys.stderr.flush()


def default_state_dir(port):
    return Path(tempfile.gettempdir()) / f"tivelotunivox-relay-{os.getuid()}-{port}"


def free_port(bind):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((bind if bind not in ("0.0.0.0", "") else "127.0.0.1", 0))
        return s.getsockname()[1]


def port_in_use(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(1)
        return s.connect_ex((host, port)) == 0


def fetch(url, timeout=2.0, auth=None):
    request = urllib.request.Request(url, headers={"User-Agent": "TiveloTunivoxDemoRelay/1.0"})
    if auth:
        import base64
        token = base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.read()


def answers_as_relay(base):
    """True when base serves a station playlist, i.e. a relay of ours is already there."""
    try:
        return b"<asx" in fetch(f"{base}/listen/kelvora{PROBE_STATION}").lower()
    except (OSError, urllib.error.URLError):
        return False


def reachable_by_others(path):
    """Whether an unprivileged user may walk down to path (Icecast drops root privileges)."""
    path = Path(path).resolve()
    for folder in [path, *path.parents]:
        if not os.stat(folder).st_mode & 0o001:
            return False
    return True


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:  # an ended process that its new parent has not reaped yet is gone for us
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def read_state(state_dir):
    try:
        return json.loads((Path(state_dir) / "state.json").read_text())
    except (OSError, ValueError):
        return None


def stop_processes(pids, grace=3.0):
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        for pid in pids:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        time.sleep(0.1)
    for pid in pids:
        if alive(pid):
            try:
                os.killpg(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def spawn(args, log_file):
    """A background process in its own session, so that stopping it reaches its children and
    the caller's terminal signals do not."""
    out = open(log_file, "ab")
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                               start_new_session=True, close_fds=True)
    out.close()
    return process


def wait_until(check, timeout, what, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the process ended (exit {process.returncode})")
        time.sleep(0.1)
    raise RuntimeError(f"{what}: not ready after {timeout:.0f} s")


def live_mounts(base, admin):
    try:
        listing = fetch(f"{base}/admin/listmounts", auth=admin).decode("utf-8", "replace")
    except (OSError, urllib.error.URLError):
        return set()
    mounts = set()
    for part in listing.split('<source mount="')[1:]:
        mounts.add(part.split('"', 1)[0])
    return mounts


def start(options):
    started_at = time.monotonic()
    auto_port = options.port == 0
    port = free_port(options.bind) if auto_port else options.port
    host = "127.0.0.1" if options.bind in ("0.0.0.0", "") else options.bind
    base = f"http://{host}:{port}"

    if not auto_port and answers_as_relay(base):
        log(f"a relay already answers at {base}; using it (this command will not stop it)")
        print(base, flush=True)
        return 0
    if not auto_port and port_in_use(host, port):
        if not options.or_free_port:
            log(f"port {port} on {host} is taken by something that is not a relay")
            return 1
        port = free_port(options.bind)
        log(f"port {options.port} on {host} is taken by something that is not a relay; "
            f"using port {port}")
        base = f"http://{host}:{port}"

    state_dir = Path(options.state_dir or default_state_dir(port)).resolve()
    previous = read_state(state_dir)
    if previous and any(alive(p) for p in previous.get("pids", [])):
        log(f"{state_dir} belongs to a relay that is still running; stop it first")
        return 1
    state_dir.mkdir(parents=True, exist_ok=True)

    content = demo_content.ensure_content(options.content_dir, options.stations)

    # Icecast drops to nobody when started as root: its files must lie where nobody can reach.
    runtime = state_dir / "relay"
    own_runtime = None
    if os.geteuid() == 0 and not reachable_by_others(state_dir):
        own_runtime = Path(tempfile.mkdtemp(prefix="tivelotunivox-relay-"))
        os.chmod(own_runtime, 0o755)
        runtime = own_runtime
    passwords = state_dir / "passwords"
    state = {"pids": [], "runtime": str(runtime),
             "own_runtime": str(own_runtime) if own_runtime else None}

    def save():
        (state_dir / "state.json").write_text(json.dumps(state, indent=1))

    # A free port picked here may be taken before Icecast binds it: then try another one.
    for attempt in range(3 if auto_port else 1):
        if runtime.exists():
            shutil.rmtree(runtime)
        if passwords.exists():
            passwords.unlink()  # a fresh set for every start of the demo
        summary = relay_config.write_config(
            runtime, port=port, bind=options.bind, public_base=base, stations_file=options.stations,
            content_dir=content, passwords_file=passwords, loglevel=options.loglevel)
        secrets = relay_config.load_passwords(passwords, create=False)
        admin = (secrets["ADMIN_USER"], secrets["ADMIN_PASSWORD"])
        state.update(base=base, port=port, pids=[])
        icecast = spawn([options.icecast, "-c", summary["config"]], state_dir / "icecast.out")
        state["pids"].append(icecast.pid)
        save()
        try:
            wait_until(lambda: answers_as_relay(base), START_TIMEOUT, "icecast", icecast)
            break
        except RuntimeError as error:
            if not auto_port or attempt == 2 or icecast.poll() is None:
                log(f"{error}; see {state_dir}")
                stop(options, state_dir)
                return 1
            port = free_port(options.bind)
            base = f"http://{host}:{port}"
    try:
        for source in summary["sources"]:
            client = spawn([sys.executable, str(HERE / "source_client.py"), "--base", base,
                            "--passwords", str(passwords), "--sources",
                            str(runtime / "sources.json"), "--mount", source["mount"]],
                           state_dir / f"source{source['number']}.log")
            state["pids"].append(client.pid)
            save()
        wanted = {s["mount"] for s in summary["sources"]}
        wait_until(lambda: wanted <= live_mounts(base, admin), START_TIMEOUT, "live mounts")
    except RuntimeError as error:
        log(f"{error}; see {state_dir}")
        stop(options, state_dir)
        return 1

    if options.owner_pid:
        watchdog = spawn([sys.executable, str(HERE / "demo_relay.py"), "watch", "--state-dir",
                          str(state_dir), "--owner-pid", str(options.owner_pid)],
                         state_dir / "watch.log")
        state["watchdog"] = watchdog.pid
    state["ready_seconds"] = round(time.monotonic() - started_at, 2)
    save()
    (state_dir / "base").write_text(base + "\n")
    log(f"ready at {base} in {state['ready_seconds']} s "
        f"({summary['stations']} stations, {len(summary['sources'])} live mounts); "
        f"stop with: {HERE / 'run-demo-relay.sh'} stop --state-dir {state_dir}")
    print(base, flush=True)
    return 0


def stop(options, state_dir=None):
    state_dir = Path(state_dir or options.state_dir or default_state_dir(options.port)).resolve()
    state = read_state(state_dir)
    if not state:
        return 0
    stop_processes(list(reversed(state.get("pids", []))))
    watchdog = state.get("watchdog")
    if watchdog and watchdog != os.getpid() and alive(watchdog):
        try:
            os.kill(watchdog, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:  # keep Icecast's error log with the other logs
        shutil.copyfile(Path(state["runtime"]) / "log" / "error.log", state_dir / "icecast-error.log")
    except OSError:
        pass
    if state.get("own_runtime"):
        shutil.rmtree(state["own_runtime"], ignore_errors=True)
    shutil.rmtree(Path(state["runtime"]), ignore_errors=True)
    for name in ("state.json", "base", "passwords"):
        try:
            (state_dir / name).unlink()
        except FileNotFoundError:
            pass
    log(f"stopped the relay at {state['base']}")
    return 0


def status(options):
    state_dir = Path(options.state_dir or default_state_dir(options.port)).resolve()
    state = read_state(state_dir)
    if state and answers_as_relay(state["base"]):
        print(state["base"])
        return 0
    return 1


def watch(options):
    """Stops the relay once its owner process has gone (a test that crashed, a closed app)."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while alive(options.owner_pid):
        time.sleep(1)
    stop(options)
    return 0


def run(options):
    if options.port == 0:
        options.port = free_port(options.bind)
    state_dir = Path(options.state_dir or default_state_dir(options.port)).resolve()
    options.state_dir = str(state_dir)
    # The watchdog also covers this process being killed outright.
    options.owner_pid = options.owner_pid or os.getpid()
    if start(options) != 0:
        return 1
    if read_state(state_dir) is None:
        return 0  # an existing relay was reused: nothing of ours to look after
    stopping = []
    # Set explicitly: a shell's background job inherits SIGINT ignored.
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda *_: stopping.append(1))
    while not stopping:
        time.sleep(0.2)
    return stop(options, state_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["start", "stop", "run", "status", "watch"])
    parser.add_argument("--port", type=int,
                        default=int(os.environ.get("TUNIVOX_RELAY_PORT", "8000") or 8000))
    parser.add_argument("--bind", default=os.environ.get("TUNIVOX_RELAY_BIND", "127.0.0.1"))
    parser.add_argument("--state-dir", default=os.environ.get("TUNIVOX_RELAY_STATE"))
    parser.add_argument("--content-dir", default=os.environ.get(
        "TUNIVOX_RELAY_CONTENT", str(demo_content.DEFAULT_CONTENT)))
    parser.add_argument("--stations", default=str(HERE / "stations.tsv"))
    parser.add_argument("--or-free-port", action="store_true",
                        help="if the port is taken by something else, use a free one")
    parser.add_argument("--owner-pid", type=int, help="stop the relay when this process ends")
    parser.add_argument("--icecast", default=shutil.which("icecast2") or "/usr/bin/icecast2")
    parser.add_argument("--loglevel", type=int, default=2, help="Icecast log level, 1-4")
    options = parser.parse_args()
    handlers = {"start": start, "stop": stop, "run": run, "status": status, "watch": watch}
    sys.exit(handlers[options.command](options))


if __name__ == "__main__":
    main()
