# shellcheck shell=sh
# Sourced by the other scripts, and by hand before running wine or
# `ctest --preset win32`: quiet wine and two prefixes of the build's own,
# always (an exported WINEPREFIX is not used),
# under the repository's build/ wherever this is sourced from. WINEPREFIX is
# the 32-bit one (what `wine` uses from here on); WINEPREFIX64 the 64-bit
# one, where 32-bit programs run under WoW64 as on 64-bit Windows. Wine or
# its 64-bit part missing is an error.
# Where this file is: bash and zsh say; a plain sh is taken to source it from
# the repository's root, as bench/run.sh does. (eval keeps their syntax away
# from a shell that cannot parse it.)
if [ -n "${BASH_VERSION:-}" ]; then
  eval 'ntagent_here="${BASH_SOURCE[0]}"'
elif [ -n "${ZSH_VERSION:-}" ]; then
  eval 'ntagent_here="${(%):-%x}"'
else
  ntagent_here=scripts/wine-env.sh
fi
ntagent_root="$(cd "$(dirname "$ntagent_here")/.." && pwd)"
export WINEDEBUG="${WINEDEBUG:--all}"
# The tests and scripts use the project's own prefixes and no other: an
# exported WINEPREFIX (a prefix of the user's) is set aside, and said so.
for ntagent_var in WINEPREFIX WINEPREFIX64; do
  ntagent_own="$ntagent_root/build/wineprefix"
  [ "$ntagent_var" = WINEPREFIX64 ] && ntagent_own="$ntagent_root/build/wineprefix64"
  ntagent_given="$(eval printf '%s' "\"\${$ntagent_var:-}\"")"
  if [ -n "$ntagent_given" ] && [ "$ntagent_given" != "$ntagent_own" ]; then
    echo "wine-env: $ntagent_var=$ntagent_given is not the project's; using $ntagent_own" >&2
  fi
  export "$ntagent_var=$ntagent_own"
done
unset ntagent_var ntagent_own ntagent_given
# Wine's menu builder would write into the home folder.
case "${WINEDLLOVERRIDES:-}" in
  *winemenubuilder.exe=d*) ;;
  *) export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d" ;;
esac

ntagent_make_prefix() {
  # $1 prefix, $2 win32 or win64; cmake/WinePrefix.cmake makes a missing
  # one, and on every use replaces the links that lead out of it.
  cmake -DPREFIX="$1" -DARCH="$2" -P "$ntagent_root/cmake/WinePrefix.cmake" >&2
}

if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: the win32 tests cannot run" >&2
  # shellcheck disable=SC2317 # exit when run rather than sourced
  return 1 2>/dev/null || exit 1
fi
if [ ! -x /usr/lib/wine/wine64 ]; then
  echo "wine64 is not installed: the tests in a 64-bit prefix cannot run" >&2
  # shellcheck disable=SC2317 # exit when run rather than sourced
  return 1 2>/dev/null || exit 1
fi
# The 64-bit prefix is made where it is first needed (scripts/test.sh, the
# e2e set-up), so a sample job does not wait for it.
# shellcheck disable=SC2317 # exit when run rather than sourced
ntagent_make_prefix "$WINEPREFIX" win32 || { return 1 2>/dev/null || exit 1; }
