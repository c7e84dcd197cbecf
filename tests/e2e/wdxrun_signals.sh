#!/bin/bash
# SIGTERM and SIGHUP (what closing its terminal sends) end wdxrun under wine
# outright, with no console event: its folder guard still removes the job's
# temporary folder, and the job object ends the agent and the program.
#
#   wdxrun_signals.sh WDXRUN_EXE SLEEPER_EXE AGENT_EXE
set -euo pipefail
wdxrun="$1" sleeper="$2" agent="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
temp="$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")"
# shellcheck disable=SC2012 # wine's wdx folders, plain names
folders() { ls -d "$temp"/wdx* 2>/dev/null | sort || true; }
before="$(folders)"

fail=0
for signal in TERM HUP; do
  pids="$work/pids-$signal.txt"
  wine "$wdxrun" --agent "$(winepath -w "$agent")" "$(winepath -w "$sleeper")" 6000 \
    "$(winepath -w "$pids")" </dev/null >"$work/out" 2>&1 &
  wdx=$!
  for _ in $(seq 100); do
    [ -f "$pids" ] && [ "$(grep -c . "$pids")" -ge 1 ] && break
    sleep 0.1
  done
  # The job's folder: the one that came with it (another test in the prefix
  # may make one at the same moment; it goes when that test's job ends).
  mine="$(comm -13 <(echo "$before") <(folders) | grep . || true)"
  if [ -z "$mine" ]; then echo "SIG$signal: no job folder while the job ran"; fail=1; fi
  kill -"$signal" "$wdx"
  wait "$wdx" || true
  for _ in $(seq 150); do
    mine="$(for folder in $mine; do [ -e "$folder" ] && echo "$folder"; done || true)"
    [ -z "$mine" ] && break
    sleep 0.1
  done
  if [ -n "$mine" ]; then echo "SIG$signal: left behind: $mine"; fail=1; fi
  sleep 7  # past the sleeper's time
  if grep -q ended "$pids"; then echo "SIG$signal: the program ran on"; fail=1; fi
done
[ "$fail" = 0 ] && echo "SIGTERM and SIGHUP: the job ended and its folder was removed"
exit "$fail"
