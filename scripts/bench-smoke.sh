#!/usr/bin/env bash
# bench-smoke.sh <benchmark binary> [more benchmark options]: runs every case
# of the binary once for a moment (KELVO_BENCH_SMOKE: the cases' own times,
# iterations and workloads cut to a moment's worth; kelvo/testing/bench.hpp)
# to show that each still runs. Fails when the binary fails or a case
# reports an error (a limit of the code under test that stops its warm-up,
# say); the figures mean nothing. CTest runs it for every benchmark binary
# (the tests bench-smoke-<binary>, label bench).
set -uo pipefail
bin=$1; shift
# The cases that open a GL context leave the driver's allocations to the
# process's end, from libraries unloaded by then (no suppression can name
# them): leaks are the tests' to find, not this run's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
KELVO_BENCH_SMOKE=1 "$bin" --benchmark_min_time=0.001 "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "bench-smoke: $(basename "$bin") ended with status $status" >&2
  exit 1
fi
if grep -q "ERROR OCCURRED" "$out"; then
  echo "bench-smoke: cases of $(basename "$bin") reported an error:" >&2
  grep "ERROR OCCURRED" "$out" >&2
  exit 1
fi
if ! grep -q "^Benchmark  *Time  *CPU  *Iterations" "$out"; then
  echo "bench-smoke: $(basename "$bin") ran no case" >&2
  exit 1
fi
