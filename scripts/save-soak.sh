#!/usr/bin/env bash
# save-soak.sh [rounds] [build-dir]: the save's soak, longer than CI runs it.
# Rounds of kill -9 at a random moment of a server that starts from the save
# folder as the last kill left it and then saves one generation after
# another; half as many rounds of an injected file-system fault in a save (a
# random call of a random kind failing with ENOSPC, EIO, EACCES or EPERM, a
# rename failing after it happened, a file that can never be replaced, a
# folder that cannot be searched), and half as many of one in a start that
# completes a journal cut short or meets leftovers; all against one save
# folder whose world changes each generation (settlements founded, given up
# and demolished, houses restocked, players joining). After each round the
# start must load one whole generation, its roster with it, or refuse with
# an ERROR naming the file. Prints the rounds, whole loads, refusals and
# mismatches of each kind. Builds the crash tests of the tree first (default
# build/asan). KELVO_SAVE_SOAK_SEED picks the random rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-500}
build=${2:-$root/build/asan}
bash "$root/scripts/build.sh" "$build" -- kelvo-server-crash-tests >&2
binary=$(find "$build" -type f -name kelvo-server-crash-tests -perm -u+x | head -n 1)
[ -n "$binary" ] || { echo "save-soak: kelvo-server-crash-tests not found in $build" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
KELVO_SAVE_SOAK_ROUNDS=$rounds \
  "$binary" --gtest_filter='SaveSoak.*' 2>/dev/null | grep -E '^(kill|fault|start fault) rounds:|^\[  (PASSED|FAILED)|Failure|mismatch' || true
