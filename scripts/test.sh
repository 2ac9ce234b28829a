#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every CTest test (the layer check among
# them), then runs each libFuzzer target for a short while (FUZZ_SECONDS,
# default 20; 0 skips fuzzing). Job counts follow the processors and the
# memory available; BUILD_JOBS, TEST_JOBS and FUZZ_JOBS override them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/jobs.sh"
bash "$root/scripts/install-deps.sh"

build="$root/build/asan"
# Line tables are all a sanitizer report needs; full debug information makes
# the build tree many gigabytes larger.
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests never reach the machine's sound server; the ones that listen to a
# device choose SDL's disk driver themselves.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# A sanitized test process peaks below 1 GB (the largest hold a whole-planet
# tree bitmap or a software GL context).
jobs=$(kelvo_jobs "test: tests" 1024 TEST_JOBS)
status=0
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600) || status=$?

if [ "${FUZZ_SECONDS:-20}" != "0" ]; then
  bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" || status=1
fi
exit $status
