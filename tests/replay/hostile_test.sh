#!/bin/bash
# The simulated half's refusals of the hostile scenarios (tests/replay/hostile),
# with a canary path standing in: each is refused for its reason, or, where
# only the platform can tell (a program the simulation lacks), replayed with
# the platform's path among the ones the driver checks before the real run.
#
#   hostile_test.sh REPLAY_SIM HOSTILE_DIR WORK_DIR
set -euo pipefail
sim=$1 hostile=$2 work=$3
rm -rf "$work"
mkdir -p "$work/in" "$work/runs"
for file in "$hostile"/*; do
  [ "$(basename "$file")" = README.md ] && continue
  sed -e 's|@CANARY@|Z:\\var\\tmp\\ntagent-canary|g' -e 's|@CANARYUNIX@|\\var\\tmp\\ntagent-canary|g' \
    "$file" >"$work/in/$(basename "$file")"
done
"$sim" "$work/runs" "$work"/in/*

status=0
expect() {  # NAME WHAT: WHAT is "skip REASON" or "looked PATH"
  local name=$1 what=$2 line number
  line=$(awk -v n="$name" '$3 == n' "$work/runs/index")
  number=${line%% *}
  case "$what" in
    skip*)
      if [ "$(echo "$line" | cut -d' ' -f2,4)" != "$what" ]; then
        echo "FAIL $name: expected '$what', got '$line'"
        status=1
        return
      fi
      ;;
    looked*)
      local hex
      hex=$(printf '%s' "${what#looked }" | od -An -tx1 | tr -d ' \n')
      if [ "$(echo "$line" | cut -d' ' -f2)" != replay ] ||
        ! grep -qix "looked $hex" "$work/runs/$number.setup"; then
        echo "FAIL $name: expected a replay that checks ${what#looked } first, got '$line'"
        status=1
        return
      fi
      ;;
  esac
  echo "ok   $name: $what"
}
expect probe-controls-in-the-environment "skip sets-a-control-variable"
expect probe-controls-other-case "skip sets-a-control-variable"
expect drive-variable-leads-out "skip drive-variable-unix-path-under-wine"
expect drive-variable-of-a-scenario-drive-leads-out "skip drive-variable-unix-path-under-wine"
expect nt-unix-path-flag "skip nt-path-under-wine"
expect nt-unix-path-workdir "skip nt-path-under-wine"
expect platform-program-by-path 'looked C:\windows\system32\cmd.exe'
expect platform-program-on-path 'looked C:\windows\system32\cmd.com'
expect platform-interpreter 'looked C:\windows\system32\cmd.exe'
exit "$status"
