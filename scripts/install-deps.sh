#!/usr/bin/env bash
# Installs what the program needs on Debian 12: `install-deps.sh` for building and running
# it (with the local demo relay), `install-deps.sh --test` for the tests as well,
# `install-deps.sh --bench` for the benchmarks too, and `--desktops` (with either) for the
# desktops the desktop tests start: GNOME Shell, XFCE, KDE Plasma, sway (about 330 MB to
# download, 1 GB installed). `--missing` installs nothing: it names the missing packages and
# exits 1 when there are any. Safe to run again: it installs only the packages that are missing.
#
# TUNIVOX_NO_INSTALL=1 (another distribution, or everything installed by hand): nothing is
# installed; the commands the chosen set runs are looked for on PATH instead, and the missing
# ones are named with their Debian package. Libraries (Qt 6, GStreamer, GoogleTest) are then
# found, or plainly reported missing, by CMake when it configures.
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
  # Streaming servers nobody here wrote, that the tests in tests/servers play from.
  liquidsoap mpd vlc-bin vlc-plugin-base ezstream
  # Network namespaces of the tests' own (host names), and the partition script's link drop.
  iproute2 nftables
  # The screen-reader test: the accessibility bus and its client library for Python.
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # GNOME's compositor, headless, for the window's maximised state on native Wayland.
  mutter
  # The fuzz programs (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-14-dev
)

# The benchmarks' peers and the tools of their stage (bench/run); vde2's switch and
# wirefilter for the emulated slow link (bench/run --wan), iproute2 for its namespaces.
bench_packages=(
  gstreamer1.0-plugins-base-apps mpv ffmpeg vlc-bin vlc-plugin-base goodvibes
  xvfb xdotool x11-utils openbox trayer dbus libglib2.0-bin python3 icecast2 vde2 iproute2
)

# The desktop tests (tests/e2e/desktops): each desktop with its tray, window manager and
# notification service, started headless by the test; python3-gi makes the panels' bus calls,
# setpriv and useradd run sway as the unprivileged user it requires.
desktop_packages=(
  gnome-shell gnome-shell-extension-appindicator gjs xwayland
  xfce4-panel xfwm4 xfce4-notifyd xfconf
  plasma-workspace plasma-desktop kwin-x11 kactivitymanagerd kded5
  sway waybar mako-notifier
  python3-gi gir1.2-glib-2.0 dbus-bin util-linux passwd
)

# The commands each set runs, as command:package, for TUNIVOX_NO_INSTALL=1.
run_commands=(
  cmake:cmake ninja:ninja-build pkg-config:pkg-config c++:build-essential python3:python3
  icecast2:icecast2 ffmpeg:ffmpeg espeak-ng:espeak-ng convert:imagemagick curl:curl
)
test_commands=(
  git:git clang-format:clang-format Xvfb:xvfb xdotool:xdotool xprop:x11-utils xwininfo:x11-utils
  xev:x11-utils trayer:trayer dbus-daemon:dbus gdbus:libglib2.0-bin openbox:openbox
  playerctl:playerctl weston:weston clang++:clang
)
bench_commands=(
  gst-play-1.0:gstreamer1.0-plugins-base-apps mpv:mpv ffplay:ffmpeg cvlc:vlc-bin goodvibes:goodvibes
  vde_switch:vde2 wirefilter:vde2 ip:iproute2
)
desktop_commands=(
  gnome-shell:gnome-shell xfce4-panel:xfce4-panel xfwm4:xfwm4 plasmashell:plasma-workspace
  kwin_x11:kwin-x11 kded5:kded5 sway:sway waybar:waybar mako:mako-notifier setpriv:util-linux
  useradd:passwd dbus-monitor:dbus-bin
)

packages=("${run_packages[@]}")
commands=("${run_commands[@]}")
only_list=false
for arg in "$@"; do
  case "$arg" in
  --test)
    packages+=("${test_packages[@]}")
    commands+=("${test_commands[@]}")
    ;;
  --bench)
    packages+=("${test_packages[@]}" "${bench_packages[@]}")
    commands+=("${test_commands[@]}" "${bench_commands[@]}")
    ;;
  --desktops)
    packages+=("${desktop_packages[@]}")
    commands+=("${desktop_commands[@]}")
    ;;
  --missing) only_list=true ;;
  *)
    echo "usage: $0 [--test | --bench] [--desktops] [--missing]" >&2
    exit 2
    ;;
  esac
done

if [ "${TUNIVOX_NO_INSTALL:-0}" = 1 ]; then
  missing=()
  for entry in "${commands[@]}"; do
    command -v "${entry%%:*}" >/dev/null || missing+=("${entry%%:*} (Debian: ${entry#*:})")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "TUNIVOX_NO_INSTALL=1, and these commands are not on PATH:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  exit 0
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "$0 installs Debian packages, and this system has no apt-get." >&2
  echo "Install the equivalents of the packages named in $0 yourself, then run with" >&2
  echo "TUNIVOX_NO_INSTALL=1 (the scripts then check for the commands they need)." >&2
  exit 1
fi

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

# The tests run their own mpd, on loopback with a configuration of their own: the package's
# system service (listening on every address) is not left running where systemd starts it.
if [ -d /run/systemd/system ] && systemctl is-enabled --quiet mpd.socket mpd.service 2>/dev/null; then
  "${as_root[@]}" systemctl disable --now mpd.socket mpd.service
fi
