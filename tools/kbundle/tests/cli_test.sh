#!/usr/bin/env bash
# kbundle end to end: pack plain and encrypted, list, print an entry back byte
# for byte, and the reader's error texts on the command line.
set -euo pipefail
kb=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
mkdir -p "$root/assets/sub" "$root/other"
printf 'hello bundle\n' > "$root/assets/a.txt"
head -c 70000 /dev/urandom > "$root/assets/sub/noise.bin"
for i in $(seq 1 2000); do echo "line $i of a compressible file"; done > "$root/assets/sub/text.txt"
echo skip > "$root/other/x.txt"

check_entry() {  # bundle key file [key options...]
  local b=$1 k=$2 f=$3; shift 3
  "$kb" cat "$@" "$b" "$k" > "$tmp/out"
  cmp "$tmp/out" "$f"
}

"$kb" pack "$root" "$tmp/plain.bundle" assets
"$kb" ls "$tmp/plain.bundle" > "$tmp/ls"
grep -q ' assets/a.txt$' "$tmp/ls"
grep -q ' z assets/sub/text.txt$' "$tmp/ls"
grep -q ' - assets/sub/noise.bin$' "$tmp/ls"
if grep -q other/x.txt "$tmp/ls"; then echo "other/ was packed"; exit 1; fi
for f in a.txt sub/noise.bin sub/text.txt; do check_entry "$tmp/plain.bundle" "assets/$f" "$root/assets/$f"; done

# Encrypted with the built-in key and with a key file.
"$kb" pack --encrypt "$root" "$tmp/enc.bundle"
check_entry "$tmp/enc.bundle" assets/sub/text.txt "$root/assets/sub/text.txt"
printf '  %s\n' 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f > "$tmp/key"
"$kb" pack --key-file "$tmp/key" "$root" "$tmp/own.bundle" assets
check_entry "$tmp/own.bundle" assets/sub/noise.bin "$root/assets/sub/noise.bin" --key-file "$tmp/key"
if "$kb" ls "$tmp/own.bundle" 2>"$tmp/err"; then echo "wrong key accepted"; exit 1; fi
grep -q 'indice illeggibile (chiave sbagliata?)' "$tmp/err"

# A missing key and a damaged bundle report the reader's texts.
if "$kb" cat "$tmp/plain.bundle" assets/none 2>"$tmp/err"; then echo "missing key read"; exit 1; fi
grep -qxF "kbundle: $tmp/plain.bundle non contiene la voce assets/none" "$tmp/err"
head -c 40 "$tmp/plain.bundle" > "$tmp/short.bundle"
if "$kb" ls "$tmp/short.bundle" 2>"$tmp/err"; then echo "short bundle opened"; exit 1; fi
grep -qx 'kbundle: bundle troncato' "$tmp/err"
echo "kbundle cli: ok"
