#!/bin/bash
# Checks a built Windows program for what a release promises, from what
# objdump reads in its headers:
#   - the format and machine: PE32 for i386 or PE32+ for x86-64 (with
#     --width 32 or 64, the one asked for);
#   - DllCharacteristics DYNAMIC_BASE and NX_COMPAT; for a PE32+ program also
#     HIGH_ENTROPY_VA (ASLR over the whole 64-bit space);
#   - with --agent, no exception handler: a PE32 agent says so in its header
#     (NO_SEH); x64 has no such flag, since it unwinds by function tables, so
#     a PE32+ agent has those tables and none of their entries names a
#     handler;
#   - no link time stamp (the build is reproducible);
#   - no section that is both writable and executable;
#   - imports from Windows system DLLs only;
#   - a version resource (type 16) and an application manifest (type 24);
#   - with --agent, the manifest's code page: with --utf8 it makes UTF-8 the
#     process's code page (the UTF-8 agent), without it it leaves the code
#     page to the system (the ANSI agent);
#   - a file size within bounds (the agent at most 64 KiB).
# Prints one line per check and fails when any check fails.
#
#   scripts/check-pe.sh [--agent [--utf8]] [--width 32|64] [--max-bytes N] PROGRAM.exe
set -euo pipefail

agent=0
utf8=0
width=
max_bytes=
while [ $# -gt 1 ]; do
  case "$1" in
    --agent) agent=1; shift ;;
    --utf8) utf8=1; shift ;;
    --width) width=$2; shift 2 ;;
    --max-bytes) max_bytes=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--agent [--utf8]] [--width 32|64] [--max-bytes N] PROGRAM.exe" >&2
  exit 2
fi
exe=$1
if [ -z "$max_bytes" ]; then
  if [ $agent -eq 1 ]; then max_bytes=65536; else max_bytes=1048576; fi
fi
# The 64-bit objdump reads both formats.
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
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

# The optional header's magic says the format; the machine must match it.
magic=$(awk '/^Magic/ {print $2}' <<<"$headers")
machine=$("$objdump" -f "$exe" | sed -n 's/^architecture: \([^,]*\),.*/\1/p')
case "$magic/$machine" in
  010b/i386) format="PE32 for i386" bits=32 ;;
  020b/i386:x86-64) format="PE32+ for x86-64" bits=64 ;;
  *) format="magic $magic for $machine" bits=unknown ;;
esac
format_ok() { [ "$bits" != unknown ] && { [ -z "$width" ] || [ "$bits" = "$width" ]; }; }
check "$(result format_ok)" "format $format${width:+ ($width-bit wanted)}"

# The flags objdump lists under DllCharacteristics, one per line.
flags=$(awk '/^DllCharacteristics/ {on = 1; next} on && /^\t\t\t\t\t/ {print $1; next} {on = 0}' \
  <<<"$headers")
has_flag() { grep -qx "$1" <<<"$flags"; }
wanted=(DYNAMIC_BASE NX_COMPAT)
[ "$bits" = 64 ] && wanted+=(HIGH_ENTROPY_VA)
[ $agent -eq 1 ] && [ "$bits" != 64 ] && wanted+=(NO_SEH)
for flag in "${wanted[@]}"; do
  check "$(result has_flag "$flag")" "DllCharacteristics has $flag"
done
if [ $agent -eq 1 ] && [ "$bits" = 64 ]; then
  # Entry 3 of the data directory is the function table (.pdata); objdump
  # prints a "Handler:" line for each unwind entry that names one.
  table=$(awk '/^Entry 3 / {print $3}' <<<"$headers")
  check "$(result test -n "$table" -a "$table" != 00000000)" "function tables for unwinding"
  handlers=$(grep -c '^[[:space:]]*Handler:' <<<"$headers" || true)
  named=""
  [ "$handlers" -eq 0 ] || named=": $handlers do"
  check "$(result test "$handlers" -eq 0)" "no unwind entry names an exception handler$named"
fi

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
if [ $agent -eq 1 ]; then
  # The manifest is stored as written (res/app.manifest, cmake/Resources.cmake).
  code_page='<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'
  asks=0
  grep -qaF "$code_page" "$exe" && asks=1
  if [ $utf8 -eq 1 ]; then
    check "$(result test $asks -eq 1)" "manifest makes UTF-8 the process's code page"
  else
    check "$(result test $asks -eq 0)" "manifest leaves the code page to the system"
  fi
fi

size=$(stat -c %s "$exe")
check "$(result test "$size" -le "$max_bytes")" "size $size bytes <= $max_bytes"

if [ $failures -ne 0 ]; then
  echo "$exe: $failures check(s) failed" >&2
  exit 1
fi
echo "$exe: all checks passed"
