#!/usr/bin/env bash
# Builds the program and every test with AddressSanitizer, LeakSanitizer and UBSan (the
# "sanitize" preset, folder build-sanitize) and runs the whole suite, end-to-end tests
# included. Fails when a test fails or when any process of the run (the program started
# by an end-to-end test too) wrote a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

bash scripts/install-deps.sh --test

scratch="$(mktemp -d)"
# Shows every report, also when the build stops (test discovery runs the test programs).
finish() {
  local status=$?
  if compgen -G "$scratch/reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    for report in "$scratch"/reports/*; do
      echo "==== $(basename "$report")" >&2
      cat "$report" >&2
    done
    [ "$status" -ne 0 ] || status=1
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT
mkdir -p "$scratch/reports"

# Every report goes to a file of its own (<prefix>.<pid>), whoever the process's parent is.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_init_order=1:log_path=$scratch/reports/asan"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$scratch/reports/ubsan"
# Tests that measure answer times and memory judge only what the program does, not its figures.
export TUNIVOX_SANITIZED=1

configure_preset --quiet sanitize >/dev/null
cmake --build --preset sanitize -j"$(nproc)"

use_private_test_home "$scratch"
# The desktop tests run in the normal half only: whole desktops around a sanitized program
# would add much time for what they check, the program's place in each desktop.
ctest --preset sanitize -j2 -LE '^desktops$'
