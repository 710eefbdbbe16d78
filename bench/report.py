"""The report: the zap figures from the pairs and the table the run prints."""

from benchlib import median, spread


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


# The perceived zap's figures (ms, from perceived.py) and their rows.
PERCEIVED_ROWS = (
    ("after the second press", "perceived zap, a double-click on a station's row: second press to first audio (s)",
     "≤ 0.040 s on loopback"),
    ("after the first press", "perceived zap, a double-click on a station's row: first press to first audio (s)", ""),
    ("after Enter", "perceived zap, Enter after a keyboard selection that rested: Enter to first audio (s)", ""),
)


def perceived_rows(results):
    """Each perceived-zap figure of ours (seconds) beside the peers' warm zap of the
    station's ASX in the same run: the reference its goals are set against."""
    peers = {k: v for k, v in results.get("zap", {}).get(("warm", "asx"), {}).items() if k != "ours"}
    for key, title, target in PERCEIVED_ROWS:
        ours = [None if v is None else v / 1000.0 for v in results["perceived"][key]]
        yield title, dict(peers, ours=ours), target


def perceived_ratio_lines(results):
    peers = {k: median(v) for k, v in results.get("zap", {}).get(("warm", "asx"), {}).items()
             if k != "ours" and v and median(v) is not None}
    if not peers:
        return []
    fastest = min(peers, key=peers.get)
    lines = []
    for key, _, _ in PERCEIVED_ROWS:
        m = median(results["perceived"][key])
        if m is not None:
            lines.append(f"perceived zap, {key}: ours {m:.1f} ms / {fastest}'s warm ASX zap {peers[fastest] * 1000:.1f} ms"
                         f" = {m / 1000.0 / peers[fastest]:.3f}x")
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


def table(results, peers, prefix=""):
    """The figures as a markdown table; `prefix` goes before each row's title (a run of
    several conditions, one table)."""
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
        lines.append(f"| {prefix}{title} | " + " | ".join(cells) + f" | {ratio} | {target} |")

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
    if results.get("perceived"):
        for title, per, target in perceived_rows(results):
            row(title, per, "s", target=target)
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
