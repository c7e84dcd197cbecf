# Sourced by the other scripts, and by hand before running wine or
# `ctest --preset win32`: quiet wine and two prefixes of the build's own. WINEPREFIX is the 32-bit one (what `wine` uses from
# here on); WINEPREFIX64 the 64-bit one, where 32-bit programs run under
# WoW64 as on 64-bit Windows. Wine or its 64-bit part missing is an error.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
export WINEPREFIX64="${WINEPREFIX64:-$PWD/build/wineprefix64}"

ntagent_make_prefix() {
  # $1 prefix, $2 win32 or win64
  if [ -d "$1/dosdevices" ]; then
    return 0
  fi
  echo "creating $2 wine prefix $1" >&2
  mkdir -p "$1"
  WINEPREFIX="$1" WINEARCH="$2" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$1" wineserver -w
  if [ ! -d "$1/dosdevices" ]; then
    echo "wineboot did not create $1" >&2
    return 1
  fi
  if [ "$2" = win64 ] && [ ! -d "$1/drive_c/windows/syswow64" ]; then
    echo "$1 has no 64-bit Windows: is wine64 installed?" >&2
    return 1
  fi
}

if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed: the win32 tests cannot run" >&2
  return 1 2>/dev/null || exit 1
fi
if [ ! -x /usr/lib/wine/wine64 ]; then
  echo "wine64 is not installed: the tests in a 64-bit prefix cannot run" >&2
  return 1 2>/dev/null || exit 1
fi
# The 64-bit prefix is made where it is first needed (scripts/test.sh, the
# e2e set-up), so a sample job does not wait for it.
ntagent_make_prefix "$WINEPREFIX" win32 || { return 1 2>/dev/null || exit 1; }
