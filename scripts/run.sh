#!/usr/bin/env bash
# Installs what is missing, builds what the game needs (the executable and the
# sample world; no tests, no benchmarks) and starts it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF -- kelvo-dawn sample-world
exec "$root/build/release/kelvo-dawn" "$@"
