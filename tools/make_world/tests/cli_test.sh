#!/usr/bin/env bash
# make_world end to end on a tiny world: the layout of the output, the same
# bytes from two runs with different thread counts, the refused arguments and
# a failed write.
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
[ ! -e "$tmp/a/atlas/height/4/5" ] || { echo "level 5 in the region without --region-from-level"; exit 1; }
# The region can hold the levels between the full ones and 6.
"$mw" --out "$tmp/r" --full-levels 1 --region-radius 0.02 --region-from-level 4 --no-composites --threads 2 > /dev/null
for level in 4 5 6; do
  ls "$tmp/r/atlas/biome/4/$level" | grep -q '\.bio$' || { echo "no level-$level region tiles"; exit 1; }
done
[ ! -e "$tmp/r/atlas/height/4/3" ] || { echo "level 3 is neither full nor in the region"; exit 1; }
[ "$(find "$tmp/a" -type f | wc -l)" = "$(find "$tmp/b" -type f | wc -l)" ]
(cd "$tmp/a" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$tmp/a.sum"
(cd "$tmp/b" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$tmp/b.sum"
cmp "$tmp/a.sum" "$tmp/b.sum"

# Refused arguments exit 2, write nothing and name the argument.
refused() {  # expected-text args...
  local want=$1; shift
  set +e
  "$mw" "$@" > /dev/null 2> "$tmp/err"
  local rc=$?
  set -e
  [ "$rc" = 2 ] || { echo "args '$*' gave $rc"; exit 1; }
  grep -qF -- "make_world: $want" "$tmp/err" || { echo "args '$*' said:"; cat "$tmp/err"; exit 1; }
  grep -q '^usage: make_world' "$tmp/err"
}
refused "--out is required"
refused "--out needs a value" --out
refused "--full-levels '6' is not a level from 0 to 5" --out "$tmp/c" --full-levels 6
refused "--seed 'x' is not a whole number" --out "$tmp/c" --seed x
refused "--seed '-1' is not a whole number" --out "$tmp/c" --seed -1
refused "--region-radius '-0.1' is not an angle of 0 radians or more" --out "$tmp/c" --region-radius -0.1
refused "--region-radius 'nan' is not an angle" --out "$tmp/c" --region-radius nan
refused "--region-from-level '7' is not a level from 0 to 6" --out "$tmp/c" --region-from-level 7
refused "--threads '2x' is not a count" --out "$tmp/c" --threads 2x
refused "unknown argument '--bogus'" --out "$tmp/c" --bogus
[ ! -e "$tmp/c" ]

# A failed write names the file and says why.
touch "$tmp/file"
set +e
"$mw" --out "$tmp/file/w" --full-levels 0 --region-radius 0 --no-rivers > /dev/null 2> "$tmp/err"
rc=$?
set -e
[ "$rc" = 1 ] || { echo "write under a file gave $rc"; exit 1; }
grep -q "^make_world: cannot create $tmp/file/w/atlas/.*: Not a directory$" "$tmp/err" || { cat "$tmp/err"; exit 1; }
echo "make_world cli: ok"
