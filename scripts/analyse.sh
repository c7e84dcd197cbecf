#!/bin/bash
# Static analysis of the agent's and the tools' sources; fails on any finding.
# - clang-tidy with the checks of .clang-tidy over every file of the folders
#   in tidy_folders: those the native build compiles through its
#   compile_commands.json, the rest (the Win32 start-up and seam) with the
#   MinGW headers, for 32-bit Windows and for x64 (ntagent64.exe).
# - cppcheck over src/, tools/ and host/ (where it exists; not its tests), once for the
#   native platform and once each for 32-bit and 64-bit Windows, the
#   products'.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in clang-tidy cppcheck i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
  if ! command -v "$tool" >/dev/null; then
    echo "analyse: $tool is missing" >&2
    exit 1
  fi
done

database=build/native/compile_commands.json
if [ ! -f "$database" ]; then
  cmake --preset native >/dev/null
fi

folders=()
for folder in src tools host; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
# clang-tidy over tools/ waits for the host library's recut (host/), whose
# code replaces what tools/ holds now; add the folders here.
tidy_folders=(src)
mapfile -t sources < <(find "${tidy_folders[@]}" -name '*.cpp' | sort)
native=()
win32=()
for file in "${sources[@]}"; do
  if grep -q "\"$PWD/$file\"" "$database"; then
    native+=("$file")
  else
    win32+=("$file")
  fi
done

status=0
echo "analyse: clang-tidy, ${#native[@]} files through $database"
printf '%s\n' "${native[@]}" |
  xargs -P 2 -n 4 clang-tidy --quiet -p build/native 2>/dev/null || status=1

for target in i686-w64-mingw32 x86_64-w64-mingw32; do
  [ "${#win32[@]}" -gt 0 ] || break
  # clang does not find MinGW's C++ headers by itself: take g++'s search list.
  mapfile -t includes < <(echo | "$target-g++" -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '^ ' |
    sed 's/^ *//')
  flags=(--target="$target" -std=c++17)
  for folder in "${tidy_folders[@]}"; do flags+=("-I$folder"); done
  for dir in "${includes[@]}"; do
    # GCC's own headers (intrinsics) use GCC's builtins; clang has its own.
    case "$dir" in /usr/lib/gcc/*/include) continue ;; esac
    flags+=(-isystem "$dir")
  done
  echo "analyse: clang-tidy, ${#win32[@]} Win32 files for $target: ${win32[*]}"
  clang-tidy --quiet "${win32[@]}" -- "${flags[@]}" 2>/dev/null || status=1
done

# (Not over the host library's GoogleTest files, whose macros cppcheck
# cannot expand without GoogleTest's headers.)
for platform in native win32A win64; do
  echo "analyse: cppcheck ($platform)"
  cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --language=c++ --platform="$platform" -q -ihost/tests \
    "${folders[@]/#/-I}" "${folders[@]}" || status=1
done

if [ "$status" -ne 0 ]; then
  echo "analyse: findings above" >&2
  exit 1
fi
echo "analyse: clean"
