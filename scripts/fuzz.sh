#!/usr/bin/env bash
# fuzz.sh [seconds]: builds every libFuzzer target with clang 19 and runs each
# for the given time (default 20), as many at once as the processors and the
# memory allow (each may take FUZZ_RSS_MB, default 2048, before it counts as a
# failure; FUZZ_JOBS overrides the count); fails on any crash or sanitizer
# report. Each target's corpus is kept between runs outside the clone, in
# $KELVO_FUZZ_CORPUS/<target> (default: the user cache directory,
# ${XDG_CACHE_HOME:-~/.cache}/kelvo/fuzz-corpus; merged down when it holds more
# than FUZZ_CORPUS_MAX_FILES inputs, default 3000), with the committed seeds of
# fuzz/seeds/<target> read alongside. A target's source may have a
# <stem>.options beside it (fuzz/<lib>/<stem>.options for fuzz_<stem>) whose
# [libfuzzer] section gives flags of its own ("max_len = 16384" becomes
# -max_len=16384).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/jobs.sh"
secs=${1:-20}
rss_mb=${FUZZ_RSS_MB:-2048}
build="$root/build/fuzz"
# Line tables are all a fuzzer's report needs; full debug information would
# make this second build of the libraries about a fifth slower.
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"

# clang 19's sanitizer runtime symbolizes reports only with its own symbolizer.
llvm_bin=/usr/lib/llvm-19/bin
if [ -x "$llvm_bin/llvm-symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$llvm_bin/llvm-symbolizer"
  export PATH="$llvm_bin:$PATH"
else
  echo "fuzz: $llvm_bin/llvm-symbolizer missing (package llvm-19): reports will show bare addresses" >&2
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:symbolize=1}

corpus_root=${KELVO_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvo/fuzz-corpus}
mkdir -p "$corpus_root"
echo "fuzz: corpora in $corpus_root" >&2

mapfile -t targets < <(grep -v '^$' "$build/fuzzers.txt")
jobs=$(kelvo_jobs "fuzz: targets" "$rss_mb" FUZZ_JOBS)
echo "fuzz: ${#targets[@]} targets, ${secs} s each" >&2

# The flags of a target's .options file, one per line.
target_flags() {  # target
  local f
  f=$(find "$root/fuzz" -name "${1#fuzz_}.options" -print -quit)
  [ -n "$f" ] || return 0
  awk '/^[[:space:]]*\[/ { on = ($0 ~ /^[[:space:]]*\[libfuzzer\][[:space:]]*$/); next }
       on && /=/ && !/^[[:space:]]*#/ {
         split($0, kv, "="); k = kv[1]; v = substr($0, index($0, "=") + 1)
         gsub(/^[[:space:]]+|[[:space:]]+$/, "", k); gsub(/^[[:space:]]+|[[:space:]]+$/, "", v)
         print "-" k "=" v
       }' "$f"
}

run_one() {  # target
  local t=$1 work="$build/runs/$1" corpus="$corpus_root/$1" flags
  rm -rf "$work"; mkdir -p "$work" "$corpus"
  mapfile -t flags < <(target_flags "$t")
  # A corpus only grows between runs: past a few thousand inputs it is
  # merged down to the ones that still add coverage.
  if [ "$(find "$corpus" -type f | wc -l)" -gt "${FUZZ_CORPUS_MAX_FILES:-3000}" ]; then
    rm -rf "$corpus.merged"; mkdir "$corpus.merged"
    if "$build/fuzz/$t" -merge=1 -rss_limit_mb="$rss_mb" "${flags[@]}" "$corpus.merged" "$corpus" >"$work/merge.log" 2>&1; then
      rm -rf "$corpus" && mv "$corpus.merged" "$corpus"
    else
      rm -rf "$corpus.merged"
    fi
  fi
  local corpora=("$corpus")
  [ -d "$root/fuzz/seeds/$t" ] && corpora+=("$root/fuzz/seeds/$t")
  (cd "$work" && "$build/fuzz/$t" -max_total_time="$secs" -rss_limit_mb="$rss_mb" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$work/" "${flags[@]}" "${corpora[@]}" >"$work/log" 2>&1)
}

report() {  # target status
  local t=$1 rc=$2 log="$build/runs/$1/log"
  if [ "$rc" = 0 ]; then
    local runs speed
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)
    speed=$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)
    echo "fuzz $t: ok (${runs:-?} runs, ${speed:-?}/s)"
  else
    echo "fuzz $t: FAILED"; tail -60 "$log"
  fi
}

# A pool of at most $jobs fuzzers: their memory together stays within what
# the machine has.
declare -A running=()
failed=0
next=0
while [ $next -lt ${#targets[@]} ] || [ ${#running[@]} -gt 0 ]; do
  while [ $next -lt ${#targets[@]} ] && [ ${#running[@]} -lt "$jobs" ]; do
    t=${targets[$next]}; next=$((next + 1))
    run_one "$t" &
    running[$!]=$t
  done
  set +e
  wait -n -p done_pid "${!running[@]}"
  rc=$?
  set -e
  t=${running[$done_pid]}
  unset "running[$done_pid]"
  report "$t" "$rc" || true
  [ "$rc" = 0 ] || failed=1
done
exit $failed
