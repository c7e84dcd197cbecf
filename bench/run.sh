#!/bin/sh
# The job benchmark in one command, from the repository root:
#   bench/run.sh [jobbench options]        e.g. bench/run.sh --rounds 100 --raw
# Builds the win32 preset's benchmark targets, times jobs under wine
# (jobbench --help lists the scenarios and options), B/E of the UTF-8 agent
# in the 32-bit prefix and of all four agents in the 64-bit prefix, the host
# kit's RunJob beside a bare start of the agent at 1 job and 8 at once
# (kitbench; KIT_ROUNDS rounds, default 10), prints the size of the stripped
# agents, and, against the simulated NT, the instructions and heap one job
# takes (callgrind).
#
#   bench/run.sh --parallel [N,N...] [jobbench options]
# instead runs N jobs at a time through the agent and through the floor,
# interleaved (jobbench --parallel), for each N (default 1,2,4,8): the 32-bit
# agent in both prefixes and the 64-bit one in the 64-bit prefix. Each prints
# "parallel N: agent/floor throughput R" and where the CPU time went.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
status=0

parallel=""
if [ "${1:-}" = --parallel ]; then
  shift
  parallel=1,2,4,8
  case "${1:-}" in
    [0-9]*) parallel=$1; shift ;;
  esac
fi

# Built outside; everything after runs inside the project's sandbox
# (scripts/sandbox.sh), as every wine run does.
if [ -z "${NTAGENT_SANDBOX:-}" ]; then
  echo "== build (win32 preset)"
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target jobbench kitbench
  . scripts/wine-env.sh
  ntagent_make_prefix "$WINEPREFIX64" win64
  exec scripts/sandbox.sh bench/run.sh ${parallel:+--parallel "$parallel"} "$@"
fi
echo "== inside the sandbox"

bin=build/win32/bin
export WINEDEBUG="${WINEDEBUG:--all}"
. scripts/wine-env.sh

. scripts/wine-lib.sh

# Process starts under wine are bimodal when the server and its clients wake
# each other across CPUs; on one CPU they are several times steadier (and
# here, shared, several times faster), so the benchmark runs pinned to the
# last CPU. BENCH_CPU=<n> picks another one, BENCH_CPU=none runs unpinned.
cpu="${BENCH_CPU:-$(($(nproc) - 1))}"
pin=""
if [ "$cpu" != none ] && command -v taskset >/dev/null 2>&1; then
  pin="taskset -c $cpu"
fi

if [ -n "$parallel" ]; then
  echo "== ${pin:-unpinned}"
  for run in "32 $WINEPREFIX ntagent.exe floor_agent.exe" \
    "64 $WINEPREFIX64 ntagent.exe floor_agent.exe" \
    "64 $WINEPREFIX64 ntagent64.exe floor_agent64.exe"; do
    # shellcheck disable=SC2086 # the run's words: width, prefix, agent, floor
    set -- $run "$@"
    width=$1 prefix=$2 agent=$3 floor=$4
    shift 4
    echo
    echo "== $agent against $floor, $width-bit prefix ($(uptime | sed 's/.*load/load/'))"
    # shellcheck disable=SC2086 # $pin is a command and its words, or nothing
    ntagent_server_start "$prefix" 60 $pin
    server=$(ntagent_server_pid "$prefix")
    for n in $(echo "$parallel" | tr , ' '); do
      WINEPREFIX=$prefix $pin wine "$bin/jobbench.exe" --parallel "$n" --agent "$bin/$agent" \
        --floor "$bin/$floor" ${server:+--server-stat "Z:\\proc\\$server\\stat"} "$@" ||
        status=1
    done
  done
  echo
  echo "== load after: $(uptime | sed 's/.*load/load/')"
  exit $status
fi
# One warm server for the many short-lived wine processes (when one already
# runs it is used as it is; this one ends a minute after its last client).
# shellcheck disable=SC2086 # $pin is a command and its words, or nothing
ntagent_server_start "$WINEPREFIX" 60 $pin

echo
echo "== jobs under wine: ${pin:+$pin }wine $bin/jobbench.exe $*"
$pin wine "$bin/jobbench.exe" "$@"
echo
echo "== B/E of the UTF-8 agent: ${pin:+$pin }wine $bin/jobbench.exe --only BE --agent ntagent-utf8.exe"
$pin wine "$bin/jobbench.exe" --only BE --agent "$bin/ntagent-utf8.exe" |
  grep -E '^(B|E) |^  B/E ' || status=1
echo
echo "== B/E of the agents in the 64-bit prefix: ${pin:+$pin }wine $bin/jobbench.exe --only BE"
# shellcheck disable=SC2086 # $pin is a command and its words, or nothing
ntagent_server_start "$WINEPREFIX64" 60 $pin
for pair in "ntagent.exe floor_agent.exe" "ntagent64.exe floor_agent64.exe" \
  "ntagent-utf8.exe floor_agent.exe" "ntagent64-utf8.exe floor_agent64.exe"; do
  # shellcheck disable=SC2086 # the pair's two words
  set -- $pair
  echo "-- $1 against $2"
  WINEPREFIX=$WINEPREFIX64 $pin wine "$bin/jobbench.exe" --only BE --agent "$bin/$1" \
    --floor "$bin/$2" | grep -E '^(B|E) |^  B/E ' || status=1
done

echo
echo "== the host kit's RunJob beside a bare start of the agent: ${pin:+$pin }wine $bin/kitbench.exe"
for n in 1 8; do
  $pin wine "$bin/kitbench.exe" --jobs "$n" --rounds "${KIT_ROUNDS:-10}" || status=1
done

echo
echo "== a job's platform operations, one at a time: ${pin:+$pin }wine $bin/jobbench.exe --ops"
$pin wine "$bin/jobbench.exe" --ops

echo
echo "== size"
stripped=$(mktemp)
for exe in ntagent ntagent-utf8 floor_agent floor_crt; do
  i686-w64-mingw32-strip -o "$stripped" "$bin/$exe.exe"
  echo "  stripped $exe.exe: $(wc -c <"$stripped") bytes"
done
for exe in ntagent64 ntagent64-utf8 floor_agent64; do
  x86_64-w64-mingw32-strip -o "$stripped" "$bin/$exe.exe"
  echo "  stripped $exe.exe: $(wc -c <"$stripped") bytes"
done
rm -f "$stripped"
for dll in $(i686-w64-mingw32-objdump -p "$bin/ntagent.exe" | sed -n 's/^\s*DLL Name: //p'); do
  echo "  imports $dll"
done

echo
echo "== one simulated job (native, tests/sim)"
if [ ! -f tests/sim/sim.h ]; then
  echo "  the simulated NT (tests/sim) is missing"
  exit 1
fi
# (A folder configured from bench/native alone, before the preset, is
# configured afresh.)
if [ -f build/bench-native/CMakeCache.txt ] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" build/bench-native/CMakeCache.txt; then
  rm -rf build/bench-native
fi
cmake --preset bench-native >/dev/null
cmake --build --preset bench-native
for mode in "" --shell; do
  build/bench-native/sim_job $mode || status=1
  if command -v valgrind >/dev/null 2>&1; then
    out=$(mktemp)
    # Symbols bound at load, so the dynamic linker's work stays out of the job.
    LD_BIND_NOW=1 valgrind --tool=callgrind --callgrind-out-file="$out" \
      --toggle-collect='*RunOneJob*' build/bench-native/sim_job $mode >/dev/null 2>&1 || status=1
    awk -v SRC="$root/src/" -f bench/callgrind_split.awk "$out"
    rm -f "$out"
  else
    echo "  valgrind is not installed: no instruction count"
    status=1
  fi
done
exit $status
