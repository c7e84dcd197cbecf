#!/bin/bash
# check_pe_test.sh CHECK_PE WIDTH AGENT BROKEN
# The agent of that width (32 or 64) passes every check; the broken program
# of that width fails exactly the ones it breaks, each reported, and the
# script's status says so; and neither passes as the other width.
set -uo pipefail
check_pe=$1 width=$2 agent=$3 broken=$4
failures=0
other=$((96 - width))

if ! out=$(bash "$check_pe" --agent --width "$width" "$agent" 2>&1); then
  echo "the agent failed check-pe.sh:"; echo "$out"; failures=$((failures + 1))
fi
out=$(bash "$check_pe" --agent --width "$other" "$agent" 2>&1)
if ! grep -q "^FAIL  format .*($other-bit wanted)" <<<"$out"; then
  echo "the $width-bit agent passed as $other-bit:"; echo "$out"; failures=$((failures + 1))
fi

out=$(bash "$check_pe" --agent --width "$other" --max-bytes 1024 "$broken" 2>&1)
status=$?
if [ $status -ne 1 ]; then
  echo "check-pe.sh passed the broken program (status $status)"; failures=$((failures + 1))
fi
expected=(
  "format "
  "DllCharacteristics has DYNAMIC_BASE"
  "DllCharacteristics has NX_COMPAT"
)
if [ "$width" = 64 ]; then
  expected+=("DllCharacteristics has HIGH_ENTROPY_VA" "no unwind entry names an exception handler: ")
else
  expected+=("DllCharacteristics has NO_SEH")
fi
expected+=(
  "no link time stamp"
  "no section both writable and executable: .wxcode"
  "imports system DLLs only:"
  "version resource present"
  "application manifest present"
  "size "
)
for check in "${expected[@]}"; do
  if ! grep -qF "FAIL  $check" <<<"$out"; then
    echo "not reported as failed: $check"; failures=$((failures + 1))
  fi
done
if ! grep -q "(not system: .*libpe_foreign[0-9]*\.dll" <<<"$out"; then
  echo "the foreign DLL is not named"; failures=$((failures + 1))
fi
# Every x64 program built with unwind entries has the function tables; only
# what the entries say can break a promise.
passed=$(grep "^ok" <<<"$out" | grep -v "^ok    function tables for unwinding$")
if [ -n "$passed" ]; then
  echo "checks passed that should have failed:"; echo "$passed"; failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "--- check-pe.sh on the broken program:"; echo "$out"
  exit 1
fi
echo "check-pe.sh passes the agent and names each broken promise"
