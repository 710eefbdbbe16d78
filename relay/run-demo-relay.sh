#!/usr/bin/env bash
# Runs the local demo relay: Icecast on 127.0.0.1 with every station's playlist, generated
# songs, covers, advert pages and live mounts. Commands: start | stop | run | status
# (see demo_relay.py, or run with --help). Examples:
#   relay/run-demo-relay.sh run                      # foreground on port 8000, Ctrl-C stops
#   base=$(relay/run-demo-relay.sh start --port 0 --state-dir "$dir")   # background, free port
#   relay/run-demo-relay.sh stop --state-dir "$dir"
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=$(command -v python3 || echo /usr/bin/python3)
exec "$python" "$here/demo_relay.py" "$@"
