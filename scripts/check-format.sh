#!/usr/bin/env bash
# Checks that every tracked C++ file is as clang-format writes it (.clang-format); names every
# file that is not and exits 1. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (Debian: clang-format)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
status=0
output=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || status=$?
[ "$status" -eq 0 ] && exit 0
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
if [ ${#unformatted[@]} -eq 0 ]; then
  printf '%s\n' "$output" >&2 # clang-format itself failed
  exit 1
fi
echo "check-format: ${#unformatted[@]} file(s) not formatted as .clang-format asks (clang-format -i FILE):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
