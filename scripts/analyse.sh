#!/bin/bash
# Static analysis of the agent's, the host library's and the tools' sources,
# and of the Windows test programs' library; fails on any finding.
# - clang-tidy with the checks of .clang-tidy over every file of src/, host/
#   (not its tests), tools/ (not its tests), tests/support/ and
#   examples/host.cpp: those the native build compiles through its
#   compile_commands.json, the rest with the MinGW headers and the include
#   folders and definitions the Win32 build's compile_commands.json gives
#   them - the agent's Win32 start-up and seam for 32-bit Windows and for
#   x64 (ntagent64.exe), the host library's Windows part, wdxrun, the test
#   library and the example host for 32-bit Windows, the only build they
#   have.
# - cppcheck over src/, tools/, host/ and tests/support/ (not the host's and
#   the tools' tests), once for the native platform and once each for
#   32-bit and 64-bit Windows, the products'.
# - shellcheck over the scripts: scripts/, bench/ and the tests' (a check
#   is turned off only on its line, with the reason).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in clang-tidy cppcheck shellcheck i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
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
for folder in src tools host tests/support; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
mapfile -t sources < <({
  find src host tools tests/support -name '*.cpp' -not -path 'host/tests/*' -not -path 'tools/tests/*'
  echo examples/host.cpp
} | sort)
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

# clang does not find MinGW's C++ headers by itself: take g++'s search list.
mingw_includes() {
  echo | "$1-g++" -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '^ ' |
    sed 's/^ *//' |
    # GCC's own headers (intrinsics) use GCC's builtins; clang has its own.
    grep -v '^/usr/lib/gcc/.*/include$' || true
}

# The Win32 build's compile database, for the include folders and
# definitions each Win32 file is built with.
win32_database=build/win32/compile_commands.json
if [ ! -f "$win32_database" ]; then
  cmake --preset win32 >/dev/null
fi

# The -I, -isystem and -D flags the Win32 build gives FILE (response files read), one
# a line; for a file two targets build, the UTF-8 agent's (the seam as it has
# it: the ANSI agents' and one call more). NDEBUG is left out, so the
# analysers see the assertions.
database_flags() {
  python3 - "$win32_database" "$PWD/$1" <<'PY'
import json, os, shlex, sys
entries = [e for e in json.load(open(sys.argv[1])) if e["file"] == sys.argv[2]]
entries.sort(key=lambda e: "-DNTAGENT_UTF8_AGENT" not in e["command"])
if not entries:
    sys.exit("analyse: " + sys.argv[2] + " is not in " + sys.argv[1])
words = []
for word in shlex.split(entries[0]["command"]):
    if word.startswith("@"):
        with open(os.path.join(entries[0]["directory"], word[1:])) as rsp:
            words += shlex.split(rsp.read())
    else:
        words.append(word)
for at, word in enumerate(words):
    if word.startswith(("-I", "-D")) and word != "-DNDEBUG":
        print(word)
    elif word == "-isystem":
        print(word + "\n" + words[at + 1])
PY
}

# One Win32 file for one target, with the flags its build gives it.
tidy_win32() {
  local target=$1 file=$2
  local flags=(--target="$target" -std=c++17)
  mapfile -t -O 2 flags < <(database_flags "$file")
  # A program entered at wmain needs -municode (which defines UNICODE); the
  # kit's build line gives it to every file of such a program.
  if grep -q '\<wmain(' "$file"; then flags+=(-municode); fi
  local dir
  while IFS= read -r dir; do flags+=(-isystem "$dir"); done < <(mingw_includes "$target")
  clang-tidy --quiet "$file" -- "${flags[@]}" 2>/dev/null
}

# The agent is built for both targets; the host side for 32-bit Windows only.
jobs=()
for file in "${win32[@]}"; do
  jobs+=("i686-w64-mingw32 $file")
  case "$file" in src/*) jobs+=("x86_64-w64-mingw32 $file") ;; esac
done
echo "analyse: clang-tidy, ${#win32[@]} Win32 files (${#jobs[@]} runs): ${win32[*]}"
running=0
for job in "${jobs[@]}"; do
  if [ "$running" -ge 2 ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  # shellcheck disable=SC2086 # the target and the file, neither with blanks
  tidy_win32 $job &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

# (Not over the host library's and the tools' GoogleTest files, whose macros cppcheck
# cannot expand without GoogleTest's headers.)
for platform in native win32A win64; do
  echo "analyse: cppcheck ($platform)"
  cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --language=c++ --platform="$platform" -q -ihost/tests -itools/tests \
    "${folders[@]/#/-I}" "${folders[@]}" || status=1
done

# Run from the root, so a `source scripts/...` is followed as the scripts do.
mapfile -t scripts < <(find scripts bench tests -name '*.sh' | sort)
echo "analyse: shellcheck, ${#scripts[@]} scripts"
shellcheck --external-sources "${scripts[@]}" || status=1

if [ "$status" -ne 0 ]; then
  echo "analyse: findings above" >&2
  exit 1
fi
echo "analyse: clean"
