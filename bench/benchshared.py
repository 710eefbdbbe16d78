"""Names every part of the bench shares: where things are, the live mounts, the log."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOBODY = (65534, 65534)
# The relay's generated content, as run-demo-relay.sh finds it (bench/run names the bench
# build's folder).
sys.path.insert(0, os.path.join(ROOT, "relay"))
import demo_content  # noqa: E402

CONTENT = str(demo_content.DEFAULT_CONTENT)

# The live mounts the zaps and switches tune to.
LIVE_MOUNTS = {"mp3": "/kelvora17.mp3", "ogg": "/kelvora5.ogg"}


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def guarded(what, fn, *args):
    """One figure's failure is reported and leaves the others standing."""
    try:
        return fn(*args)
    except Exception as e:  # noqa: BLE001 - any failure of one player's run
        log(f"{what}: failed: {e!r}")
        return None
