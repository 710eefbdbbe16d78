#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer, UBSan; the "fuzz" preset) and runs
# each of them in turn.
#   scripts/fuzz.sh [seconds-per-target] [more seed folders...]
# Environment:
#   TUNIVOX_FUZZ_RUNS     stop each target after this many executions (default: time only)
#   TUNIVOX_FUZZ_TARGETS  the targets to run, space-separated (default: all)
#   TUNIVOX_FUZZ_NICE     the nice level of the fuzzers (default 19: the machine stays usable)
#   TUNIVOX_FUZZ_TIMEOUT  libFuzzer's wall-clock timeout in seconds (default 1); on a busy
#                         machine a longer one saves restarts, and every input that took over
#                         1 s of wall-clock time is still replayed and judged by its CPU time
#   ASAN_OPTIONS          AddressSanitizer's settings (default: an 8 MB quarantine, see below)
# Each target keeps its growing corpus in build-fuzz/corpus/<target> between runs, and its
# findings (crash, leak, an input that takes over 1 s or 256 MB) in build-fuzz/findings/<target>.
# Copy a finding into fuzz/findings/<target>/ once fixed: the tests replay it from then on.
# Executions per run are appended to build-fuzz/executions.tsv.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
extra_seeds=("$@")
. scripts/common.sh

bash scripts/install-deps.sh --test
build=$(configure_preset --quiet fuzz)

all_targets=$(sed -n '/^set(TUNIVOX_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | sed 's/set//; s/TUNIVOX_FUZZ_TARGETS//')
targets=(${TUNIVOX_FUZZ_TARGETS:-$all_targets})
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

seeds=()
for folder in tests/*/data fuzz/seeds fuzz/findings "${extra_seeds[@]}"; do
  [ -d "$folder" ] && seeds+=("$folder") # libFuzzer stops at a missing folder
done
runs_limit="${TUNIVOX_FUZZ_RUNS:-0}"

# AddressSanitizer keeps freed memory in a quarantine (256 MB by default) to catch a use after
# free; cycling every input's allocations through it keeps the fuzzers busy in the allocator
# and in page faults of fresh pages (the ASX reader on inputs of up to 2 KB: 3,400 executions a
# second with it, 7,000 with 8 MB). 8 MB still holds many times what one input allocates, so a
# use after free within an input is still caught.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=8}"

# The longest input each target is given. A longer input costs time in every decoding and copy
# and seldom reaches code that a shorter one does not; the readers' bounds that lie beyond these
# (the answer header's 64 KB, the playlist size) are tested directly.
max_len_of() {
  case "$1" in
    lenient_number) echo 256 ;;      # a number, with the blanks and signs around it
    tray_text) echo 1024 ;;          # one field of at most 257 bytes, and the text past it
    icy_deinterleave) echo 4096 ;;   # many short intervals and their blocks, or one long interval
    icy_metadata) echo 4096 ;;       # one block: at most 255 × 16 bytes
    http_response) echo 4096 ;;      # a status line, headers and a few chunks
    stream_tags) echo 2048 ;;        # a few tags; a repeated value reaches past the text bound
    *) echo 2048 ;;                  # playlists: a few entries, tags and attributes
  esac
}

# CPU seconds (user + system) that one input takes, replayed alone.
cpu_seconds() {
  local TIMEFORMAT='%U %S'
  { time "$1" -runs=1 "$2" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
}

failed=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings" "$build/slow-under-load"
  log="$build/$target.log"
  started=$(date +%s)
  total_runs=0
  result=ok
  # libFuzzer's timeout counts wall-clock time: on a busy machine a niced fuzzer can pass
  # 1 s on an input that needs a few milliseconds of CPU. Such an input (a timeout or a
  # slow unit) is replayed alone; when it needs under 1 s of CPU it is set aside and the
  # target goes on.
  while :; do
    left=$((seconds - ($(date +%s) - started)))
    [ "$left" -gt 0 ] || break
    limits=(-max_total_time="$left" -timeout="${TUNIVOX_FUZZ_TIMEOUT:-1}" -report_slow_units=1 -rss_limit_mb=256 -malloc_limit_mb=256 -max_len="$(max_len_of "$target")")
    [ "$runs_limit" -gt 0 ] && limits+=(-runs=$((runs_limit - total_runs)))
    status=0
    nice -n "${TUNIVOX_FUZZ_NICE:-19}" "$program" "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total_runs=$((total_runs + ${runs:-0}))
    real=0
    for artifact in "$findings"/*; do
      [ -e "$artifact" ] || continue
      case "$(basename "$artifact")" in
        timeout-* | slow-unit-*)
          cpu=$(cpu_seconds "$program" "$artifact")
          if awk "BEGIN { exit !($cpu < 1) }"; then
            mv "$artifact" "$build/slow-under-load/"
            continue
          fi ;;
      esac
      real=1
    done
    if [ "$real" -eq 1 ]; then
      result="finding (exit $status)"
      break
    fi
    [ "$status" -eq 0 ] && break
    [ "$runs_limit" -gt 0 ] && [ "$total_runs" -ge "$runs_limit" ] && break
  done
  printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$target" "$total_runs" "$(($(date +%s) - started))" \
    "$result" | tee -a "$build/executions.tsv"
  [ "$result" = ok ] || failed+=("$target")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (see $build/findings/ and $build/<target>.log)" >&2
  exit 1
fi
