#!/usr/bin/env bash
# Installs what the program needs on Debian 12: `install-deps.sh` for building and running
# it (with the local demo relay), `install-deps.sh --test` for the tests as well, and
# `install-deps.sh --desktops` for the desktops the desktop tests start (GNOME Shell, XFCE, KDE
# Plasma, sway: about 330 MB to download, 1 GB installed). `--missing` with either names what is
# missing and installs nothing (status 1 when something is). Safe to run again: it installs
# only the packages that are missing.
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
  # The fuzz programs (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-14-dev
)

# The desktop tests (tests/e2e/desktops): each desktop with its tray, window manager and
# notification service, started headless by the test; python3-gi makes their bus calls.
desktop_packages=(
  gnome-shell gnome-shell-extension-appindicator gjs xwayland
  xfce4-panel xfwm4 xfce4-notifyd xfconf
  plasma-workspace plasma-desktop kwin-x11 kactivitymanagerd kded5
  sway waybar mako-notifier
  python3-gi gir1.2-glib-2.0 dbus-bin util-linux passwd
)

packages=("${run_packages[@]}")
only_list=false
for arg in "$@"; do
  case "$arg" in
  --test) packages+=("${test_packages[@]}") ;;
  --desktops) packages+=("${desktop_packages[@]}") ;;
  --missing) only_list=true ;;
  *)
    echo "usage: $0 [--test] [--desktops] [--missing]" >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if $only_list; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "${missing[*]}"
  exit 1
fi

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
