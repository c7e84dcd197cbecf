#!/bin/bash
# Checks that the release is reproducible: the same sources, copied to another
# path and built in another directory, must give byte-identical agents (both
# widths, both flavours), wdxrun.exe, package zip and conformance pack.
#
#   scripts/repro.sh [REFERENCE_BUILD_DIR]
#
# REFERENCE_BUILD_DIR is a build directory of the win32 or release preset (CI
# passes build/win32, already built); its package is made if it is missing.
# Without it the reference is the release preset's build/release. The other
# build copies the sources to build/repro/src and makes the release preset
# there: the programs and the packages, no tests. Last it checks that each zip's SHA256SUMS
# lists every other file in the zip and matches it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/repro

if [ $# -ge 1 ]; then
  first=$(cd "$1" && pwd)
else
  first=$root/build/release
  cmake --preset release >/dev/null
fi
cmake --build "$first" -j2 --target package >/dev/null

# The package's entry time comes from the commit at configure time; the copy
# has no history, so it is handed the reference's time.
epoch=$(sed -n 's/^set(CPACK_NTAGENT_SOURCE_DATE_EPOCH "\([0-9]*\)")$/\1/p' "$first/CPackConfig.cmake")
if [ -z "$epoch" ]; then
  echo "repro: no package time in $first/CPackConfig.cmake" >&2
  exit 1
fi

rm -rf "$work/src"
mkdir -p "$work/src"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -
second=$work/src/build/release
(cd "$work/src" && SOURCE_DATE_EPOCH=$epoch cmake --preset release >/dev/null)
cmake --build "$second" -j2 --target package >/dev/null

status=0
for file in bin/ntagent.exe bin/ntagent64.exe bin/ntagent-utf8.exe bin/ntagent64-utf8.exe \
  bin/wdxrun.exe package/ntagent-*-win32.zip package/ntagent-*-conformance.zip; do
  # shellcheck disable=SC2086 # the zip's name is a pattern
  a=$(cd "$first" && ls $file)
  if cmp -s "$first/$a" "$second/$a"; then
    echo "same   $(sha256sum "$first/$a" | cut -d' ' -f1)  $a"
  else
    echo "DIFFER $a ($first and $second), first differing bytes (offset, octal):" >&2
    cmp -l "$first/$a" "$second/$a" | head -5 >&2 || true
    status=1
  fi
done
[ $status -eq 0 ] || exit 1

# SHA256SUMS in each zip covers every other file in it, and matches them.
for kind in win32 conformance; do
  unpacked=$work/unpacked-$kind
  rm -rf "$unpacked"
  zip=$(ls "$first"/package/ntagent-*-$kind.zip)
  python3 -m zipfile -e "$zip" "$unpacked"
  listed=$(scripts/check-sums.sh "$(echo "$unpacked"/ntagent-*-"$kind")")
  if [ "$kind" = win32 ]; then
    echo "SHA256SUMS covers the zip: $(paste -sd' ' - <<<"$listed")"
  else
    echo "SHA256SUMS covers the conformance pack: $(wc -l <<<"$listed") files"
  fi
done
