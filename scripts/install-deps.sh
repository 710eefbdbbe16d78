#!/usr/bin/env bash
# Installs what building, running and testing the program needs on Debian 12.
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-base-apps gstreamer1.0-pulseaudio gstreamer1.0-alsa gstreamer1.0-libav
  libgtest-dev googletest
  icecast2 ffmpeg espeak-ng imagemagick vorbis-tools
  xvfb xdotool x11-utils trayer dbus-x11
  fonts-dejavu-core fonts-liberation fonts-lohit-deva-nepali
  curl ca-certificates procps python3 media-types
  openbox
  # The fuzz programs (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
