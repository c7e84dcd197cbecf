#!/bin/bash
# Checks a built Windows program for what a release promises, from what
# objdump reads in its headers:
#   - DllCharacteristics DYNAMIC_BASE and NX_COMPAT (and NO_SEH with --agent);
#   - no link time stamp (the build is reproducible);
#   - no section that is both writable and executable;
#   - imports from Windows system DLLs only;
#   - a version resource (type 16) and an application manifest (type 24);
#   - a file size within bounds (the agent at most 64 KiB).
# Prints one line per check and fails when any check fails.
#
#   scripts/check-pe.sh [--agent] [--max-bytes N] PROGRAM.exe
set -euo pipefail

agent=0
max_bytes=
while [ $# -gt 1 ]; do
  case "$1" in
    --agent) agent=1; shift ;;
    --max-bytes) max_bytes=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--agent] [--max-bytes N] PROGRAM.exe" >&2
  exit 2
fi
exe=$1
if [ -z "$max_bytes" ]; then
  if [ $agent -eq 1 ]; then max_bytes=65536; else max_bytes=1048576; fi
fi
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
headers=$("$objdump" -p "$exe")
sections=$("$objdump" -h "$exe")

failures=0
check() {  # check OK|FAIL what
  if [ "$1" = ok ]; then
    printf 'ok    %s\n' "$2"
  else
    printf 'FAIL  %s\n' "$2"
    failures=$((failures + 1))
  fi
}
result() { if "$@"; then echo ok; else echo fail; fi; }

# The flags objdump lists under DllCharacteristics, one per line.
flags=$(awk '/^DllCharacteristics/ {on = 1; next} on && /^\t\t\t\t\t/ {print $1; next} {on = 0}' \
  <<<"$headers")
has_flag() { grep -qx "$1" <<<"$flags"; }
wanted=(DYNAMIC_BASE NX_COMPAT)
[ $agent -eq 1 ] && wanted+=(NO_SEH)
for flag in "${wanted[@]}"; do
  check "$(result has_flag "$flag")" "DllCharacteristics has $flag"
done

stamp=$(awk -F'\t+' '/^Time\/Date/ {print $2}' <<<"$headers")
check "$(result grep -q '^Thu Jan  1 00:00:00 1970$' <<<"$stamp")" "no link time stamp ($stamp)"

# objdump -h prints each section's flags on the line after its name: CODE for
# an executable section, READONLY when it is not writable.
wx=$(awk '/^ *[0-9]+ / {name = $2; next} name != "" && /CODE/ && !/READONLY/ {print name} {name = ""}' \
  <<<"$sections")
check "$(result test -z "$wx")" "no section both writable and executable${wx:+: $wx}"

system_dlls='^(kernel32|ntdll|msvcrt|advapi32|user32|gdi32|shell32|ole32|oleaut32|ws2_32|shlwapi|version|bcrypt|crypt32)\.dll$'
dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers")
others=$(grep -viE "$system_dlls" <<<"$dlls" || true)
check "$(result test -n "$dlls" -a -z "$others")" \
  "imports system DLLs only: $(paste -sd" " - <<<"$dlls")${others:+ (not system: $(paste -sd" " - <<<"$others"))}"

# Top-level entries of the resource directory (type IDs), three blanks in.
types=$(sed -n 's/^[0-9a-f]*   Entry: ID: 0x\([0-9a-f]*\),.*/\1/p' <<<"$headers")
check "$(result grep -qx 000010 <<<"$types")" "version resource present"
check "$(result grep -qx 000018 <<<"$types")" "application manifest present"

size=$(stat -c %s "$exe")
check "$(result test "$size" -le "$max_bytes")" "size $size bytes <= $max_bytes"

if [ $failures -ne 0 ]; then
  echo "$exe: $failures check(s) failed" >&2
  exit 1
fi
echo "$exe: all checks passed"
