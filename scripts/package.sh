#!/usr/bin/env bash
# Builds the Debian package of the program: installs what building needs, builds a Release
# in build-package/ for the /usr prefix, and makes the .deb with CPack. Prints the
# package's path on the last line. TUNIVOX_RELAY_DEFAULT / TUNIVOX_SITE_DEFAULT in the
# environment set the addresses the packaged program uses when the variables
# TUNIVOX_RELAY / TUNIVOX_SITE are not set at run time. TUNIVOX_HOMEPAGE_URL /
# TUNIVOX_SCREENSHOTS_URL give the metainfo its published home page and screenshots' folder
# (without them the metainfo names none).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build-package
defaults=()
[ -n "${TUNIVOX_RELAY_DEFAULT:-}" ] && defaults+=("-DTUNIVOX_RELAY_DEFAULT=$TUNIVOX_RELAY_DEFAULT")
[ -n "${TUNIVOX_SITE_DEFAULT:-}" ] && defaults+=("-DTUNIVOX_SITE_DEFAULT=$TUNIVOX_SITE_DEFAULT")
[ -n "${TUNIVOX_HOMEPAGE_URL:-}" ] && defaults+=("-DTUNIVOX_HOMEPAGE_URL=$TUNIVOX_HOMEPAGE_URL")
[ -n "${TUNIVOX_SCREENSHOTS_URL:-}" ] && defaults+=("-DTUNIVOX_SCREENSHOTS_URL=$TUNIVOX_SCREENSHOTS_URL")
# Debian's hardening flags (stack protector, fortified functions, read-only relocations).
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNIVOX_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "${defaults[@]}"
cmake --build "$build" --target TiveloTunivox
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/*.deb
