#!/usr/bin/env bash
# make_world end to end on a tiny world: the layout of the output, the same
# bytes from two runs with different thread counts, and the usage refusals.
set -euo pipefail
mw=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$mw" --out "$tmp/a" --full-levels 1 --region-radius 0.02 --threads 1 > "$tmp/log"
grep -q '^make_world: ' "$tmp/log"
"$mw" --out "$tmp/b" --full-levels 1 --region-radius 0.02 --threads 5 > /dev/null

for f in atlas/height/0/0/0_0.hgt atlas/biome/5/1/1_1.bio atlas/rivers.riv composites/town_hall.json \
         composites/fishing_pier.json; do
  [ -s "$tmp/a/$f" ] || { echo "missing $f"; exit 1; }
done
ls "$tmp/a/atlas/height/4/6" | grep -q '\.hgt$' || { echo "no level-6 tiles on face 4"; exit 1; }
[ "$(find "$tmp/a" -type f | wc -l)" = "$(find "$tmp/b" -type f | wc -l)" ]
(cd "$tmp/a" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$tmp/a.sum"
(cd "$tmp/b" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$tmp/b.sum"
cmp "$tmp/a.sum" "$tmp/b.sum"

# Usage errors exit 2 and write nothing.
for args in "" "--out" "--out $tmp/c --full-levels 6" "--out $tmp/c --seed x" "--bogus"; do
  set +e
  # shellcheck disable=SC2086
  "$mw" $args > /dev/null 2>&1
  rc=$?
  set -e
  [ "$rc" = 2 ] || { echo "args '$args' gave $rc"; exit 1; }
done
[ ! -e "$tmp/c" ]
echo "make_world cli: ok"
