#!/usr/bin/env bash
# Runs the program against a local demo relay: installs what is missing, builds, starts the
# relay on 127.0.0.1 (unless one already answers on the port), starts the player with
# TUNIVOX_RELAY and TUNIVOX_SITE pointed at it, and stops the relay when the player ends.
# TUNIVOX_RELAY_PORT picks the port (default 8000; a free one if 8000 is taken by another
# server).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

. scripts/common.sh
bash scripts/install-deps.sh
# The "release" preset, a build folder of its own: the tests' folder keeps its configuration.
build=$(configure_preset release)
cmake --build --preset release
use_relay_content_of "$build"

port=${TUNIVOX_RELAY_PORT:-8000}
state=$(mktemp -d "${TMPDIR:-/tmp}/tivelotunivox-run-XXXXXX")
stop_relay() {
  relay/run-demo-relay.sh stop --state-dir "$state" || true
  rm -rf "$state"
}
trap stop_relay EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The relay stops by itself should this script be killed outright (--owner-pid).
base=$(relay/run-demo-relay.sh start --port "$port" --or-free-port --state-dir "$state" \
  --owner-pid $$)
echo "relay: $base"

# In the background so that a signal to this script reaches the player too; when the player
# ends, the EXIT trap stops the relay. The player unloads on SIGTERM as on "Exit" (status 0).
TUNIVOX_RELAY=$base TUNIVOX_SITE=$base "$build/src/app/TiveloTunivox" &
app=$!
interrupted=0
trap 'interrupted=130; kill -TERM "$app" 2>/dev/null || true' INT
trap 'interrupted=143; kill -TERM "$app" 2>/dev/null || true' TERM
status=0
wait "$app" || status=$?
while kill -0 "$app" 2>/dev/null; do # the wait above was cut short by a signal
  status=0
  wait "$app" || status=$?
done
# A player that did not unload cleanly after Ctrl-C reports what a shell user expects.
if [ "$status" -gt 128 ] && [ "$interrupted" -ne 0 ]; then
  status=$interrupted
fi
exit "$status"
