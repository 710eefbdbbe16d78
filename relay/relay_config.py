#!/usr/bin/env python3
"""Writes a ready-to-run Icecast 2 setup for the stream relay from the station table.

For every station in the table it writes the playlist that the program fetches,
<webroot>/listen/kelvora<N> (an ASX document), and, depending on the station's source:
  http://host[:port]/mount   a <relay> block pulling that stream into the local mount /kelvora<N>;
                             the playlist is one entry pointing at that local mount;
  direct:<address>           no relay; the one-entry playlist points straight at <address>
                             (for https upstreams, which Icecast 2.4 cannot pull);
  demo                       the station's generated playlist from the demo content;
  demo-live-mp3/-ogg         a live mount /kelvora<N>.mp3 or .ogg fed by the demo source client,
                             announced by a one-entry playlist.
Every one-entry playlist carries ADTYPE none and the station's name as author: an item without
ADTYPE counts as an advert to the program.

The written folder holds icecast.xml (private: it holds the passwords), webroot/, log/ and
sources.json (what the demo source clients must feed). Passwords come from a private file
(KEY=value lines) that is created with random values when missing.

Origin and edges: a server written with --origin HOST:PORT is an edge. It relays every mount
that the origin lists (Icecast's master-server relaying: it asks the origin for its mount list
every --update-interval seconds and relays each mount under the same name), takes no sources of
its own, and serves the playlists, media and web pages itself. Its live and relayed stations are
announced with one ref per edge (--edge-base, in the order given: this edge's own address
first), so that a player that loses one edge goes on from the next. The origin is written like a single server.

Usage: relay_config.py --out-dir DIR [--port 8000] [--bind 127.0.0.1] [--public-base URL]
                       [--stations FILE] [--content-dir DIR] [--passwords FILE] [--run-as USER:GROUP]
                       [--clients N] [--burst-size BYTES]
                       [--origin HOST:PORT [--update-interval S] [--edge-base URL ...]]
Only the Python standard library is used.
"""

import argparse
import html
import json
import os
import pwd
import grp
import secrets
import shutil
import sys
from pathlib import Path
from urllib.parse import urlsplit, unquote

HERE = Path(__file__).resolve().parent
TEMPLATE = HERE / "icecast.xml.in"
ICECAST_SHARE = Path("/usr/share/icecast2")
PASSWORD_KEYS = ("SOURCE_PASSWORD", "RELAY_PASSWORD", "ADMIN_USER", "ADMIN_PASSWORD")


def esc(text):
    return html.escape(str(text), quote=True)


def read_stations(path):
    stations = []
    for number_line, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 3 or not fields[0].strip().isdigit():
            raise SystemExit(f"{path}:{number_line}: expected number<TAB>name<TAB>source")
        stations.append((int(fields[0]), fields[1], fields[2].strip()))
    numbers = [s[0] for s in stations]
    if len(set(numbers)) != len(numbers):
        raise SystemExit(f"{path}: a station number appears twice")
    return stations


def load_passwords(path, create=True):
    """KEY=value lines; missing keys are generated and the file rewritten, readable only by its
    owner."""
    path = Path(path)
    values = {}
    if path.exists():
        for line in path.read_text().splitlines():
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    missing = [k for k in PASSWORD_KEYS if not values.get(k)]
    if missing:
        if not create:
            raise SystemExit(f"{path}: missing {', '.join(missing)}")
        for key in missing:
            values[key] = "admin" if key == "ADMIN_USER" else secrets.token_urlsafe(18)
        path.parent.mkdir(parents=True, exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as out:
            out.write("# Icecast passwords of the stream relay. Keep private.\n")
            for key in PASSWORD_KEYS:
                out.write(f"{key}={values[key]}\n")
        os.chmod(path, 0o600)
    return values


def one_entry_asx(name, refs, params=()):
    """refs: the stream's address, or its addresses on several servers (tried in turn)."""
    refs = [refs] if isinstance(refs, str) else refs
    lines = ['<asx version="3.0">', "  <entry>", f"    <title>{esc(name)}</title>",
             f"    <author>{esc(name)}</author>"]
    lines += [f'    <param name="{esc(k)}" value="{esc(v)}"/>'
              for k, v in list(params) + [("ADTYPE", "none")]]
    lines += [f'    <ref href="{esc(ref)}"/>' for ref in refs]
    lines += ["  </entry>", "</asx>", ""]
    return "\n".join(lines)


def relay_block(number, address):
    parts = urlsplit(address)
    if parts.scheme != "http" or not parts.hostname:
        raise SystemExit(f"station {number}: Icecast relays only http:// upstreams "
                         f"(use direct:{address} to point listeners at it instead)")
    mount = parts.path or "/"
    if parts.query:
        mount += "?" + parts.query
    lines = ["    <relay>", f"        <server>{esc(parts.hostname)}</server>",
             f"        <port>{parts.port or 80}</port>", f"        <mount>{esc(mount)}</mount>",
             f"        <local-mount>/kelvora{number}</local-mount>"]
    if parts.username:
        lines += [f"        <username>{esc(unquote(parts.username))}</username>",
                  f"        <password>{esc(unquote(parts.password or ''))}</password>"]
    lines += ["        <on-demand>1</on-demand>",
              "        <relay-shoutcast-metadata>1</relay-shoutcast-metadata>", "    </relay>"]
    return "\n".join(lines)


# The burst a new listener of a live MP3 demo mount gets at once: about four seconds of its
# 320 kbit/s stream, as the 32 KB that every other mount gets were at 64 kbit/s.
LIVE_MP3_BURST = 163840


def mount_block(mount, name, burst_size=None):
    lines = ["    <mount type=\"normal\">", f"        <mount-name>{esc(mount)}</mount-name>",
             f"        <stream-name>{esc(name)}</stream-name>",
             "        <charset>UTF-8</charset>", "        <public>0</public>"]
    if burst_size:
        lines.append(f"        <burst-size>{burst_size}</burst-size>")
    return "\n".join(lines + ["    </mount>"])


# Parts of the demo content that are inputs of this script, not pages to serve.
NOT_SERVED = {"playlists", "live", "content.stamp"}


def copy_tree(source, target):
    """Copies a folder into another, world-readable, replacing files of the same name."""
    for folder, dirs, files in os.walk(source):
        relative = Path(folder).relative_to(source)
        if relative == Path("."):
            dirs[:] = [d for d in dirs if d not in NOT_SERVED]
            files = [f for f in files if f not in NOT_SERVED]
        (target / relative).mkdir(parents=True, exist_ok=True)
        os.chmod(target / relative, 0o755)
        for name in files:
            destination = target / relative / name
            shutil.copyfile(Path(folder) / name, destination)
            os.chmod(destination, 0o644)


def master_block(origin, password, interval):
    host, _, port = origin.rpartition(":")
    if not host or not port.isdigit():
        raise SystemExit(f"--origin {origin!r}: expected HOST:PORT")
    # Every mount the origin lists is relayed at all times, so that a new listener of an edge
    # is served at once and the origin sees one listener per edge and mount, however many
    # listen to the edge.
    return "\n".join([
        f"    <master-server>{esc(host)}</master-server>",
        f"    <master-server-port>{int(port)}</master-server-port>",
        f"    <master-update-interval>{int(interval)}</master-update-interval>",
        "    <master-username>relay</master-username>",
        f"    <master-password>{esc(password)}</master-password>",
        "    <relays-on-demand>0</relays-on-demand>"])


def write_config(out_dir, port=8000, bind="127.0.0.1", public_base=None,
                 stations_file=HERE / "stations.tsv", content_dir=None, passwords_file=None,
                 run_as=None, loglevel=2, clients=500, burst_size=32768, origin=None,
                 update_interval=5, edge_bases=None):
    """Writes the whole setup into out_dir and returns a summary dict. With `origin`
    (HOST:PORT) the server is an edge of that origin; `edge_bases` are the addresses of every
    edge, this one first, that its live and relayed stations are announced on."""
    out_dir = Path(out_dir).resolve()
    host = "127.0.0.1" if bind in ("0.0.0.0", "::", "") else bind
    if public_base is None:
        public_base = f"http://{'[' + host + ']' if ':' in host else host}:{port}"
    public_base = public_base.rstrip("/")
    stream_bases = [b.rstrip("/") for b in edge_bases] if edge_bases else [public_base]
    stations = read_stations(stations_file)
    passwords = load_passwords(passwords_file or out_dir / "passwords")

    webroot, logdir = out_dir / "webroot", out_dir / "log"
    for folder in (out_dir, webroot, logdir):
        folder.mkdir(parents=True, exist_ok=True)
        os.chmod(folder, 0o755)
    if content_dir:
        copy_tree(Path(content_dir), webroot)
    # Icecast's own status pages (status.xsl, status-json.xsl) next to ours.
    if (ICECAST_SHARE / "web").is_dir():
        for item in (ICECAST_SHARE / "web").iterdir():
            if item.is_file():
                shutil.copyfile(item, webroot / item.name)
                os.chmod(webroot / item.name, 0o644)
    (webroot / "listen").mkdir(exist_ok=True)

    relays, mounts, sources = [], [], []
    for number, name, source in stations:
        target = webroot / "listen" / f"kelvora{number}"
        if source == "demo":
            if not content_dir:
                raise SystemExit(f"station {number} is 'demo' but no --content-dir was given")
            text = (Path(content_dir) / "playlists" / f"kelvora{number}.asx").read_text(
                encoding="utf-8")
            target.write_text(text.replace("@BASE@", esc(public_base)), encoding="utf-8")
        elif source in ("demo-live-mp3", "demo-live-ogg"):
            if not content_dir:
                raise SystemExit(f"station {number} is '{source}' but no --content-dir was given")
            live = json.loads((Path(content_dir) / "live" / f"kelvora{number}.json").read_text(
                encoding="utf-8"))
            fmt = source.rsplit("-", 1)[1]
            mount = f"/kelvora{number}.{fmt}"
            params = [(k, v.replace("@BASE@", public_base)) for k, v in live["entry_params"]]
            target.write_text(one_entry_asx(name, [b + mount for b in stream_bases], params),
                              encoding="utf-8")
            mounts.append(mount_block(mount, name, LIVE_MP3_BURST if fmt == "mp3" else None))
            if origin:
                continue  # fed at the origin; an edge relays it
            sources.append({
                "number": number, "name": name, "mount": mount, "format": fmt,
                "items": [{"file": str(webroot / item["file"]), "song": item["song"],
                           "comments": [[k, v.replace("@BASE@", public_base)]
                                        for k, v in item["comments"]]}
                          for item in live["items"]],
            })
        elif source.startswith("direct:"):
            target.write_text(one_entry_asx(name, source[len("direct:"):]), encoding="utf-8")
        elif source.startswith("http://") or source.startswith("https://"):
            if not origin:  # the origin pulls it; an edge relays the origin's mount
                relays.append(relay_block(number, source))
            mounts.append(mount_block(f"/kelvora{number}", name))
            target.write_text(one_entry_asx(name, [f"{b}/kelvora{number}" for b in stream_bases]),
                              encoding="utf-8")
        else:
            raise SystemExit(f"station {number}: unknown source {source!r}")
        os.chmod(target, 0o644)

    changeowner = ""
    if run_as is None and os.geteuid() == 0:
        run_as = "nobody:nogroup"
    if run_as:
        user, _, group = run_as.partition(":")
        group = group or grp.getgrgid(pwd.getpwnam(user).pw_gid).gr_name
        changeowner = (f"        <changeowner>\n            <user>{esc(user)}</user>\n"
                       f"            <group>{esc(group)}</group>\n        </changeowner>")
        if os.geteuid() == 0:
            # Icecast writes its logs after it has dropped to this user.
            os.chown(logdir, pwd.getpwnam(user).pw_uid, grp.getgrnam(group).gr_gid)

    fields = {
        "LOCATION": "Tivelo Tunivox relay", "CONTACT": "relay@localhost",
        "SOURCES_LIMIT": str(len(relays) + len(mounts) + 32),
        "CLIENTS_LIMIT": str(int(clients)), "BURST_SIZE": str(int(burst_size)),
        "MASTER": master_block(origin, passwords["RELAY_PASSWORD"], update_interval)
                  if origin else "",
        "SOURCE_PASSWORD": esc(passwords["SOURCE_PASSWORD"]),
        "RELAY_PASSWORD": esc(passwords["RELAY_PASSWORD"]),
        "ADMIN_USER": esc(passwords["ADMIN_USER"]),
        "ADMIN_PASSWORD": esc(passwords["ADMIN_PASSWORD"]),
        "HOSTNAME": esc(urlsplit(public_base).hostname or host),
        "PORT": str(port), "BIND": esc(bind),
        "RELAYS": "\n".join(relays), "MOUNTS": "\n".join(mounts),
        "LOGDIR": esc(logdir), "WEBROOT": esc(webroot), "ADMINROOT": esc(ICECAST_SHARE / "admin"),
        "LOGLEVEL": str(loglevel), "CHANGEOWNER": changeowner,
    }
    text = TEMPLATE.read_text(encoding="utf-8")
    for key, value in fields.items():
        text = text.replace(f"@{key}@", value)
    config = out_dir / "icecast.xml"
    fd = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(config, 0o600)
    (out_dir / "sources.json").write_text(json.dumps(sources, ensure_ascii=False, indent=1),
                                          encoding="utf-8")
    return {"config": str(config), "webroot": str(webroot), "base": public_base,
            "sources": sources, "stations": len(stations), "relays": len(relays),
            "mounts": len(mounts)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out-dir", required=True, help="folder to write the setup into")
    parser.add_argument("--port", type=int, default=8000)
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--public-base", help="base address listeners reach the relay at "
                        "(default http://<bind>:<port>)")
    parser.add_argument("--stations", default=str(HERE / "stations.tsv"))
    parser.add_argument("--content-dir", help="demo content and web pages to serve (from "
                        "demo_content.py); needed by 'demo' stations")
    parser.add_argument("--passwords", help="private passwords file (default <out-dir>/passwords)")
    parser.add_argument("--run-as", help="USER:GROUP Icecast switches to when started as root "
                        "(default nobody:nogroup when this runs as root)")
    parser.add_argument("--clients", type=int, default=500, help="listener limit (default 500)")
    parser.add_argument("--burst-size", type=int, default=32768,
                        help="bytes a new listener gets at once (default 32768; the live demo "
                        "MP3 mounts burst more)")
    parser.add_argument("--origin", help="HOST:PORT of the origin: write an edge that relays "
                        "every mount the origin lists")
    parser.add_argument("--update-interval", type=int, default=5,
                        help="seconds between an edge's looks at the origin's mount list")
    parser.add_argument("--edge-base", action="append", default=[],
                        help="the address of every edge, this one first (repeat the option)")
    options = parser.parse_args()
    summary = write_config(options.out_dir, options.port, options.bind, options.public_base,
                           options.stations, options.content_dir, options.passwords,
                           options.run_as, clients=options.clients,
                           burst_size=options.burst_size, origin=options.origin,
                           update_interval=options.update_interval,
                           edge_bases=options.edge_base or None)
    sys.stdout.write(f"wrote {summary['config']} ({summary['stations']} stations, "
                     f"{summary['relays']} relayed); start it with: "
                     f"icecast2 -c {summary['config']}\n")


if __name__ == "__main__":
    main()
