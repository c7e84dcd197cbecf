#!/bin/bash
# Installs what building and testing ntagent needs on Debian 12, only when
# something is missing: compilers, CMake, GoogleTest, MinGW-w64 for 32- and
# 64-bit Windows (the 64-bit agent and test programs), wine (its 32-bit and
# 64-bit parts), the format and analysis tools, Python (the sample host, the
# package and the check of the Windows workflow), `script` and `mount` for
# the e2e tests of Ctrl-C and of a folder turned read-only, osslsigncode
# and openssl for signing (and the signing check's throwaway certificate),
# bubblewrap, the sandbox every wine run goes through (scripts/sandbox.sh),
# and valgrind (the memcheck phase, scripts/memcheck.sh). Wine's 32-bit part
# needs Debian's i386 architecture: it is added (dpkg --add-architecture
# i386), and said so first. Safe to run again.
set -euo pipefail

packages=(cmake make g++ googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64-win32
  gcc-mingw-w64-x86-64-win32 osslsigncode openssl
  wine wine32:i386 wine64 git ca-certificates
  clang-format clang-tidy cppcheck clang libclang-rt-14-dev python3 python3-yaml bsdutils mount bubblewrap valgrind)

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
else
  need_i386=0
fi
if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: missing ${missing[*]}; run this as root" >&2
    exit 1
  fi
else
  as_root=()
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if [ $need_i386 -eq 1 ]; then
  echo "install-deps: adding Debian's i386 architecture (dpkg --add-architecture i386), for wine's 32-bit part" >&2
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
