#!/bin/bash
# Checks an unpacked release folder's SHA256SUMS: it matches every file it
# lists, and it lists every other file in the folder. On success prints the
# listed names, one a line; otherwise says what is wrong and exits 1.
#
#   scripts/check-sums.sh FOLDER
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: scripts/check-sums.sh FOLDER" >&2
  exit 2
fi
cd "$1"
sha256sum --check --quiet SHA256SUMS >&2
listed=$(sed 's/^[0-9a-f]*  //' SHA256SUMS | sort)
present=$(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
if [ "$listed" != "$present" ]; then
  echo "SHA256SUMS lists:"$'\n'"$listed"$'\n'"the zip holds:"$'\n'"$present" >&2
  exit 1
fi
echo "$listed"
