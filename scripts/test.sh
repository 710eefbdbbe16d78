#!/usr/bin/env bash
# Installs what is missing, builds (the "dev" preset, folder build/), and runs every test (the
# "all" test preset). Exits non-zero on any failure. TUNIVOX_BUILD_DIR builds in another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

bash scripts/install-deps.sh --test

build=$(configure_preset dev ${TUNIVOX_BUILD_DIR:+-B "$TUNIVOX_BUILD_DIR"})
cmake --build "$build" -j"$(nproc)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
use_private_test_home "$scratch"

# The desktop tests start whole desktops (GNOME Shell, KDE Plasma...): where those are not
# installed they are left out, and said so. CI installs them and runs them every time.
left_out=()
if ! bash scripts/install-deps.sh --desktops --missing >/dev/null; then
  echo "Desktop tests (label desktops) left out: the desktops they start are not installed." \
    "'bash scripts/install-deps.sh --desktops' installs them (about 330 MB to download)."
  left_out=(-LE '^desktops$')
fi

if [ -n "${TUNIVOX_BUILD_DIR:-}" ]; then
  # A test preset always runs in its own configure preset's folder.
  ctest --test-dir "$build" --output-on-failure --timeout 600 -j2 "${left_out[@]}"
else
  ctest --preset all -j2 "${left_out[@]}"
fi
