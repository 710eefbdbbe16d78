#!/usr/bin/env python3
"""A small Icecast source client that feeds one live mount of the demo relay, forever.

It plays a list of files in a loop at real-time pace:
  mp3: the files' MPEG audio frames are sent back to back, and at the start of each file the
       mount's title is set through Icecast's /admin/metadata, so listeners asking for ICY
       metadata see StreamTitle change song by song;
  ogg: every file becomes one chain of a chained Ogg stream. Its Vorbis comments are replaced
       by the item's comments (TITLE, ARTIST, ALBUM, ALBUMID, MCOVER, LCOVER, ...) and each chain
       gets a fresh serial number, so listeners see a new item with its attributes per song.
Pace comes from the data itself (MP3 frame lengths, Ogg granule positions), not from a guess.
If the connection drops it reconnects after a pause. SIGTERM ends it.

Usage: source_client.py --base http://127.0.0.1:8000 --passwords FILE --sources sources.json
                        --mount /kelvora17.mp3
Only the Python standard library is used.
"""

import argparse
import base64
import json
import random
import signal
import socket
import struct
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path

# How far ahead of real time the client may send, so that Icecast never runs dry.
LEAD_SECONDS = 0.6
USER_AGENT = "TiveloTunivoxDemoSource/1.0"

# --- Ogg ---------------------------------------------------------------------------------------

def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) & 0xFF) ^ byte]
    return crc


class OggPage:
    __slots__ = ("flags", "granule", "serial", "sequence", "lacing", "body")

    def __init__(self, flags, granule, serial, sequence, lacing, body):
        self.flags, self.granule, self.serial = flags, granule, serial
        self.sequence, self.lacing, self.body = sequence, lacing, body

    def encode(self):
        header = struct.pack("<4sBBqIIIB", b"OggS", 0, self.flags, self.granule, self.serial,
                             self.sequence, 0, len(self.lacing)) + bytes(self.lacing)
        page = bytearray(header + self.body)
        struct.pack_into("<I", page, 22, ogg_crc(page))
        return bytes(page)


def read_ogg_pages(data):
    pos = 0
    while pos + 27 <= len(data):
        if data[pos:pos + 4] != b"OggS":
            raise ValueError(f"not an Ogg page at byte {pos}")
        _, flags, granule, serial, sequence, _, count = struct.unpack_from("<BBqIIIB", data, pos + 4)
        lacing = list(data[pos + 27:pos + 27 + count])
        start = pos + 27 + count
        end = start + sum(lacing)
        yield OggPage(flags, granule, serial, sequence, lacing, data[start:end])
        pos = end


def packets_of(pages):
    """Splits pages into packets; yields (packet, index of the page that ends it)."""
    current = b""
    for index, page in enumerate(pages):
        offset = 0
        for value in page.lacing:
            current += page.body[offset:offset + value]
            offset += value
            if value < 255:
                yield current, index
                current = b""


def vorbis_comment_packet(vendor, comments):
    body = b"\x03vorbis" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for key, value in comments:
        entry = f"{key}={value}".encode("utf-8")
        body += struct.pack("<I", len(entry)) + entry
    return body + b"\x01"


def lay_out_packets(packets, serial, first_sequence, granule=0):
    """Header packets into pages: each packet's lacing, at most 255 lacing values a page, and the
    last page flushed so that audio starts on a fresh page, as Vorbis requires."""
    lacing_all, body_all = [], b""
    for packet in packets:
        lacing_all += [255] * (len(packet) // 255) + [len(packet) % 255]
        body_all += packet
    pages, sequence, offset = [], first_sequence, 0
    while lacing_all:
        lacing, lacing_all = lacing_all[:255], lacing_all[255:]
        size = sum(lacing)
        continued = bool(pages) and pages[-1].lacing[-1] == 255
        pages.append(OggPage(0x01 if continued else 0, granule, serial, sequence, lacing,
                             body_all[offset:offset + size]))
        offset += size
        sequence += 1
    return pages


def ogg_chain(path, comments):
    """One file as a chain: returns (sample rate, [OggPage]) with its comments replaced and a new
    serial number. Files that are not single-stream Vorbis are passed on as they are."""
    pages = list(read_ogg_pages(Path(path).read_bytes()))
    serial = random.randrange(1, 2 ** 31)
    rate = 48000
    first = pages[0].body
    if first.startswith(b"\x01vorbis"):
        rate = struct.unpack_from("<I", first, 12)[0]
        headers, last_header_page = [], 0
        for packet, page_index in packets_of(pages):
            headers.append(packet)
            last_header_page = page_index
            if len(headers) == 3:
                break
        if comments and len(headers) == 3 and headers[1].startswith(b"\x03vorbis"):
            vendor_length = struct.unpack_from("<I", headers[1], 7)[0]
            vendor = headers[1][11:11 + vendor_length]
            ident_page = OggPage(0x02, 0, serial, 0, pages[0].lacing, pages[0].body)
            rest = lay_out_packets([vorbis_comment_packet(vendor, comments), headers[2]], serial, 1)
            pages = [ident_page] + rest + pages[last_header_page + 1:]
    for sequence, page in enumerate(pages):
        page.serial, page.sequence = serial, sequence
    return rate, pages


# --- MP3 ---------------------------------------------------------------------------------------

MPEG1_L3_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MPEG2_L3_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def mp3_frames(data):
    """Yields (frame bytes, seconds) for the Layer III frames of a file, skipping ID3v2."""
    pos = 0
    if data[:3] == b"ID3" and len(data) > 10:
        size = 0
        for byte in data[6:10]:
            size = (size << 7) | (byte & 0x7F)
        pos = 10 + size
    while pos + 4 <= len(data):
        header = struct.unpack_from(">I", data, pos)[0]
        version = (header >> 19) & 3
        layer = (header >> 17) & 3
        bitrate_index = (header >> 12) & 15
        rate_index = (header >> 10) & 3
        if (header >> 21) != 0x7FF or version == 1 or layer != 1 or bitrate_index in (0, 15) \
                or rate_index == 3:
            pos += 1  # not a frame start (a tag or garbage): resynchronise
            continue
        padding = (header >> 9) & 1
        rate = RATES[version][rate_index]
        if version == 3:
            length = 144000 * MPEG1_L3_KBPS[bitrate_index] // rate + padding
            samples = 1152
        else:
            length = 72000 * MPEG2_L3_KBPS[bitrate_index] // rate + padding
            samples = 576
        yield data[pos:pos + length], samples / rate
        pos += length


# --- Icecast -----------------------------------------------------------------------------------

class Stopped(Exception):
    pass


class Source:
    def __init__(self, base, password, admin, mount, name, content_type):
        parts = urllib.parse.urlsplit(base)
        self.host, self.port = parts.hostname, parts.port or 80
        self.base, self.password, self.admin = base.rstrip("/"), password, admin
        self.mount, self.name, self.content_type = mount, name, content_type
        self.sock = None
        self.clock = None

    def connect(self):
        sock = socket.create_connection((self.host, self.port), timeout=10)
        auth = base64.b64encode(f"source:{self.password}".encode()).decode()
        request = (f"SOURCE {self.mount} HTTP/1.0\r\n"
                   f"Host: {self.host}:{self.port}\r\n"
                   f"Authorization: Basic {auth}\r\n"
                   f"User-Agent: {USER_AGENT}\r\n"
                   f"Content-Type: {self.content_type}\r\n"
                   f"ice-name: {self.name}\r\n"
                   f"ice-description: {self.name} on the Tivelo Tunivox demo relay\r\n"
                   f"ice-genre: Demo\r\nice-public: 0\r\n\r\n")
        sock.sendall(request.encode("utf-8"))
        reply = b""
        while b"\r\n\r\n" not in reply and b"\n\n" not in reply:
            chunk = sock.recv(1024)
            if not chunk:
                break
            reply += chunk
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
        if " 200" not in status:
            sock.close()
            raise ConnectionError(f"{self.mount}: Icecast answered {status!r}")
        self.sock = sock
        self.clock = time.monotonic()

    def send(self, data, seconds):
        """Sends data that plays for `seconds`, keeping at most LEAD_SECONDS ahead of real time."""
        ahead = self.clock - time.monotonic()
        if ahead > LEAD_SECONDS:
            time.sleep(ahead - LEAD_SECONDS)
        self.sock.sendall(data)
        self.clock = max(self.clock, time.monotonic() - 1.0) + seconds

    def set_title(self, song):
        query = urllib.parse.urlencode({"mount": self.mount, "mode": "updinfo", "song": song,
                                        "charset": "UTF-8"})
        request = urllib.request.Request(f"{self.base}/admin/metadata?{query}")
        user, password = self.admin
        token = base64.b64encode(f"{user}:{password}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
        request.add_header("User-Agent", USER_AGENT)
        try:
            urllib.request.urlopen(request, timeout=5).read()
        except OSError as error:
            print(f"{self.mount}: title update failed: {error}", file=sys.stderr)

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None


def play_mp3(source, items):
    loaded = [(item["song"], list(mp3_frames(Path(item["file"]).read_bytes()))) for item in items]
    while True:
        for song, frames in loaded:
            first = True
            for frame, seconds in frames:
                # Frame by frame: Icecast serves its listeners once per 1,400-byte block it
                # queues, so a steady trickle, not bunches, keeps that cycle short.
                source.send(frame, seconds)
                if first:
                    # After the song's first frame is queued, so the title lands with it.
                    source.set_title(song)
                    first = False


def play_ogg(source, items):
    while True:
        for item in items:
            rate, pages = ogg_chain(item["file"], [tuple(c) for c in item["comments"]])
            played = 0
            # Whole pages as the files have them. Icecast rebuilds a Vorbis stream into pages of
            # half a second and serves listeners only when it has one ready or after 250 ms
            # without input: a trickle of small writes would hold those turns off.
            for page in pages:
                seconds = 0.0
                if page.granule > 0:
                    seconds = max(0.0, page.granule / rate - played)
                    played = max(played, page.granule / rate)
                source.send(page.encode(), seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base", required=True, help="the relay's address, http://host:port")
    parser.add_argument("--passwords", required=True, help="the relay's passwords file")
    parser.add_argument("--sources", required=True, help="sources.json written by relay_config.py")
    parser.add_argument("--mount", required=True, help="the mount to feed, e.g. /kelvora17.mp3")
    options = parser.parse_args()

    passwords = dict(line.split("=", 1) for line in Path(options.passwords).read_text().splitlines()
                     if "=" in line and not line.startswith("#"))
    station = next((s for s in json.loads(Path(options.sources).read_text(encoding="utf-8"))
                 if s["mount"] == options.mount), None)
    if station is None:
        raise SystemExit(f"{options.mount} is not in {options.sources}")

    def stop(_signum, _frame):
        raise Stopped()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    content_type = "audio/mpeg" if station["format"] == "mp3" else "application/ogg"
    source = Source(options.base, passwords["SOURCE_PASSWORD"],
                    (passwords["ADMIN_USER"], passwords["ADMIN_PASSWORD"]), options.mount,
                    station["name"], content_type)
    try:
        while True:
            try:
                source.connect()
                (play_mp3 if station["format"] == "mp3" else play_ogg)(source, station["items"])
            except (OSError, ConnectionError) as error:
                print(f"{options.mount}: {error}; reconnecting", file=sys.stderr)
                source.close()
                time.sleep(1)
    except Stopped:
        source.close()


if __name__ == "__main__":
    main()
