#!/bin/bash
# check_pe_test.sh CHECK_PE WIDTH AGENT BROKEN UTF8_AGENT
# The agents of that width (32 or 64), ANSI and UTF-8, pass every check; the
# broken program of that width fails exactly the ones it breaks, each
# reported, and the script's status says so; neither passes as the other
# width, and neither agent passes as the other flavour.
set -uo pipefail
check_pe=$1 width=$2 agent=$3 broken=$4 utf8_agent=$5
failures=0
other=$((96 - width))

if ! out=$(bash "$check_pe" --agent --width "$width" "$agent" 2>&1); then
  echo "the agent failed check-pe.sh:"; echo "$out"; failures=$((failures + 1))
fi
if ! out=$(bash "$check_pe" --agent --utf8 --width "$width" "$utf8_agent" 2>&1); then
  echo "the UTF-8 agent failed check-pe.sh --utf8:"; echo "$out"; failures=$((failures + 1))
fi
out=$(bash "$check_pe" --agent --utf8 --width "$width" "$agent" 2>&1)
if ! grep -q "^FAIL  manifest makes UTF-8 the process's code page" <<<"$out"; then
  echo "the ANSI agent passed as a UTF-8 one:"; echo "$out"; failures=$((failures + 1))
fi
out=$(bash "$check_pe" --agent --width "$width" "$utf8_agent" 2>&1)
if ! grep -q "^FAIL  manifest leaves the code page to the system" <<<"$out"; then
  echo "the UTF-8 agent passed as an ANSI one:"; echo "$out"; failures=$((failures + 1))
fi
out=$(bash "$check_pe" --agent --width "$other" "$agent" 2>&1)
if ! grep -q "^FAIL  format .*($other-bit wanted)" <<<"$out"; then
  echo "the $width-bit agent passed as $other-bit:"; echo "$out"; failures=$((failures + 1))
fi

out=$(bash "$check_pe" --agent --utf8 --width "$other" --max-bytes 1024 "$broken" 2>&1)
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
  "manifest makes UTF-8 the process's code page"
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
