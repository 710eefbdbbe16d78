# What the scripts share; sourced from the repository root (`. scripts/common.sh`).

# Configures the build folder of a CMake preset (CMakePresets.json) and prints that folder.
# More cmake arguments may follow, e.g. `-B DIR` for a folder other than the preset's.
# cmake's own lines go to standard error; with --quiet first, only when it fails.
configure_preset() {
  local quiet=0 out status=0
  [ "$1" = --quiet ] && quiet=1 && shift
  out=$(cmake --preset "$@" 2>&1) || status=$?
  [ "$quiet" -eq 1 ] && [ "$status" -eq 0 ] || printf '%s\n' "$out" >&2
  [ "$status" -eq 0 ] || return "$status"
  sed -n 's/^-- Build files have been written to: //p' <<<"$out"
}

# The demo relay's generated content lives in the build folder in use (relay/demo_relay.py
# reads TUNIVOX_RELAY_CONTENT), unless the caller already named a place for it.
use_relay_content_of() {
  export TUNIVOX_RELAY_CONTENT="${TUNIVOX_RELAY_CONTENT:-$1/relay-content}"
}

# Gives the tests a private runtime and configuration folder under $1, never the user's.
use_private_test_home() {
  mkdir -p "$1/runtime" "$1/config"
  chmod 700 "$1/runtime"
  export XDG_RUNTIME_DIR="$1/runtime"
  export XDG_CONFIG_HOME="$1/config"
}
