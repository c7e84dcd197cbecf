#!/bin/bash
# Wine server CPU time spent while a 10-second job runs through wdxrun, against
# the same `cmd /c` run directly by wine: tells whether wdxrun's wait costs the
# server anything. Prints, per run, the server's CPU time (user + system, in
# milliseconds) over the whole run and over its middle 6 seconds, when both
# commands are only waiting, then the totals and their ratio.
#
#   scripts/wdxrun-cpu.sh [ROUNDS]      (default 3; each round takes ~22 s)
#
# WDXRUN=path/to/other/wdxrun.exe measures another build of wdxrun instead.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"

# Built outside; measured inside the project's sandbox, as every wine run is.
if [ -z "${NTAGENT_SANDBOX:-}" ]; then
  source scripts/wine-env.sh
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j2 --target wdxrun sleeper >/dev/null
  exec scripts/sandbox.sh scripts/wdxrun-cpu.sh "$@"
fi
source scripts/wine-env.sh
bin="$(pwd)/build/win32/bin"
wdxrun="${WDXRUN:-$bin/wdxrun.exe}"
source scripts/wine-lib.sh
server_pid=$(ntagent_server_pid "$WINEPREFIX")
if [ -z "$server_pid" ]; then
  # One server for the whole measurement, stopped however it ends.
  ntagent_server_start "$WINEPREFIX" ""
  trap 'ntagent_server_stop "$WINEPREFIX"' EXIT
  server_pid=$(ntagent_server_pid "$WINEPREFIX")
fi
if [ -z "$server_pid" ]; then
  echo "no wine server found for $WINEPREFIX" >&2
  exit 1
fi
tick_ms=$((1000 / $(getconf CLK_TCK)))
server_ms() { awk -v t="$tick_ms" '{ print ($14 + $15) * t }' "/proc/$server_pid/stat"; }

sleeper="$(ntagent_winpath "$bin")\\sleeper.exe"
measure() {  # prints "whole middle" milliseconds for one run of the command
  local start mid_start mid_end end began
  began=$(date +%s%N)
  start=$(server_ms)
  "$@" </dev/null >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  mid_start=$(server_ms)
  sleep 6
  mid_end=$(server_ms)
  wait "$pid"
  end=$(server_ms)
  echo "$((end - start)) $((mid_end - mid_start)) $((($(date +%s%N) - began) / 1000000))"
}

# One run of each first, so neither pays for loading what the other needs.
wine cmd /c "$sleeper" 0 </dev/null >/dev/null 2>&1
wine "$wdxrun" -- cmd /c "$sleeper" 0 </dev/null >/dev/null 2>&1
direct_whole=0 direct_mid=0 wdx_whole=0 wdx_mid=0
for ((i = 1; i <= rounds; i++)); do
  read -r w m t < <(measure wine cmd /c "$sleeper" 10000)
  echo "round $i: cmd /c directly:   whole run ${w} ms, middle 6 s ${m} ms (took ${t} ms)"
  direct_whole=$((direct_whole + w)) direct_mid=$((direct_mid + m))
  read -r w m t < <(measure wine "$wdxrun" -- cmd /c "$sleeper" 10000)
  echo "round $i: through wdxrun:    whole run ${w} ms, middle 6 s ${m} ms (took ${t} ms)"
  wdx_whole=$((wdx_whole + w)) wdx_mid=$((wdx_mid + m))
done
echo "total over $rounds rounds: cmd /c directly ${direct_whole} ms (middle ${direct_mid} ms)," \
  "through wdxrun ${wdx_whole} ms (middle ${wdx_mid} ms)"
awk -v a="$wdx_whole" -v b="$direct_whole" 'BEGIN {
  if (b > 0) printf "whole-run ratio wdxrun / cmd directly: %.2f\n", a / b }'
