#!/bin/bash
# Host projects outside the tree take the release's kit the two ways its
# README gives, and the host each builds runs a job:
#
#   tests/kit/consumers.sh [BUILD_DIR]
#
# BUILD_DIR is a build of the win32 or release preset (default build/win32);
# its package is made if missing and unpacked under build/kit-consumers/.
# Then, each in a scratch folder there, cross-compiled with the MinGW
# toolchain:
#   add_subdirectory   the unpacked kit/ as a subdirectory (tests/kit/add_subdirectory);
#   find_package/kit   the unpacked kit/ built and installed on its own, then found
#                      (tests/kit/find_package);
#   find_package/tree  BUILD_DIR's own `cmake --install --component dev`, then found.
# Each host.exe runs `cmd /c exit 3` through the unpacked ntagent.exe under wine,
# in the sandbox, and must say "ran: exit code 3" and exit 3.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${1:-build/win32}" && pwd)
work=$root/build/kit-consumers
toolchain=$root/cmake/mingw-i686.cmake

cmake --build "$build" -j2 --target package >/dev/null
# shellcheck disable=SC2010 # the release's own zip names
zip=$(ls "$build"/package/ntagent-*-win32.zip | grep -v signed | head -1)
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && python3 -m zipfile -e "$zip" unpacked)
release=$(ls -d "$work"/unpacked/ntagent-*-win32)

configure() {  # SOURCE BUILD [ARG ...]
  local source=$1 binary=$2
  shift 2
  cmake -S "$source" -B "$binary" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=MinSizeRel "$@" >"$binary.log" 2>&1 ||
    { cat "$binary.log" >&2; return 1; }
}
build_it() {  # BUILD
  cmake --build "$1" -j2 >>"$1.log" 2>&1 || { tail -30 "$1.log" >&2; return 1; }
}

# The kit on its own, installed; the tree's package, installed.
configure "$release/kit" "$work/kit-build"
build_it "$work/kit-build"
cmake --install "$work/kit-build" --prefix "$work/kit-installed" >/dev/null
cmake --install "$build" --component dev --prefix "$work/tree-installed" >/dev/null

status=0
run_host() {  # NAME BUILD
  local name=$1 host=$2/host.exe output code
  if [ ! -f "$host" ]; then
    echo "FAIL  $name: no host.exe" >&2
    status=1
    return
  fi
  set +e
  # Standard output only: the agent writes its banner on standard error.
  output=$(scripts/sandbox.sh wine "$host" --agent "$release/ntagent.exe" cmd /c exit 3 2>/dev/null)
  code=$?
  set -e
  output=${output//$'\r'/}
  if [ "$code" = 3 ] && [ "$output" = "ran: exit code 3" ]; then
    echo "ok    $name: host.exe ($(stat -c %s "$host") bytes) ran a job: $output"
  else
    echo "FAIL  $name: exit $code, said: $output" >&2
    status=1
  fi
}

mkdir -p "$work/subdirectory" "$work/found-kit" "$work/found-tree"
configure tests/kit/add_subdirectory "$work/subdirectory/build" -DNTAGENT_RELEASE="$release"
build_it "$work/subdirectory/build"
run_host "add_subdirectory(kit)" "$work/subdirectory/build"

configure tests/kit/find_package "$work/found-kit/build" -DNTAGENT_RELEASE="$release" \
  -DCMAKE_PREFIX_PATH="$work/kit-installed"
build_it "$work/found-kit/build"
run_host "find_package(ntagent), the kit installed" "$work/found-kit/build"

configure tests/kit/find_package "$work/found-tree/build" -DNTAGENT_RELEASE="$release" \
  -DCMAKE_PREFIX_PATH="$work/tree-installed"
build_it "$work/found-tree/build"
run_host "find_package(ntagent), the tree installed" "$work/found-tree/build"
exit $status
