#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] [-- targets...]: configures and builds
# with Ninja. The parallel job count follows the processors and the memory
# available (under the sanitizers nine files in ten take under 1.2 GB to
# compile and the heaviest about 1.8 GB, so 1.5 GB each leaves room for a few
# heavy ones at once); compiles go through
# ccache when it is installed and no other compiler launcher is given or was
# configured (CCACHE_DISABLE=1 turns it off for one run). BUILD_JOBS sets the job count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/jobs.sh"
dir=$1; shift
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done

# A launcher given now or configured before is kept.
given=$(printf '%s\n' "${options[@]}" | grep '^-DCMAKE_CXX_COMPILER_LAUNCHER=' || true)
configured=$(grep -s '^CMAKE_CXX_COMPILER_LAUNCHER:' "$dir/CMakeCache.txt" | cut -d= -f2- || true)
launcher=()
if [ -z "$given" ] && { [ -z "$configured" ] || [ "$configured" = ccache ]; } && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Precompiled headers are cacheable only with these.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  if [ -n "${CCACHE_DISABLE:-}" ]; then
    echo "build: ccache installed but disabled (CCACHE_DISABLE)" >&2
  else
    echo "build: compiling through ccache" >&2
  fi
fi
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "${options[@]}" >/dev/null
jobs=$(kelvo_jobs "build: compile jobs" 1536 BUILD_JOBS)
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
