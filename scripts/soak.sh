#!/usr/bin/env bash
# A long run of the real program against the local demo relay, on a private X server: an hour
# of live stations whose titles change every 2 s with a tuning every minute, then 1,000 tunings
# in a row. Resident memory, threads, open descriptors, CPU time and the window's worst answer
# time are reported at the start, every 10 minutes and at the end (scripts/soak.py).
#
#   bash scripts/soak.sh                          # the full run (about 75 minutes)
#   bash scripts/soak.sh --duration 120 --sample-every 30 --rapid 20   # a short try
#   bash scripts/soak.sh --outage 600             # and a live station's source away 10 minutes
#
# Builds the program (the "soak" preset: RelWithDebInfo, in build-soak/ unless
# TUNIVOX_SOAK_BUILD names another folder) when it is missing. The log is <build folder>/soak/soak.log; on failure every log of
# the run is kept next to it. Not part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. scripts/common.sh
bash scripts/install-deps.sh --test
build=${TUNIVOX_SOAK_BUILD:-$root/build-soak}
app=$build/src/app/TiveloTunivox
if [[ ! -x $app ]]; then
    build=$(configure_preset soak ${TUNIVOX_SOAK_BUILD:+-B "$TUNIVOX_SOAK_BUILD"})
    cmake --build "$build" --target TiveloTunivox
fi
use_relay_content_of "$build"
exec python3 "$root/scripts/soak.py" --app "$app" --out-dir "$build/soak" "$@"
