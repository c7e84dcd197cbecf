#!/bin/bash
# Runs JOBS jobs through the agent under wine, PARALLEL at a time, each with
# its own record and flag file in one shared folder, through the host library
# (tests/e2e/soak_host.cpp): plain, shell, working-directory, not-found and
# bad-signature jobs with an exit code chosen per job. Every record and exit
# code is checked against what its job must give, and nothing may be left
# over: no file in the folder, no agent, probe or interpreter process.
#
#   scripts/soak.sh [--kill] [--prefix 32|64] [JOBS] [PARALLEL]   (200 and 4 by default)
#
# --kill: a killer ends about a quarter of the jobs (the agent, or its whole
# job object) at moments spread over the job, and each killed job's record
# and flag file must be in a state a killed job may leave; a table shows the
# moment of each kill against the state found (tests/e2e/soak_host.cpp).
# NTAGENT_SOAK_SEED chooses the killed jobs and their moments (a fresh seed
# when unset; the run prints it). --prefix 64 runs in the 64-bit prefix
# (the 32-bit agent under WoW64); the 32-bit prefix is the default.
#
# Prints jobs per second and "N jobs, W wrong"; fails on anything wrong or
# left over.
set -euo pipefail
cd "$(dirname "$0")/.."

kill=()
width=32
while [ $# -gt 0 ]; do
  case "$1" in
    --kill) kill=(--kill "${NTAGENT_SOAK_SEED:-$(((RANDOM << 15 | RANDOM) + 1))}") ;;
    --prefix) width="${2:-}"; shift ;;
    *) break ;;
  esac
  shift
done
jobs="${1:-200}"
parallel="${2:-4}"
if ! [[ "$jobs" =~ ^[0-9]+$ && "$parallel" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ] ||
  [ "$parallel" -lt 1 ] || [ "$parallel" -gt 64 ] || ! [[ "$width" =~ ^(32|64)$ ]]; then
  echo "usage: $0 [--kill] [--prefix 32|64] [JOBS] [PARALLEL (1-64)]" >&2
  exit 2
fi

source scripts/wine-env.sh
if [ "$width" = 64 ]; then
  # shellcheck disable=SC2153 # set by scripts/wine-env.sh
  ntagent_make_prefix "$WINEPREFIX64" win64
  export WINEPREFIX="$WINEPREFIX64"
fi
if [ ! -f build/win32/CMakeCache.txt ]; then cmake --preset win32 >/dev/null; fi
cmake --build --preset win32 -j2 --target soak_host >/dev/null

bin="$PWD/build/win32/bin"
folder="$PWD/build/soak/run-$$"
rm -rf "$folder"
mkdir -p "$folder"
source scripts/wine-lib.sh

status=0
scripts/sandbox.sh wine "$bin/soak_host.exe" "${kill[@]}" "$jobs" "$parallel" "$(ntagent_winpath "$bin/ntagent.exe")" \
  "$(ntagent_winpath "$bin/probe.exe")" "$(ntagent_winpath "$folder")" | tr -d '\r' || status=$?

# The host looked from inside; look again from outside once wine is done.
left=$(find "$folder" -mindepth 1 ! -path "$folder/wd" | wc -l)
if [ "$left" -ne 0 ]; then
  echo "soak: $left files left in $folder" >&2
  status=1
else
  rm -rf "$folder"
fi
exit "$status"
