#!/usr/bin/env bash
# Installs what is missing, builds what the game needs (the executable and the
# sample world; no tests, no benchmarks) and starts it with the given arguments
# (`--sp` for a single-player game) inside the sample world.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build/release"
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF -- kelvo-dawn sample-world
# The sample world is the installation: the game's own assets from the sources
# (shaders) join the generated ones, linked so edits show at the next start.
world="$build/world"
for entry in "$root"/assets/*; do
  [ -e "$world/assets/$(basename "$entry")" ] || ln -s "$entry" "$world/assets/$(basename "$entry")"
done
cd "$world"
exec "$build/kelvo-dawn" "$@"
