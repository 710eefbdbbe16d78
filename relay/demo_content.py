#!/usr/bin/env python3
"""Makes the demo relay's content on this machine: songs, adverts, station idents and live
programmes (espeak-ng speech over tones made by ffmpeg), cover pictures and web pages
(ImageMagick), and the playlists that carry every item's attributes.

Everything is invented here, so nothing copyrighted ships. The songs are a small pool shared by
all stations; each station's playlist names the station as AUTHOR and opens with its own spoken
ident. Playlists and live programmes are written with the placeholder @BASE@ where the relay's
base address goes: relay_config.py fills it in when it knows the port.

Usage: demo_content.py [--content-dir DIR] [--stations FILE] [--force]
The folder is regenerated only when this script or the station table changed (see STAMP).
Only the Python standard library is used.
"""

import argparse
import concurrent.futures
import fcntl
import hashlib
import html
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Where the content goes when no --content-dir is given: the build folder's, which the scripts
# and the tests name in TUNIVOX_RELAY_CONTENT; without a build folder, build/relay-content.
DEFAULT_CONTENT = Path(os.environ.get("TUNIVOX_RELAY_CONTENT") or HERE.parent / "build" / "relay-content")
STAMP = "content.stamp"
BASE = "@BASE@"
COPYRIGHT = "Demo content made by Tivelo Tunivox"

# Albums. Cover names carry LZ (the large picture); the program fetches MCOVER with LZ turned
# into MZ, so the medium picture lives at that name. Large sizes are chosen so that some covers
# fit below the cover's top (56 px) in a 667 px high window and some do not.
ALBUMS = {
    201: dict(name="Himalayan Echoes", artist="Kelvora Ensemble", large=(400, 700), ext="jpg",
              tag="LZZZZZZZ", colours=("#1d3557", "#a8dadc")),
    202: dict(name="Valley Lights", artist="Sunita & The Tones", large=(400, 500), ext="png",
              tag="LZZZZZZZ", colours=("#6a040f", "#ffba08")),
    203: dict(name="Rivers & Mountains", artist="Tivelo Quartet", large=(360, 640), ext="gif",
              tag="LZZZZZZZ", colours=("#14532d", "#bef264")),
    # Lower-case tag: the program replaces LZ in any letter case, always by a capital MZ.
    204: dict(name="Nepali Dhun", artist="Pokhara Strings", large=(300, 300), ext="jpg",
              tag="lzzzzzzz", colours=("#4c1d95", "#f0abfc")),
}

# Station pictures for the live MP3 stations, announced by their one-entry playlists.
LOGOS = {
    17: dict(name="Radio Nepal Live", large=(400, 700), ext="jpg", tag="LZZZZZZZ",
             colours=("#7f1d1d", "#fde68a")),
    11: dict(name="Kantipur FM Live", large=(400, 400), ext="jpg", tag="LZZZZZZZ",
             colours=("#0c4a6e", "#7dd3fc")),
}

# The song pool: (key, title, album id, spoken title). Titles hold an ampersand and Devanagari on
# purpose: both must reach the display unharmed.
SONGS = [
    ("snow-on-the-pass", "Snow on the Pass", 201, None),
    ("prayer-flags", "Prayer Flags", 201, None),
    ("evening-in-patan", "Evening in Patan", 202, None),
    ("lanterns-and-kites", "Lanterns & Kites", 202, None),
    ("trishuli-morning", "Trishuli Morning", 203, None),
    ("rhododendron-road", "Rhododendron Road", 203, None),
    ("mero-gaun", "मेरो गाउँ", 204, "Mero Gaun"),
    ("phewa-lake", "Phewa Lake", 204, None),
]

ADVERTS = [
    ("kelvora-tea", "Kelvora Tea", "Kelvora Tea Company",
     "This is an advertisement. Kelvora Tea, fresh leaves from the eastern hills."),
    ("tunivox-premium", "Tunivox Premium", "Tivelo Tunivox",
     "This is an advertisement. Tivelo Tunivox Premium, all your stations, no waiting."),
]

# Live programmes: station number -> format and items (title, artist, album id or 0).
LIVE = {
    17: ("mp3", [("Morning Raga", "Radio Nepal Orchestra", 17),
                 ("Hill Song", "Gandaki Voices", 17),
                 ("Radio Nepal News", "", 0),
                 ("Folk Hour", "Kathmandu Folk Band", 17)]),
    11: ("mp3", [("City Beat", "Kantipur Band", 11),
                 ("Traffic & Weather", "", 0),
                 ("Valley Groove", "Patan Players", 11)]),
    5: ("ogg", [("Summit Hit", "Kelvora Ensemble", 201),
                ("Golden Hour", "Sunita & The Tones", 202),
                ("Hits FM Jingle", "", 0),
                ("Delta Dance", "Tivelo Quartet", 203),
                ("Lakeside", "Pokhara Strings", 204)]),
}

SONG_SECONDS = 16
LIVE_SECONDS = 12
RATE = 44100
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

ADS = [
    # (file number, wide panel?, headline, text, link text, colours)
    (1, True, "Kelvora Tea", "Fresh leaves from the eastern hills.", "Our gardens", ("#14532d", "#dcfce7")),
    (2, True, "Tunivox Premium", "All your stations, no waiting.", "Upgrade", ("#1e3a8a", "#dbeafe")),
    (3, False, "Maps", "Trek maps", "Get", ("#7c2d12", "#ffedd5")),
    (4, True, "Pokhara Boats", "Row across Phewa Lake at sunrise.", "Book a boat", ("#0e7490", "#cffafe")),
    (5, True, "Patan Crafts", "Brass, wood and paper, made by hand.", "Visit", ("#713f12", "#fef9c3")),
    (6, False, "Momo", "Hot momo", "Eat", ("#831843", "#fce7f3")),
]


def read_stations(path):
    """Reads number, name and source from the station table (tab separated, '#' comments)."""
    stations = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 3:
            raise SystemExit(f"{path}: expected number<TAB>name<TAB>source: {line!r}")
        stations.append((int(fields[0]), fields[1], fields[2].strip()))
    return stations


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def convert_tool():
    # Prefer ImageMagick's own binary over anything else named convert earlier on PATH.
    for candidate in ("/usr/bin/convert", "/usr/bin/convert-im6.q16"):
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("convert")
    if not found:
        raise SystemExit("ImageMagick's convert is missing (package imagemagick)")
    return found


def font_args(path):
    return ["-font", path] if os.path.exists(path) else []


def melody_expression(seed, beat):
    """An aevalsrc expression that plucks a pentatonic tune with a soft drone under it."""
    rng = random.Random(seed)
    scale = [0, 2, 4, 7, 9, 12, 14, 16]
    notes = [rng.choice(scale) for _ in range(16)]
    base = rng.choice([196.0, 220.0, 246.94, 261.63])
    choose = "0"
    for i in reversed(range(len(notes))):
        choose = f"if(eq(ld(0),{i}),{base * 2 ** (notes[i] / 12):.2f},{choose})"
    return (f"st(0,mod(floor(t/{beat}),{len(notes)}));st(1,{choose});"
            f"st(2,exp(-4*mod(t,{beat})));"
            f"0.22*ld(2)*(sin(2*PI*ld(1)*t)+0.4*sin(4*PI*ld(1)*t)+0.15*sin(6*PI*ld(1)*t))"
            f"+0.06*sin(2*PI*{base / 2:.2f}*t)+0.04*sin(2*PI*{base * 0.75:.2f}*t)")


def make_audio(work, out_base, formats, speech, seconds, seed, tags=None, music=True, live=False):
    """Speech over generated music, mixed once and then encoded to each of formats ('ogg',
    'mp3')."""
    wav = work / (out_base.name + f"-{seed}.speech.wav")
    mix = work / (out_base.name + f"-{seed}.mix.wav")
    run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", str(wav), speech])
    if music:
        # The tune is computed per sample, so it is made at a low rate and only once.
        beat = 0.22 + (seed % 4) * 0.04
        inputs = ["-f", "lavfi", "-i",
                  f"aevalsrc=exprs='{melody_expression(seed, beat)}':s=16000:d={seconds}",
                  "-i", str(wav)]
        graph = (f"[0]volume=0.55,afade=t=in:d=0.5,afade=t=out:st={seconds - 1}:d=1[m];"
                 f"[1]aresample=16000,adelay=700,apad[s];"
                 f"[m][s]amix=inputs=2:duration=first,volume=1.8[out]")
        run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *inputs,
             "-filter_complex", graph, "-map", "[out]", "-ac", "1", "-c:a", "pcm_s16le", str(mix)])
    else:
        run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", str(wav),
             "-af", f"apad=whole_dur={seconds}", "-c:a", "pcm_s16le", str(mix)])
    for fmt in formats:
        out = out_base.with_suffix("." + fmt)
        args = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", str(mix),
                "-ac", "1", "-ar", str(RATE), "-fflags", "+bitexact", "-map_metadata", "-1"]
        if fmt == "ogg":
            args += ["-c:a", "libvorbis", "-q:a", "0"]
        else:
            # Live MP3 at 320 kbit/s: Icecast serves a mount's listeners once per 1,400-byte
            # block it queues (or after 250 ms without input), and a new listener needs about
            # four of those turns before its first bytes. At 64 kbit/s a turn took 0.18 s.
            args += ["-c:a", "libmp3lame", "-b:a", "320k" if live else "64k"]
            if live:
                # A bare frame sequence: the source client paces it frame by frame.
                args += ["-write_xing", "0", "-id3v2_version", "0"]
        if not live:
            for key, value in (tags or {}).items():
                args += ["-metadata", f"{key}={value}"]
        run(args + [str(out)])
    wav.unlink()
    mix.unlink()


def make_idents(work, folder, idents):
    """Spoken station idents, [(number, text)], encoded by one ffmpeg run: starting ffmpeg costs
    more than encoding a few seconds of speech."""
    args = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    outputs = []
    for index, (number, name, text) in enumerate(idents):
        wav = work / f"ident{number}.wav"
        run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", str(wav), text])
        args += ["-i", str(wav)]
        outputs += ["-map", f"{index}:a", "-ac", "1", "-ar", "22050", "-c:a", "libvorbis",
                    "-q:a", "0", "-fflags", "+bitexact", "-map_metadata", "-1",
                    "-metadata", "TITLE=Station ident", "-metadata", f"ARTIST={name}",
                    str(folder / f"kelvora{number}.ogg")]
    run(args + outputs)
    for number, _, _ in idents:
        (work / f"ident{number}.wav").unlink()


def make_cover(convert, out, size, title, subtitle, colours, note):
    w, h = size
    args = [convert, "-size", f"{w}x{h}", f"gradient:{colours[0]}-{colours[1]}",
            "-gravity", "center", "-fill", "white", *font_args(FONT),
            "-pointsize", str(max(14, w // 11)), "-annotate", "+0-20", title,
            *font_args(FONT_REGULAR), "-pointsize", str(max(10, w // 22)),
            "-annotate", f"+0+{w // 10}", subtitle,
            "-gravity", "south", "-pointsize", "12", "-annotate", "+0+6", note]
    if out.suffix == ".jpg":
        args += ["-quality", "85"]
    run(args + [str(out)])


def make_picture(convert, out, size, text, colours, pointsize):
    w, h = size
    run([convert, "-size", f"{w}x{h}", f"gradient:{colours[0]}-{colours[1]}", "-gravity", "center",
         "-fill", "white", *font_args(FONT), "-pointsize", str(pointsize), "-annotate", "+0+0",
         text, str(out)])


def cover_paths(number, album):
    """(large name, medium name) under /cover/ for an album or station picture."""
    large = f"{number}.{album['tag']}.{album['ext']}"
    medium = large.replace("LZ", "MZ").replace("lz", "MZ").replace("Lz", "MZ").replace("lZ", "MZ")
    return large, medium


def xml_attr(text):
    return html.escape(text, quote=True)


def entry_xml(title, author, params, refs):
    lines = ["  <entry>", f"    <title>{xml_attr(title)}</title>",
             f"    <author>{xml_attr(author)}</author>",
             f"    <copyright>{xml_attr(COPYRIGHT)}</copyright>"]
    for name, value in params:
        lines.append(f'    <param name="{xml_attr(name)}" value="{xml_attr(value)}"/>')
    for ref in refs:
        lines.append(f'    <ref href="{xml_attr(ref)}"/>')
    lines.append("  </entry>")
    return "\n".join(lines)


def album_params(album_id):
    album = ALBUMS.get(album_id) or LOGOS.get(album_id)
    if not album:
        return [("ALBUMID", "0")]
    large, _ = cover_paths(album_id, album)
    address = f"{BASE}/cover/{large}"
    return [("ALBUM", album["name"]), ("ALBUMID", str(album_id)),
            ("MCOVER", address), ("LCOVER", address)]


def song_entry(song, station_name, fmt):
    key, title, album_id, _ = song
    params = [("Artist", ALBUMS[album_id]["artist"]), *album_params(album_id), ("ADTYPE", "none")]
    return entry_xml(title, station_name, params, [f"{BASE}/media/songs/{key}.{fmt}"])


def advert_entry(advert, station_name, fmt):
    key, title, sponsor, _ = advert
    params = [("Artist", sponsor), ("ALBUMID", "0"), ("ADTYPE", "audio")]
    return entry_xml(f"Advertisement: {title}", station_name, params,
                     [f"{BASE}/media/adverts/{key}.{fmt}"])


def ident_entry(number, station_name):
    params = [("Artist", station_name), ("ALBUMID", "0"), ("ADTYPE", "none")]
    return entry_xml("Station ident", station_name, params,
                     [f"{BASE}/media/idents/kelvora{number}.ogg"])


# Stations whose playlists name a missing file first in some entries: the next ref must win.
FALLBACK_REF_STATIONS = {2, 93}


def programme(number, name):
    """The playlist of an on-demand station: its ident, four songs of the pool (a rotation that
    depends on the station) and, on every third station, an advert between songs. Odd station
    numbers serve MP3, even ones Ogg Vorbis."""
    fmt = "mp3" if number % 2 else "ogg"
    start = (number * 3) % len(SONGS)
    songs = [SONGS[(start + i) % len(SONGS)] for i in range(4)]
    entries = [song_entry(songs[0], name, fmt), ident_entry(number, name),
               song_entry(songs[1], name, fmt)]
    if number % 3 == 0:
        entries.append(advert_entry(ADVERTS[number % len(ADVERTS)], name, fmt))
    entries += [song_entry(songs[2], name, fmt), song_entry(songs[3], name, fmt)]
    if number in FALLBACK_REF_STATIONS:
        entries = [e.replace(f'    <ref href="{BASE}/media/songs/',
                             f'    <ref href="{BASE}/media/missing/nothing-here.{fmt}"/>\n'
                             f'    <ref href="{BASE}/media/songs/') for e in entries]
    return ('<asx version="3.0">\n' f"  <title>{xml_attr(name)}</title>\n"
            + "\n".join(entries) + "\n</asx>\n")


def page(title, body, background, foreground):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title></head>\n"
            f"<body style=\"margin:2px; background-color:{background}; color:{foreground};"
            " font-family:Tahoma, 'DejaVu Sans', sans-serif; font-size:8pt\">\n"
            f"{body}\n</body></html>\n")


def advert_page(number, wide, headline, text, link, colours):
    image = f"img/ad{number}.png"
    if wide:
        body = (f"<table cellspacing=\"0\" cellpadding=\"1\"><tr><td valign=\"top\">"
                f"<img src=\"{image}\" width=\"56\" height=\"56\" alt=\"{html.escape(headline)}\">"
                f"</td><td valign=\"top\"><b>{html.escape(headline)}</b><br>{html.escape(text)}<br>"
                f"<a href=\"/tivelotunivox/updates.htm\">{html.escape(link)}</a></td></tr></table>")
    else:
        body = (f"<img src=\"{image}\" width=\"56\" height=\"56\" alt=\"{html.escape(headline)}\"><br>"
                f"<b>{html.escape(headline)}</b><br>{html.escape(text)}<br>"
                f"<a href=\"/tivelotunivox/updates.htm\">{html.escape(link)}</a>")
    return page(headline, body, colours[1], colours[0])


def updates_page():
    body = ("<img src=\"img/logo.png\" width=\"240\" height=\"80\" alt=\"Tivelo Tunivox\">\n"
            "<h1>Tivelo Tunivox updates</h1>\n"
            "<p>You have the latest version: <b>1.0</b>.</p>\n"
            "<h2>What is new</h2>\n<ul>\n"
            "<li>95 stations, sorted by name.</li>\n"
            "<li>Now-playing details and album covers.</li>\n"
            "<li>Adverts are skipped for you.</li>\n</ul>\n"
            "<p><img src=\"img/stations.png\" width=\"320\" height=\"120\" alt=\"Stations\"></p>\n"
            "<p><a href=\"/ads/ads2.htm\">Tunivox Premium</a></p>")
    return page("Tivelo Tunivox updates", body, "#ffffff", "#111827").replace("font-size:8pt",
                                                                               "font-size:11pt")


def generate(content, stations):
    work = Path(tempfile.mkdtemp(prefix="speech-", dir=content))
    for sub in ("media/songs", "media/adverts", "media/idents", "media/live", "cover", "ads/img",
                "tivelotunivox/img", "playlists", "live"):
        (content / sub).mkdir(parents=True, exist_ok=True)
    convert = convert_tool()
    jobs = []

    for index, (key, title, album_id, spoken) in enumerate(SONGS):
        album = ALBUMS[album_id]
        speech = (f"{spoken or title}, by {album['artist']}, from the album {album['name']}. "
                  "Tivelo Tunivox demo radio.").replace("&", "and")
        tags = {"TITLE": title, "ARTIST": album["artist"], "ALBUM": album["name"]}
        jobs.append((make_audio, work, content / "media/songs" / key, ("ogg", "mp3"), speech,
                     SONG_SECONDS, index, tags))
    for index, (key, title, sponsor, speech) in enumerate(ADVERTS):
        jobs.append((make_audio, work, content / "media/adverts" / key, ("ogg", "mp3"), speech, 8,
                     100 + index, {"TITLE": f"Advertisement: {title}", "ARTIST": sponsor}))
    names = {number: name for number, name, _ in stations}
    idents = [(number, name, f"You are listening to {name}, on Tivelo Tunivox.".replace("&", "and"))
              for number, name, source in stations if source == "demo"]
    for first in range(0, len(idents), 16):
        jobs.append((make_idents, work, content / "media/idents", idents[first:first + 16]))
    for number, (fmt, items) in LIVE.items():
        if number not in names:
            continue
        folder = content / "media/live" / f"kelvora{number}"
        folder.mkdir(parents=True, exist_ok=True)
        for index, (title, artist, _) in enumerate(items):
            said = f"{names[number]}. Now playing {title}" + (f", by {artist}." if artist else ".")
            jobs.append((make_audio, work, folder / f"{index + 1}", (fmt,), said.replace("&", "and"),
                         LIVE_SECONDS, 200 + number * 10 + index, None, bool(artist), True))

    for album_id, album in list(ALBUMS.items()) + list(LOGOS.items()):
        large, medium = cover_paths(album_id, album)
        subtitle = album.get("artist", "Live on Tivelo Tunivox")
        w, h = album["large"]
        jobs.append((make_cover, convert, content / "cover" / large, album["large"], album["name"],
                     subtitle, album["colours"], f"large {w}x{h}"))
        jobs.append((make_cover, convert, content / "cover" / medium, (200, 200), album["name"],
                     subtitle, album["colours"][::-1], "medium 200x200"))
    for number, wide, headline, _, _, colours in ADS:
        jobs.append((make_picture, convert, content / "ads/img" / f"ad{number}.png", (56, 56),
                     headline[:1], colours, 36))
    jobs.append((make_picture, convert, content / "tivelotunivox/img/logo.png", (240, 80),
                 "Tivelo Tunivox", ("#b91c1c", "#f59e0b"), 26))
    jobs.append((make_picture, convert, content / "tivelotunivox/img/stations.png", (320, 120),
                 "95 stations", ("#1e3a8a", "#22d3ee"), 30))

    workers = max(2, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(job[0], *job[1:]) for job in jobs]
        for future in futures:
            try:
                future.result()
            except subprocess.CalledProcessError as error:
                sys.stderr.write(error.stderr.decode(errors="replace"))
                raise

    for number, wide, headline, text, link, colours in ADS:
        (content / "ads" / f"ads{number}.htm").write_text(
            advert_page(number, wide, headline, text, link, colours), encoding="utf-8")
    (content / "tivelotunivox/updates.htm").write_text(updates_page(), encoding="utf-8")

    for number, name, source in stations:
        if source == "demo":
            (content / "playlists" / f"kelvora{number}.asx").write_text(
                programme(number, name), encoding="utf-8")
    for number, (fmt, items) in LIVE.items():
        if number not in names:
            continue
        live_items = []
        for index, (title, artist, album_id) in enumerate(items):
            comments = [("TITLE", title)]
            if artist:
                comments.append(("ARTIST", artist))
            comments += [(k, v) for k, v in album_params(album_id)]
            comments += [("AUTHOR", names[number]), ("ADTYPE", "none")]
            live_items.append({
                "file": f"media/live/kelvora{number}/{index + 1}.{fmt}",
                "song": f"{artist} - {title}" if artist else title,
                "comments": comments if fmt == "ogg" else [],
            })
        logo = album_params(number) if number in LOGOS else [("ALBUMID", "0")]
        (content / "live" / f"kelvora{number}.json").write_text(json.dumps({
            "format": fmt, "name": names[number], "entry_params": logo, "items": live_items,
        }, ensure_ascii=False, indent=1), encoding="utf-8")
    shutil.rmtree(work)


def fingerprint(stations_file):
    digest = hashlib.sha256()
    digest.update(Path(__file__).read_bytes())
    digest.update(Path(stations_file).read_bytes())
    return digest.hexdigest()


def ensure_content(content_dir=DEFAULT_CONTENT, stations_file=HERE / "stations.tsv", force=False,
                   log=sys.stderr):
    """Makes the content folder unless an up-to-date one is there. Safe against several callers
    at once: one generates under a lock, the others wait and reuse its result."""
    content_dir = Path(content_dir).resolve()
    content_dir.parent.mkdir(parents=True, exist_ok=True)
    stamp = fingerprint(stations_file)
    stamp_file = content_dir / STAMP

    def up_to_date():
        return not force and stamp_file.exists() and stamp_file.read_text().strip() == stamp

    if up_to_date():
        return content_dir  # no lock needed, so a folder made by another user serves too
    with open(str(content_dir) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if up_to_date():
            return content_dir
        started = time.monotonic()
        log.write(f"making demo relay content in {content_dir} ...\n")
        fresh = Path(tempfile.mkdtemp(prefix=content_dir.name + ".new-", dir=content_dir.parent))
        try:
            generate(fresh, read_stations(stations_file))
            (fresh / STAMP).write_text(stamp + "\n")
            os.chmod(fresh, 0o755)
            if content_dir.exists():
                old = Path(tempfile.mkdtemp(prefix=content_dir.name + ".old-", dir=content_dir.parent))
                content_dir.rename(old / "content")
                shutil.rmtree(old)
            fresh.rename(content_dir)
        except BaseException:
            shutil.rmtree(fresh, ignore_errors=True)
            raise
        size = sum(f.stat().st_size for f in content_dir.rglob("*") if f.is_file())
        log.write(f"demo relay content made in {time.monotonic() - started:.1f} s, "
                  f"{size / 1e6:.1f} MB\n")
        return content_dir


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--content-dir", default=str(DEFAULT_CONTENT))
    parser.add_argument("--stations", default=str(HERE / "stations.tsv"))
    parser.add_argument("--force", action="store_true", help="make it again even if up to date")
    options = parser.parse_args()
    print(ensure_content(options.content_dir, options.stations, options.force))


if __name__ == "__main__":
    main()
