#!/bin/bash
# Wine as the conformance pack's first user: unpacks
# ntagent-<version>-conformance.zip and runs its conformance.cmd in the
# 32-bit and the 64-bit prefix, inside the sandbox, from a folder that is
# not the pack's, as the sandbox's unprivileged user. Checks that the run
# ends with nothing unexplained, that it leaves the prefix as it found it
# (no temporary folder, no drive letter), and that its outcome for each
# scenario is scripts/replay.sh's (run that first: it leaves its verdicts
# in build/replay) for the scenarios both ran; that set-ups leading out of
# the pack's folder and drives are refused; and that the untried workflow
# for Windows runners (.github/workflows/windows.yml) names the right files.
#
#   scripts/conformance-wine.sh [ZIP]
#
# ZIP defaults to the win32 build's pack. The reports stay in
# build/conformance-wine/report32.txt and report64.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
ntagent_make_prefix "$WINEPREFIX64" win64

zip="${1:-$(ls build/win32/package/ntagent-*-conformance.zip)}"
root="$PWD"
work="$root/build/conformance-wine"
rm -rf "$work"
mkdir -p "$work/elsewhere"
python3 -m zipfile -e "$zip" "$work"
pack="$(ls -d "$work"/ntagent-*-conformance)"
script="Z:${pack//\//\\}\\conformance.cmd"

# What a run may not leave behind in a prefix: drive letters, and folders
# in the user's temporary folder.
prefix_state() {
  (cd "$1" && find dosdevices -maxdepth 1 | sort && find drive_c/users/*/Temp -maxdepth 1 2>/dev/null | sort)
}

status=0
for width in 32 64; do
  prefix="$WINEPREFIX"
  [ "$width" = 64 ] && prefix="$WINEPREFIX64"
  before="$(prefix_state "$prefix")"
  rm -f "$pack/conformance-report.txt"
  start=$SECONDS
  code=0
  (cd "$work/elsewhere" && WINEPREFIX="$prefix" "$root/scripts/sandbox.sh" wine cmd /c "$script") \
    >"$work/out$width.txt" 2>&1 || code=$?
  seconds=$((SECONDS - start))
  echo "$width-bit prefix: $(grep -a 'scenarios,' "$work/out$width.txt" | tr -d '\r') (exit $code, $seconds s)"
  if [ "$code" -ne 0 ]; then
    echo "  conformance.cmd failed; its output:"
    sed 's/^/    /' "$work/out$width.txt"
    status=1
  fi
  if [ ! -f "$pack/conformance-report.txt" ]; then
    echo "  no conformance-report.txt beside conformance.cmd"
    status=1
    continue
  fi
  mv "$pack/conformance-report.txt" "$work/report$width.txt"
  for field in platform windows width filesystem deletes agent; do
    grep -aq "^$field " "$work/report$width.txt" || {
      echo "  the report has no $field line"
      status=1
    }
  done
  after="$(prefix_state "$prefix")"
  if [ "$before" != "$after" ]; then
    echo "  the run left the prefix changed:"
    diff <(echo "$before") <(echo "$after") | sed 's/^/    /' || true
    status=1
  fi
  if [ -f build/replay/verdicts$width ]; then
    python3 tests/replay/pack/crosscheck.py "$pack/scenarios/index" "$work/report$width.txt" \
      build/replay/runs/index "build/replay/verdicts$width" "$width-bit prefix" || status=1
  else
    echo "  no build/replay/verdicts$width: run scripts/replay.sh first"
    status=1
  fi
done
# The pack's own wall: set-ups that lead out of its folder and drives by
# every other way than a drive letter are refused before anything is built,
# and a canary outside build/ comes through whole.
canary="$(mktemp -d /var/tmp/ntagent-canary.XXXXXX)"
trap 'rm -rf --one-file-system "$canary"' EXIT
mkdir -p "$canary/sub"
for file in sub/SENTINEL.txt E3-target.txt E4-target.txt; do echo "$file" >"$canary/$file"; done
canary_state() { (cd "$canary" && find . -printf '%p %y %s\n' | sort && cat sub/SENTINEL.txt E3-target.txt E4-target.txt); }
canary_before="$(canary_state)"
python3 tests/replay/pack/hostile.py "$pack/scenarios" "$work/hostile" "$canary"
w() { echo "Z:${1//\//\\}"; }
for width in 32 64; do
  prefix="$WINEPREFIX"
  [ "$width" = 64 ] && prefix="$WINEPREFIX64"
  root="$work/hostile-root$width"
  mkdir -p "$root"
  WINEPREFIX="$prefix" scripts/sandbox.sh wine "$pack/replay_driver.exe" "--agent=$(w "$pack")\\ntagent.exe" \
    "--probe=$(w "$pack")\\probe.exe" "--probe64=$(w "$pack")\\probe64.exe" \
    "--pack=$(w "$work/hostile")" "--root=$(w "$root")" >"$work/hostile$width.txt" 2>&1 || status=1
  refused=0
  while read -r number reason; do
    got="$(sed -n 's/^skip //p' "$root/results/$number.real" 2>/dev/null)"
    if [ "$got" = "$reason" ]; then
      refused=$((refused + 1))
    else
      echo "containment: $(grep "^$number " "$work/hostile/index") in the $width-bit prefix: '${got:-run}', not $reason"
      status=1
    fi
  done <"$work/hostile/expect"
  echo "containment, $width-bit prefix: $refused of $(wc -l <"$work/hostile/expect") hostile set-ups refused"
done
if [ "$(canary_state)" != "$canary_before" ]; then
  echo "containment: the canary $canary changed"
  status=1
fi

# The workflow that would run the pack on Windows runners has never run:
# checked only as valid YAML that builds and runs this pack.
python3 tests/replay/pack/workflow_check.py .github/workflows/windows.yml "$zip" || status=1
exit "$status"
