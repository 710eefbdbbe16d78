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
  status  print the base address and a line per server (up or down, mounts, listeners) and
          exit 0 if this state folder's relay is up, else exit 1.

--edges N starts an origin, which takes the live sources, and N edges that relay every mount
the origin lists (Icecast's own master-server relaying) and serve the playlists and pages
themselves. The edges take the port asked for and the ones after it, the origin the next one;
the first edge's address is printed. Each edge has its own listener limit and burst size
(--edge-clients, --edge-burst-size: one value, or one per edge).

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


def spawn(args, log_file, before=None):
    """A background process in its own session, so that stopping it reaches its children and
    the caller's terminal signals do not. `before` runs in the child before it starts."""
    out = open(log_file, "ab")
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                               start_new_session=True, close_fds=True, preexec_fn=before)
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


def free_port_run(bind, count):
    """The first of `count` consecutive ports that are all free (origin and edges)."""
    host = "127.0.0.1" if bind in ("0.0.0.0", "") else bind
    for _ in range(50):
        port = free_port(bind)
        if port + count <= 65536 and not any(port_in_use(host, p) for p in range(port, port + count)):
            return port
    raise RuntimeError(f"no {count} consecutive free ports")


def per_edge(values, edges, what):
    """A comma-separated option: one value for every edge, or one per edge."""
    items = [int(v) for v in str(values).split(",") if v.strip()]
    if len(items) == 1:
        return items * edges
    if len(items) != edges:
        raise SystemExit(f"{what}: give one value or one per edge ({edges})")
    return items


def raise_file_limit():
    """Each listener holds a socket: let Icecast use as many descriptors as it may."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def plan_nodes(port, host, edges):
    """The servers of one start: a single relay, or N edges on the first ports and their
    origin on the port after them (so the first edge answers at the address asked for)."""
    if not edges:
        return [{"name": "relay", "port": port}]
    nodes = [{"name": f"edge{i + 1}", "port": port + i} for i in range(edges)]
    nodes.append({"name": "origin", "port": port + edges})
    for node in nodes:
        node["base"] = f"http://{host}:{node['port']}"
    return nodes


def start(options):
    started_at = time.monotonic()
    edges = options.edges
    count = edges + 1 if edges else 1
    auto_port = options.port == 0
    port = free_port_run(options.bind, count) if auto_port else options.port
    host = "127.0.0.1" if options.bind in ("0.0.0.0", "") else options.bind
    base = f"http://{host}:{port}"

    if not auto_port and answers_as_relay(base):
        log(f"a relay already answers at {base}; using it (this command will not stop it)")
        print(base, flush=True)
        return 0
    if not auto_port and any(port_in_use(host, p) for p in range(port, port + count)):
        if not options.or_free_port:
            log(f"port {port} on {host} (or one of the {count} from it) is taken by something "
                f"that is not a relay")
            return 1
        port = free_port_run(options.bind, count)
        log(f"port {options.port} on {host} is taken by something that is not a relay; "
            f"using port {port}")
        base = f"http://{host}:{port}"
    edge_clients = per_edge(options.edge_clients, edges, "--edge-clients") if edges else []
    edge_bursts = per_edge(options.edge_burst_size, edges, "--edge-burst-size") if edges else []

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
        base = f"http://{host}:{port}"
        nodes = plan_nodes(port, host, edges)
        origin = nodes[-1]
        edge_bases = [n["base"] for n in nodes[:edges]]
        state.update(base=base, port=port, pids=[], nodes=[])
        icecasts = []
        for index, node in enumerate(nodes):
            folder = runtime if not edges else runtime / node["name"]
            extra = {}
            if edges and node is not origin:
                # This edge's own address first, then the others in turn from the next one:
                # the listeners of a lost edge move on to its neighbour, not all to one edge.
                extra = dict(origin=f"{host}:{origin['port']}",
                             update_interval=options.update_interval,
                             edge_bases=edge_bases[index:] + edge_bases[:index],
                             clients=edge_clients[index], burst_size=edge_bursts[index])
            summary = relay_config.write_config(
                folder, port=node["port"], bind=options.bind,
                public_base=f"http://{host}:{node['port']}", stations_file=options.stations,
                content_dir=content, passwords_file=passwords, loglevel=options.loglevel,
                **extra)
            if node is origin:
                sources = summary["sources"]
            node.update(base=f"http://{host}:{node['port']}", runtime=str(folder))
            process = spawn([options.icecast, "-c", summary["config"]],
                            state_dir / f"{node['name'] if edges else 'icecast'}.out",
                            before=raise_file_limit)
            icecasts.append(process)
            state["pids"].append(process.pid)
            state["nodes"].append({k: node[k] for k in ("name", "base", "runtime")})
            save()
        secrets = relay_config.load_passwords(passwords, create=False)
        admin = (secrets["ADMIN_USER"], secrets["ADMIN_PASSWORD"])
        try:
            for node, process in zip(nodes, icecasts):
                wait_until(lambda: answers_as_relay(node["base"]), START_TIMEOUT,
                           f"icecast ({node['name']})", process)
            break
        except RuntimeError as error:
            ended = any(p.poll() is not None for p in icecasts)
            if not auto_port or attempt == 2 or not ended:
                log(f"{error}; see {state_dir}")
                stop(options, state_dir)
                return 1
            stop_processes(list(reversed(state["pids"])))
            port = free_port_run(options.bind, count)
    try:
        for source in sources:
            client = spawn([sys.executable, str(HERE / "source_client.py"), "--base",
                            origin["base"], "--passwords", str(passwords), "--sources",
                            str(Path(origin["runtime"]) / "sources.json"), "--mount",
                            source["mount"]],
                           state_dir / f"source{source['number']}.log")
            state["pids"].append(client.pid)
            save()
        wanted = {s["mount"] for s in sources}
        # Every edge relays every live mount before the relay counts as ready.
        for node in nodes:
            wait_until(lambda: wanted <= live_mounts(node["base"], admin), START_TIMEOUT,
                       f"live mounts ({node['name']})")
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
    servers = (f"{edges} edges of the origin at {origin['base']}, " if edges else "")
    log(f"ready at {base} in {state['ready_seconds']} s ({servers}"
        f"{summary['stations']} stations, {len(sources)} live mounts); "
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
    nodes = state.get("nodes") or [{"name": "relay", "runtime": state["runtime"]}]
    for node in nodes:  # keep Icecast's error logs with the other logs
        name = "icecast-error.log" if len(nodes) == 1 else f"{node['name']}-error.log"
        try:
            shutil.copyfile(Path(node["runtime"]) / "log" / "error.log", state_dir / name)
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
    log(f"stopped the relay at {state['base']}" + (
        f" and its {len(nodes) - 1} other servers" if len(nodes) > 1 else ""))
    return 0


def node_figures(base, admin):
    """(sources, listeners) that a server's statistics give, or None when it does not answer."""
    import xml.etree.ElementTree as ElementTree
    try:
        stats = ElementTree.fromstring(fetch(f"{base}/admin/stats", auth=admin))
        return int(stats.findtext("sources") or 0), int(stats.findtext("listeners") or 0)
    except (OSError, urllib.error.URLError, ElementTree.ParseError, ValueError):
        return None


def status(options):
    """The base address (first line), then a line per server: up or down, its sources and
    listeners (an origin's listeners are its edges' relays, one per mount)."""
    state_dir = Path(options.state_dir or default_state_dir(options.port)).resolve()
    state = read_state(state_dir)
    if not (state and answers_as_relay(state["base"])):
        return 1
    print(state["base"])
    try:
        secrets = relay_config.load_passwords(state_dir / "passwords", create=False)
        admin = (secrets["ADMIN_USER"], secrets["ADMIN_PASSWORD"])
    except SystemExit:
        admin = None
    for node in state.get("nodes") or [{"name": "relay", "base": state["base"]}]:
        figures = node_figures(node["base"], admin) if admin else None
        print(f"{node['name']:8} {node['base']:24} " + (
            f"up, {figures[0]} mounts, {figures[1]} listeners" if figures else "down"))
    return 0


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
    parser.add_argument("--content-dir", default=str(demo_content.DEFAULT_CONTENT))
    parser.add_argument("--stations", default=str(HERE / "stations.tsv"))
    parser.add_argument("--or-free-port", action="store_true",
                        help="if the port is taken by something else, use a free one")
    parser.add_argument("--owner-pid", type=int, help="stop the relay when this process ends")
    parser.add_argument("--icecast", default=shutil.which("icecast2") or "/usr/bin/icecast2")
    parser.add_argument("--loglevel", type=int, default=2, help="Icecast log level, 1-4")
    parser.add_argument("--edges", type=int, default=0,
                        help="start an origin and N edges that relay it (0: one relay)")
    parser.add_argument("--edge-clients", default="2000",
                        help="each edge's listener limit (one value, or one per edge: 500,1000)")
    parser.add_argument("--edge-burst-size", default="32768",
                        help="bytes a new listener of an edge gets at once (one, or one per edge)")
    parser.add_argument("--update-interval", type=int, default=2,
                        help="seconds between an edge's looks at the origin's mount list")
    options = parser.parse_args()
    handlers = {"start": start, "stop": stop, "run": run, "status": status, "watch": watch}
    sys.exit(handlers[options.command](options))


if __name__ == "__main__":
    main()
