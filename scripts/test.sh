#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

build="${TUNIVOX_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNIVOX_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"

# Tests get a private runtime folder and configuration folder, never the user's.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/config"

# The desktop tests start whole desktops (GNOME Shell, KDE Plasma...): where those are not
# installed they are left out, and said so. CI installs them and runs them every time.
left_out=()
if ! bash scripts/install-deps.sh --desktops --missing >/dev/null; then
  echo "Desktop tests (label desktop) left out: the desktops they start are not installed." \
    "'bash scripts/install-deps.sh --desktops' installs them (about 330 MB to download)."
  left_out=(-LE desktop)
fi

ctest --test-dir "$build" --output-on-failure --timeout 600 -j2 "${left_out[@]}"
