#!/bin/bash
# Ctrl-C pressed on the terminal wdxrun runs in ends the whole job: wdxrun
# exits as a program ended by Ctrl-C does (0xC000013A, which wine gives the
# shell as its low byte, 58), prints the interrupted line, removes its
# temporary folder, and none of the job's processes runs its time out.
# Wine cannot send console control events from a program, so a terminal
# (util-linux `script`) takes the key press. The shell `script` starts execs
# wine, so only wine meets the SIGINT the terminal raises; a dash left waiting
# would die of it whatever wdxrun does.
#
#   ctrl_c.sh WDXRUN_EXE SLEEPER_EXE AGENT_EXE
# Exits 77 (skipped, for ctest) where no pseudo-terminal can be made, as in a
# container without /dev/pts: there is no terminal to press the key on.
set -euo pipefail
wdxrun="$1" sleeper="$2" agent="$3"
if ! command -v script >/dev/null; then
  echo "script is missing (package bsdutils)"
  exit 1
fi
if ! script -qec true /dev/null </dev/null >/dev/null 2>&1; then
  echo "skipped: no pseudo-terminal can be made here (is /dev/pts mounted?); Ctrl-C needs a terminal"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids="$work/pids.txt"
temp="$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null | tr -d '\r')")"
# shellcheck disable=SC2012 # wine's wdx folders, plain names
before="$(ls -d "$temp"/wdx* 2>/dev/null | sort || true)"

# The sleeper and its copy would sleep 6 s and then note that they ended.
rc=0
{
  for _ in $(seq 100); do
    [ -f "$pids" ] && [ "$(grep -c . "$pids")" -ge 2 ] && break
    sleep 0.1
  done
  printf '\003'
  sleep 3  # keeps the terminal open until wdxrun has ended
} | SHELL=/bin/sh script -qec "exec wine '$wdxrun' --agent '$(winepath -w "$agent")' '$(winepath -w "$sleeper")' 6000 \
    '$(winepath -w "$pids")' 1" "$work/typescript" >/dev/null 2>&1 || rc=$?
sleep 7  # past the sleepers' time
# shellcheck disable=SC2012 # wine's wdx folders, plain names
after="$(ls -d "$temp"/wdx* 2>/dev/null | sort || true)"

fail=0
if [ "$rc" != 58 ]; then echo "wdxrun exited $rc, not 58 (0xC000013A)"; fail=1; fi
# Wine's terminal output moves the cursor instead of writing blanks.
shown="$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/typescript" | tr -d ' \r')"
if [[ "$shown" != *"interrupted:theagentandeverythingitstartedwereended"* ]]; then
  echo "no interrupted line in:"; cat -v "$work/typescript"; fail=1
fi
if [ ! -f "$pids" ] || [ "$(grep -c . "$pids")" -lt 2 ]; then echo "the sleepers did not start"; fail=1; fi
if grep -q ended "$pids"; then echo "a process of the job ran on:"; cat "$pids"; fail=1; fi
# Folders that came during the run and stay: another test in the prefix may
# have a job folder of its own for a moment, which goes when its job ends.
left="$(comm -13 <(echo "$before") <(echo "$after") | grep . || true)"
for _ in $(seq 150); do
  [ -z "$left" ] && break
  sleep 0.1
  left="$(for folder in $left; do [ -e "$folder" ] && echo "$folder"; done || true)"
done
if [ -n "$left" ]; then echo "temporary folders left: $left"; fail=1; fi
[ "$fail" = 0 ] && echo "Ctrl-C ended the job: exit 58, interrupted line, nothing left"
exit "$fail"
