#!/bin/bash
# Builds the agent and wdxrun, then runs a few sample jobs through them under
# wine, inside the project's sandbox (scripts/sandbox.sh), and shows each
# outcome.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/wine-env.sh

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j2 --target wdxrun

wdxrun=build/win32/bin/wdxrun.exe
status=0
# run EXPECTED ARGS...: one job, its outcome shown; a different exit code
# than expected fails the sample.
run() {
  local expected=$1
  shift
  echo "\$ wdxrun $*"
  local rc=0
  scripts/sandbox.sh wine "$wdxrun" "$@" </dev/null || rc=$?
  echo "(wdxrun exit code $rc)"
  echo
  if [ "$rc" -ne "$expected" ]; then
    echo "sample: expected exit code $expected" >&2
    status=1
  fi
}
run 0 -- cmd /c echo hello from a job
run 3 --shell -- exit /b 3
run 127 -- no-such-program
exit "$status"
