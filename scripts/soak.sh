#!/bin/bash
# Runs JOBS jobs through the agent under wine, PARALLEL at a time, each with
# its own record and flag file in one shared folder, through the host library
# (tests/e2e/soak_host.cpp): plain, shell, working-directory, not-found and
# bad-signature jobs with an exit code chosen per job. Every record and exit
# code is checked against what its job must give, and nothing may be left
# over: no file in the folder, no agent, probe or interpreter process.
#
#   scripts/soak.sh [JOBS] [PARALLEL]     (200 and 4 by default)
#
# Prints jobs per second and "N jobs, W wrong"; fails on anything wrong or
# left over.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${1:-200}"
parallel="${2:-4}"
if ! [[ "$jobs" =~ ^[0-9]+$ && "$parallel" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ] ||
  [ "$parallel" -lt 1 ] || [ "$parallel" -gt 64 ]; then
  echo "usage: $0 [JOBS] [PARALLEL (1-64)]" >&2
  exit 2
fi

source scripts/wine-env.sh
if [ ! -f build/win32/CMakeCache.txt ]; then cmake --preset win32 >/dev/null; fi
cmake --build --preset win32 -j2 --target soak_host >/dev/null

bin="$PWD/build/win32/bin"
folder="$PWD/build/soak/run-$$"
rm -rf "$folder"
mkdir -p "$folder"
# Wine maps Z: to /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

status=0
scripts/sandbox.sh wine "$bin/soak_host.exe" "$jobs" "$parallel" "$(winpath "$bin/ntagent.exe")" \
  "$(winpath "$bin/probe.exe")" "$(winpath "$folder")" | tr -d '\r' || status=$?

# The host looked from inside; look again from outside once wine is done.
left=$(find "$folder" -mindepth 1 ! -path "$folder/wd" | wc -l)
if [ "$left" -ne 0 ]; then
  echo "soak: $left files left in $folder" >&2
  status=1
else
  rm -rf "$folder"
fi
exit "$status"
