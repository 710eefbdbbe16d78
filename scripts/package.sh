#!/usr/bin/env bash
# Builds the Debian package of the program: installs what building needs, builds a Release
# for the /usr prefix (the "package" preset, folder build-package/), and makes the .deb with
# CPack. Prints the
# package's path on the last line. TUNIVOX_RELAY_DEFAULT / TUNIVOX_SITE_DEFAULT in the
# environment set the addresses the packaged program uses when the variables
# TUNIVOX_RELAY / TUNIVOX_SITE are not set at run time. TUNIVOX_HOMEPAGE_URL /
# TUNIVOX_SCREENSHOTS_URL give the metainfo its published home page and screenshots' folder
# (without them the metainfo names none).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

bash scripts/install-deps.sh
defaults=()
[ -n "${TUNIVOX_RELAY_DEFAULT:-}" ] && defaults+=("-DTUNIVOX_RELAY_DEFAULT=$TUNIVOX_RELAY_DEFAULT")
[ -n "${TUNIVOX_SITE_DEFAULT:-}" ] && defaults+=("-DTUNIVOX_SITE_DEFAULT=$TUNIVOX_SITE_DEFAULT")
[ -n "${TUNIVOX_HOMEPAGE_URL:-}" ] && defaults+=("-DTUNIVOX_HOMEPAGE_URL=$TUNIVOX_HOMEPAGE_URL")
[ -n "${TUNIVOX_SCREENSHOTS_URL:-}" ] && defaults+=("-DTUNIVOX_SCREENSHOTS_URL=$TUNIVOX_SCREENSHOTS_URL")
# Debian's hardening flags (stack protector, fortified functions, read-only relocations);
# CMake takes them from the environment when it first configures the folder.
build=$(CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" configure_preset package "${defaults[@]}")
cmake --build --preset package
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb
