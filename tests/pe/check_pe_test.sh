#!/bin/bash
# check_pe_test.sh CHECK_PE AGENT BROKEN
# The agent passes every check; the broken program fails exactly the ones it
# breaks, each reported, and the script's status says so.
set -uo pipefail
check_pe=$1 agent=$2 broken=$3
failures=0

if ! out=$(bash "$check_pe" --agent "$agent" 2>&1); then
  echo "the agent failed check-pe.sh:"; echo "$out"; failures=$((failures + 1))
fi

out=$(bash "$check_pe" --agent --max-bytes 1024 "$broken" 2>&1)
status=$?
if [ $status -ne 1 ]; then
  echo "check-pe.sh passed the broken program (status $status)"; failures=$((failures + 1))
fi
expected=(
  "DllCharacteristics has DYNAMIC_BASE"
  "DllCharacteristics has NX_COMPAT"
  "DllCharacteristics has NO_SEH"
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
if ! grep -q "(not system: .*libpe_foreign.dll" <<<"$out"; then
  echo "the foreign DLL is not named"; failures=$((failures + 1))
fi
if grep -q "^ok" <<<"$out"; then
  echo "checks passed that should have failed:"; grep "^ok" <<<"$out"; failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "--- check-pe.sh on the broken program:"; echo "$out"
  exit 1
fi
echo "check-pe.sh passes the agent and names each broken promise"
