#!/usr/bin/env bash
# Resident memory over many tunings of the player alone, in a process of its own, between two
# live streams on 127.0.0.1 (tests/player/tuning_memory.cpp): the resident set, the heap in
# use and the free memory the allocator keeps, every K tunings, then after malloc_trim.
#
#   bash scripts/soak-tunings.sh                            # 400 tunings, a line every 50
#   bash scripts/soak-tunings.sh --tunings 1000 --every 100 --arenas 0 --trim-each
#   TUNIVOX_HEAPTRACK=1 bash scripts/soak-tunings.sh --tunings 200   # under heaptrack
#
# Builds the tool (the "soak" preset: RelWithDebInfo, in build-soak/ unless TUNIVOX_SOAK_BUILD
# names another folder). Under heaptrack its recording goes to <build folder>/soak/; `heaptrack_print` on it
# lists what was still allocated at the end and where it came from. Not part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. scripts/common.sh
bash scripts/install-deps.sh --test
build=$(configure_preset --quiet soak ${TUNIVOX_SOAK_BUILD:+-B "$TUNIVOX_SOAK_BUILD"})
cmake --build "$build" --target tuning_memory
tool=$build/tests/player/tuning_memory
mkdir -p "$build/soak"
export QT_QPA_PLATFORM=offscreen
if [[ ${TUNIVOX_HEAPTRACK:-} == 1 ]]; then
    exec heaptrack -o "$build/soak/tuning_memory" "$tool" "$@"
fi
exec "$tool" "$@"
