#!/usr/bin/env python3
"""The demo relay as an origin and two edges, on 127.0.0.1: every edge relays every mount the
origin lists (a mount that appears at the origin later appears on each edge too), announces a
live station as one entry with the mount on every edge, itself first, serves the pages itself,
and `stop` ends every server. Python 3, standard library only."""

import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ElementTree

SOURCE_DIR = os.environ.get("TUNIVOX_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE_DIR, "relay", "run-demo-relay.sh")
START_TIMEOUT = 400  # a fresh clone makes the demo content first


def get(url, auth=None, limit=None, timeout=10):
    request = urllib.request.Request(url)
    if auth:
        request.add_header("Authorization", "Basic " + base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode())
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.status, response.headers.get("Content-Type", ""), response.read(limit)


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.2)
    return check()


class OriginAndEdges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp(prefix="tunivox-edges-test-")
        done = subprocess.run([SCRIPT, "start", "--edges", "2", "--port", "0", "--state-dir", cls.state,
                               "--owner-pid", str(os.getpid())],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=START_TIMEOUT)
        if done.returncode != 0:
            raise RuntimeError("start failed: " + done.stderr.decode(errors="replace")[-2000:])
        cls.base = done.stdout.decode().strip()
        with open(os.path.join(cls.state, "state.json")) as f:
            cls.nodes = {n["name"]: n["base"] for n in json.load(f)["nodes"]}
        secrets = dict(line.split("=", 1) for line in open(os.path.join(cls.state, "passwords")).read().split("\n")
                       if "=" in line and not line.startswith("#"))
        cls.admin = (secrets["ADMIN_USER"], secrets["ADMIN_PASSWORD"])
        cls.source_password = secrets["SOURCE_PASSWORD"]

    @classmethod
    def tearDownClass(cls):
        subprocess.run([SCRIPT, "stop", "--state-dir", cls.state], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for name, base in cls.nodes.items():  # stop ended every server
            host, port = base.rsplit("/", 1)[1].split(":")
            with socket.socket() as probe:
                if probe.connect_ex((host, int(port))) == 0:
                    raise AssertionError(f"{name} at {base} still answers after stop")

    def mounts(self, name):
        try:
            _, _, body = get(self.nodes[name] + "/admin/listmounts", auth=self.admin)
        except OSError:
            return set()
        return set(re.findall(r'<source mount="([^"]+)"', body.decode()))

    def test_the_first_edge_is_printed_and_every_server_is_up(self):
        self.assertEqual(list(self.nodes), ["edge1", "edge2", "origin"])
        self.assertEqual(self.base, self.nodes["edge1"])
        ports = [int(b.rsplit(":", 1)[1]) for b in self.nodes.values()]
        self.assertEqual(ports, list(range(ports[0], ports[0] + 3)))
        status = subprocess.run([SCRIPT, "status", "--state-dir", self.state], capture_output=True, timeout=60)
        self.assertEqual(status.returncode, 0)
        lines = status.stdout.decode().splitlines()
        self.assertEqual(lines[0], self.base)
        for name in self.nodes:
            self.assertTrue(any(l.startswith(name) and " up," in l for l in lines), lines)

    def test_each_edge_announces_a_live_station_on_every_edge_itself_first(self):
        cases = [("edge1", "edge2"), ("edge2", "edge1")]
        for edge, other in cases:
            for station, mount in ((17, "/kelvora17.mp3"), (5, "/kelvora5.ogg")):
                with self.subTest(edge=edge, station=station):
                    _, _, body = get(f"{self.nodes[edge]}/listen/kelvora{station}")
                    entries = ElementTree.fromstring(body).findall("entry")
                    self.assertEqual(len(entries), 1)
                    refs = [r.get("href") for r in entries[0].findall("ref")]
                    self.assertEqual(refs, [self.nodes[edge] + mount, self.nodes[other] + mount])
                    params = {p.get("name"): p.get("value") for p in entries[0].findall("param")}
                    self.assertEqual(params.get("ADTYPE"), "none")
                    # The edge serves the stream and the site itself.
                    status, kind, audio = get(self.nodes[edge] + mount, limit=4096)
                    self.assertEqual((status, len(audio)), (200, 4096))
                    self.assertIn(kind, ("audio/mpeg", "application/ogg", "audio/ogg"))
                    self.assertEqual(get(f"{self.nodes[edge]}/ads/ads1.htm")[0], 200)

    def test_a_mount_new_at_the_origin_is_relayed_by_every_edge(self):
        host, port = self.nodes["origin"].rsplit("/", 1)[1].split(":")
        source = socket.create_connection((host, int(port)), timeout=10)
        try:
            auth = base64.b64encode(f"source:{self.source_password}".encode()).decode()
            source.sendall(f"SOURCE /late-news.mp3 HTTP/1.0\r\nAuthorization: Basic {auth}\r\n"
                           "Content-Type: audio/mpeg\r\n\r\n".encode())
            self.assertIn(b" 200", source.recv(1024))
            # Icecast passes MP3 bytes on as they come: silent frames are enough here.
            frame = b"\xff\xfb\x90\x64" + b"\x00" * 413

            def fed_and_relayed():
                source.sendall(frame * 4)
                return all("/late-news.mp3" in self.mounts(edge) for edge in ("edge1", "edge2"))

            self.assertTrue(wait_until(fed_and_relayed, 60), {e: self.mounts(e) for e in ("edge1", "edge2")})
            # One listener per edge at the origin, however many listen at the edges.
            _, _, stats = get(self.nodes["origin"] + "/admin/listclients?mount=/late-news.mp3", auth=self.admin)
            self.assertEqual(int(re.search(rb"<Listeners>(\d+)</Listeners>", stats).group(1)), 2)
        finally:
            source.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
