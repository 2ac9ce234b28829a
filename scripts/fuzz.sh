#!/usr/bin/env bash
# fuzz.sh [seconds]: builds every libFuzzer target with clang and runs each for
# the given time, all at once; fails on any crash or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-20}
build="$root/build/fuzz"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19

mapfile -t targets < "$build/fuzzers.txt"
pids=()
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  work="$build/runs/$t"
  rm -rf "$work"; mkdir -p "$work/corpus"
  seeds="$root/fuzz/seeds/$t"
  corpora=("$work/corpus")
  [ -d "$seeds" ] && corpora+=("$seeds")
  (cd "$work" && "$build/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 "${corpora[@]}" >"$work/log" 2>&1) &
  pids+=("$!:$t")
done
failed=0
for p in "${pids[@]}"; do
  pid=${p%%:*}; t=${p#*:}
  if wait "$pid"; then
    echo "fuzz $t: ok ($(grep -Eo 'Done [0-9]+ runs' "$build/runs/$t/log" | tail -1))"
  else
    echo "fuzz $t: FAILED"; tail -40 "$build/runs/$t/log"; failed=1
  fi
done
exit $failed
