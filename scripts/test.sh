#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every CTest test, then runs each libFuzzer
# target for a short while (FUZZ_SECONDS, default 20; 0 skips fuzzing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/asan"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
(cd "$build" && ctest -j "${BUILD_JOBS:-$(nproc)}" --output-on-failure --timeout 600) || status=$?

if [ "${FUZZ_SECONDS:-20}" != "0" ]; then
  bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}" || status=1
fi
exit $status
