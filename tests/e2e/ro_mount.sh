#!/bin/bash
# Runs a test program (the rest of the command line, emulator first) with a
# small tmpfs it may have remounted read-only while it runs. The program
# finds the folder in NTAGENT_RO_FOLDER and asks for a remount by creating
# "ro.request" or "rw.request" in NTAGENT_RO_CONTROL; the answer is a file
# "ro.done" or "rw.done" holding mount's exit status. Where no tmpfs can be
# mounted (no privilege), NTAGENT_RO_UNAVAILABLE says why and the program
# runs without one.
#
# The folder is made in the current folder (the test's, under build/), where
# the sandboxed test program sees it. However this script ends, signals
# included, the watcher stops, the tmpfs is unmounted and the folder goes.
set -u
work=$(mktemp -d "$PWD/ntagent-ro.XXXXXX")
mnt="$work/mnt"
ctl="$work/ctl"
mkdir -p "$mnt" "$ctl"
# shellcheck source=scripts/wine-lib.sh
source "$(dirname "$0")/../../scripts/wine-lib.sh"

mounted=0
watcher=""
child=""
# shellcheck disable=SC2317 # called by the traps below
clean_up() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null; wait "$child" 2>/dev/null; fi
  if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; fi
  watcher=""
  if [ "$mounted" -eq 1 ]; then umount "$mnt" 2>/dev/null || umount -l "$mnt"; fi
  mounted=0
  # Only an unmounted folder is removed, and rm stays on this file system.
  if ! mountpoint -q "$mnt"; then rm -rf --one-file-system "$work"; fi
}
trap 'clean_up; exit 130' INT
trap 'clean_up; exit 143' TERM
trap 'clean_up; exit 129' HUP
trap 'clean_up' EXIT

if mount -t tmpfs -o size=1m,mode=0777 ntagent-ro "$mnt" 2>"$work/mount.err"; then
  mounted=1
  NTAGENT_RO_FOLDER="$(ntagent_winpath "$mnt")"
  NTAGENT_RO_CONTROL="$(ntagent_winpath "$ctl")"
  export NTAGENT_RO_FOLDER NTAGENT_RO_CONTROL
else
  NTAGENT_RO_UNAVAILABLE="mount -t tmpfs: $(tr '\n' ' ' <"$work/mount.err")"
  export NTAGENT_RO_UNAVAILABLE
fi

if [ "$mounted" -eq 1 ]; then
  (
    # The watcher ends with this script, even when it is killed outright.
    parent=$$
    while kill -0 "$parent" 2>/dev/null; do
      for mode in ro rw; do
        if [ -e "$ctl/$mode.request" ]; then
          rm -f "$ctl/$mode.request"
          mount -o "remount,$mode" "$mnt" 2>/dev/null
          echo "$?" >"$ctl/$mode.tmp" && mv "$ctl/$mode.tmp" "$ctl/$mode.done"
        fi
      done
      sleep 0.02
    done
  ) &
  watcher=$!
fi

"$@" &
child=$!
wait "$child"
status=$?
child=""
exit "$status"
