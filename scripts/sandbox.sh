#!/bin/bash
# The one wall around everything the project runs under wine:
#
#   scripts/sandbox.sh [--root] COMMAND [ARG ...]
#
# runs the command in a bubblewrap sandbox where
#   - the whole file system is read-only, but for the repository's build/
#     folder and a private /tmp of its own (an empty tmpfs);
#   - HOME is a throwaway folder (build/sandbox/home), and the real home
#     folders (HOME, /root, /home) are hidden behind empty ones;
#   - the user is an unprivileged one (uid 1000, "ntagent") of a user
#     namespace of its own, so a read-only file stays read-only as on
#     Windows, and nothing can remount the read-only parts; with --root it
#     is that namespace's root, which may mount a tmpfs of its own (the
#     read-only folder tests) but still cannot remount what is read-only;
#   - the processes are in a process namespace of their own: when the
#     command ends, the sandbox waits for its wine servers to end (so they
#     save their prefix's registry) and then everything it started ends too,
#     so no wine process of one sandbox serves another (wine's server opens
#     files itself, in its own view of the file system);
#   - there is no network, and wine's menu builder is off.
# Wine reaches the whole machine (Z: is /, and \??\unix\ reaches / even
# without Z:), so the wall is here, outside wine, not in each test.
#
# Inside the sandbox already (NTAGENT_SANDBOX names it and / is read-only),
# the command runs as it is, so scripts that call each other nest freely.
# Where no sandbox can be made, it says why and exits 125: it never runs the
# command bare.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"

uid=1000
caps=()
if [ "${1:-}" = --root ]; then
  uid=0
  caps=(--cap-add CAP_SYS_ADMIN)
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/sandbox.sh [--root] COMMAND [ARG ...]" >&2
  exit 2
fi

if [ "${NTAGENT_SANDBOX:-}" = "$root" ] && [ ! -w / ]; then
  exec "$@"
fi

if ! command -v bwrap >/dev/null 2>&1; then
  echo "sandbox: bwrap (Debian's bubblewrap) is not installed; refusing to run $1 without the sandbox" >&2
  exit 125
fi

sandbox="$build/sandbox"
mkdir -p "$sandbox/home" "$sandbox/etc"
# A user of its own, whatever the machine's uid 1000 is called: wine names
# the prefix's user folder after it (C:\users\ntagent).
new="$(mktemp "$sandbox/etc/passwd.XXXXXX")"
{
  grep -v "^[^:]*:[^:]*:$uid:" /etc/passwd || true
  echo "ntagent:x:$uid:$uid:ntagent:$sandbox/home:/bin/sh"
} >"$new"
mv "$new" "$sandbox/etc/passwd-$uid"
new="$(mktemp "$sandbox/etc/group.XXXXXX")"
{
  grep -v "^[^:]*:[^:]*:$uid:" /etc/group || true
  echo "ntagent:x:$uid:"
} >"$new"
mv "$new" "$sandbox/etc/group-$uid"

args=(--unshare-user --uid "$uid" --gid "$uid" "${caps[@]}" --unshare-pid --unshare-net
  --unshare-ipc --unshare-uts --die-with-parent
  --ro-bind / / --dev /dev --proc /proc
  --ro-bind "$sandbox/etc/passwd-$uid" /etc/passwd --ro-bind "$sandbox/etc/group-$uid" /etc/group)
# The home folders disappear; the repository comes back (read-only) when it
# lives in one of them.
hidden=()
for folder in "${HOME:-}" /root /home; do
  # shellcheck disable=SC2015 # any test that fails skips the folder
  [ -n "$folder" ] && [ "$folder" != / ] && [ -d "$folder" ] || continue
  folder="$(cd "$folder" && pwd -P)"
  args+=(--tmpfs "$folder")
  hidden+=("$folder")
done
for folder in "${hidden[@]}"; do
  case "$root/" in "$folder"/*) args+=(--ro-bind "$root" "$root") ;; esac
done
args+=(--bind "$build" "$build" --tmpfs /tmp)

# PATH without the hidden folders (a per-user Python there would be gone).
path=""
IFS=: read -r -a elements <<<"${PATH:-/usr/bin:/bin}"
for element in "${elements[@]}"; do
  keep=1
  for folder in "${hidden[@]}"; do
    case "$element/" in "$folder"/*) keep=0 ;; esac
  done
  [ "$keep" -eq 1 ] && path="${path:+$path:}$element"
done

overrides="winemenubuilder.exe=d"
[ -n "${WINEDLLOVERRIDES:-}" ] && overrides="$WINEDLLOVERRIDES;$overrides"
args+=(--setenv HOME "$sandbox/home" --setenv TMPDIR /tmp --setenv USER ntagent
  --setenv LOGNAME ntagent --setenv PATH "$path" --setenv NTAGENT_SANDBOX "$root"
  --setenv WINEDLLOVERRIDES "$overrides" --unsetenv XDG_RUNTIME_DIR
  --unsetenv XDG_CONFIG_HOME --unsetenv XDG_DATA_HOME --unsetenv XDG_CACHE_HOME
  --chdir "$PWD")
# Wine names files on the Unix side in the locale's character set: without a
# UTF-8 locale (a bare environment has none) a name outside ASCII cannot be
# made at all. The C.UTF-8 locale is always there.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
  args+=(--setenv LC_ALL C.UTF-8)
fi

if ! bwrap "${args[@]}" true 2>"$sandbox/bwrap.err"; then
  echo "sandbox: bwrap cannot make the sandbox here ($(tr '\n' ' ' <"$sandbox/bwrap.err")); refusing to run $1 without it" >&2
  exit 125
fi
# The command's wine servers are waited for before the sandbox ends: a
# server saves its prefix's registry only when it ends by itself (a few
# seconds after its last program), and everything left when the command
# ends is killed with the sandbox.
# shellcheck disable=SC2016 # the script expands inside the sandbox
exec bwrap "${args[@]}" bash -c '
  "$@"
  status=$?
  for prefix in "${WINEPREFIX:-}" "${WINEPREFIX64:-}"; do
    if [ -n "$prefix" ] && [ -d "$prefix" ] && command -v wineserver >/dev/null; then
      # (bounded: a server someone made persistent is ended after a minute)
      WINEPREFIX="$prefix" timeout 60 wineserver -w 2>/dev/null ||
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null
    fi
  done
  exit "$status"' sandbox "$@"
