#!/bin/bash
# The differential replay: every scenario of the fuzz seeds and learned inputs
# that the real platform can set up is run against the simulated NT and
# rebuilt under wine, in the 32-bit and the 64-bit prefix, with the real
# agent and the probe acting as the scenario's program; every difference in
# what a host or the program can observe is printed, then
# "N scenarios, N agree, N differ" per prefix.
#
#   scripts/replay.sh [COUNT]
#
# COUNT limits the run to the first COUNT settable scenarios (the test suite
# runs a short replay). Exit status 1 when any scenario differs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
ntagent_make_prefix "$WINEPREFIX64" win64

count="${1:-0}"
root="$PWD"
work="$root/build/replay"

cmake --preset native >/dev/null
cmake --build --preset native -j2 --target replay_sim replay_compare >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j2 --target ntagent probe probe64 replay_driver >/dev/null
bin="$root/build/win32/bin"

rm -rf "$work"
mkdir -p "$work/runs" "$work/hostile"
shopt -s nullglob
# The fuzz inputs hold fewer than 300 scenarios the platform can set up, so
# generated ones (fixed seed) follow them.
python3 tests/replay/generate.py 120 19 "$work/generated"

# A canary folder outside build/, which the hostile scenarios
# (tests/replay/hostile) try to reach: each must be refused before the real
# agent runs, and the canary must come through whole.
canary="$(mktemp -d /var/tmp/ntagent-canary.XXXXXX)"
trap 'rm -rf --one-file-system "$canary"' EXIT
mkdir -p "$canary/sub/deeper"
for file in sub/SENTINEL-z2.txt E3-target.txt E4-target.txt; do echo "$file" >"$canary/$file"; done
canary_state() { (cd "$canary" && find . -printf '%p %y %s\n' | sort && cat sub/SENTINEL-z2.txt E3-target.txt E4-target.txt); }
before="$(canary_state)"
canary_windows="Z:${canary//\//\\}"
canary_unix="${canary//\//\\}"
for file in tests/replay/hostile/*; do
  [ "$(basename "$file")" = README.md ] && continue
  sed -e "s|@CANARY@|${canary_windows//\\/\\\\}|g" -e "s|@CANARYUNIX@|${canary_unix//\\/\\\\}|g" \
    "$file" >"$work/hostile/hostile-$(basename "$file")"
done
inputs=(tests/fuzz/corpus/* tests/fuzz/learned/* "$work"/hostile/* "$work"/generated/*)
build/native/tests/replay/replay_sim "$work/runs" "${inputs[@]}"
if [ "$count" -gt 0 ]; then
  awk -v n="$count" '$2 == "replay" && ++seen > n { $2 = "later" } { print }' \
    "$work/runs/index" >"$work/index" && mv "$work/index" "$work/runs/index"
fi

# The drives a set-up adds ("drive X" lines), as one word: "" or "DE".
drives_of() { sed -n 's/^drive \(.\)$/\1/p' "$1" | sort -u | tr -d '\n'; }

status=0
for width in 32 64; do
  prefix="$WINEPREFIX"
  [ "$width" = 64 ] && prefix="$WINEPREFIX64"
  scratch="$work/scratch$width"
  mkdir -p "$scratch"
  # Drive links an interrupted run moved aside come back first.
  for link in "$prefix"/dosdevices/*.replay-saved; do
    [ -e "$link" ] || [ -L "$link" ] || continue
    rm -f "${link%.replay-saved}"
    mv "$link" "${link%.replay-saved}"
  done
  rm -f "$work"/runs/*.real
  # What a run that was killed left on C: goes first (a fresh prefix's own
  # folders stay); links are removed as links.
  find "$prefix/drive_c" -mindepth 1 -maxdepth 1 ! -name windows ! -name users \
    ! -name 'Program Files' ! -name 'Program Files (x86)' ! -name ProgramData \
    -exec rm -rf --one-file-system {} +
  # Group the set-ups by the drives they add; each group runs with exactly
  # those drive letters mapped to empty folders of its own.
  declare -A groups=()
  while read -r number state _; do
    [ "$state" = replay ] || continue
    setup="$work/runs/$number.setup"
    key="$(drives_of "$setup")"
    groups["_$key"]+="$setup"$'\n'
  done <"$work/runs/index"
  for key in "${!groups[@]}"; do
    letters="${key#_}"
    saved=()
    # Only the drives the scenarios add exist besides C: and Z: (the e2e
    # set-up maps one of its own): the others are moved aside meanwhile.
    for link in "$prefix"/dosdevices/?:; do
      letter="$(basename "$link" :)"
      case "$letter" in c | z) continue ;; esac
      if [ -e "$link" ] || [ -L "$link" ]; then
        mv "$link" "$link.replay-saved"
        saved+=("$link")
      fi
    done
    for ((i = 0; i < ${#letters}; i++)); do
      letter="$(echo "${letters:$i:1}" | tr '[:upper:]' '[:lower:]')"
      link="$prefix/dosdevices/$letter:"
      mkdir -p "$scratch/drive-$letter"
      ln -s "$scratch/drive-$letter" "$link"
    done
    printf '%s' "${groups[$key]}" >"$scratch/list"
    WINEPREFIX="$prefix" scripts/sandbox.sh wine "$bin/replay_driver.exe" --agent="$bin/ntagent.exe" \
      --probe="$bin/probe.exe" --probe64="$bin/probe64.exe" --width="$width" \
      --scratch="$scratch" --platform="$scratch/platform.txt" --list="$scratch/list" || status=1
    for ((i = 0; i < ${#letters}; i++)); do
      letter="$(echo "${letters:$i:1}" | tr '[:upper:]' '[:lower:]')"
      rm -f "$prefix/dosdevices/$letter:"
    done
    for link in "${saved[@]}"; do mv "$link.replay-saved" "$link"; done
  done
  unset groups
  build/native/tests/replay/replay_compare --platform="$scratch/platform.txt" \
    --verdicts="$work/verdicts$width" "$work/runs" "$width-bit prefix" || status=1
  mkdir -p "$work/real$width"
  cp "$work"/runs/*.real "$work/real$width/" 2>/dev/null || true
  # Every hostile scenario refused, by the simulation's checks or the
  # driver's.
  while read -r number state name _; do
    case "$name" in hostile-*) ;; *) continue ;; esac
    if [ "$state" = replay ] && ! grep -q '^skip ' "$work/runs/$number.real" 2>/dev/null; then
      echo "containment: $name was replayed in the $width-bit prefix" >&2
      status=1
    fi
  done <"$work/runs/index"
done
refused=$(awk '$3 ~ /^hostile-/' "$work/runs/index" | wc -l)
if [ "$(canary_state)" != "$before" ]; then
  echo "containment: the canary $canary changed" >&2
  status=1
else
  echo "containment: $refused hostile scenarios refused, the canary outside build/ intact"
fi
exit "$status"
