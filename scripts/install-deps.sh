#!/usr/bin/env bash
# Installs what the program needs on Debian 12: `install-deps.sh` for building and running
# it (with the local demo relay), `install-deps.sh --test` for the tests as well.
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

# Building and running the program, and the demo relay with the content it generates.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-wayland libgl-dev libxcb1-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-pulseaudio gstreamer1.0-alsa gstreamer1.0-libav
  icecast2 ffmpeg espeak-ng imagemagick
  fonts-dejavu-core fonts-liberation fonts-lohit-deva-nepali
  curl ca-certificates procps python3 media-types
)

# The tests: unit tests, the private X desktop the end-to-end tests drive, the desktop
# clients they check the program with, and the package checks.
test_packages=(
  git clang-format libgtest-dev googletest
  gstreamer1.0-plugins-base-apps vorbis-tools
  xvfb xdotool x11-utils trayer dbus-x11 openbox
  playerctl weston desktop-file-utils appstream
  # Network namespaces of the tests' own (host names), and the partition script's link drop.
  iproute2 nftables
  # The fuzz programs (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-14-dev
)

packages=("${run_packages[@]}")
case "${1:-}" in
--test) packages+=("${test_packages[@]}") ;;
"") ;;
*)
  echo "usage: $0 [--test]" >&2
  exit 2
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # sudo drops DEBIAN_FRONTEND from the environment, so it goes on the command line; and
  # the relay's server package asks whether to configure itself: the answer is given
  # beforehand (the demo relay writes its own configuration).
  as_root=(env DEBIAN_FRONTEND=noninteractive)
  [ "$(id -u)" -ne 0 ] && as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  echo "icecast2 icecast2/icecast-setup boolean false" | "${as_root[@]}" debconf-set-selections
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
