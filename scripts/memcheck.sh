#!/bin/bash
# Runs native unit tests under valgrind's memcheck, in a build without
# sanitizers (preset native-valgrind): memcheck sees what ASan does not, a
# read of bytes nothing wrote (a header buffer a short read left half
# filled). Any memcheck error fails the run.
#
#   scripts/memcheck.sh          the test files that read images, handle
#                                blocks and job records, and run whole jobs
#                                (the memcheck_tests target: image width,
#                                inheritance block, record I/O, debug fault
#                                pairs, spine and debug-mode runs)
#   scripts/memcheck.sh --all    every unit test (many minutes: the crash and
#                                fault matrices run each job hundreds of times)
#
# Prints "memcheck: N tests, clean" (with the times of the build and the run)
# or the errors memcheck found.
set -euo pipefail
cd "$(dirname "$0")/.."

target=memcheck_tests
if [ "${1:-}" = --all ]; then
  target=unit_tests
elif [ $# -ne 0 ]; then
  echo "usage: $0 [--all]" >&2
  exit 2
fi

if ! command -v valgrind >/dev/null 2>&1; then
  echo "memcheck: valgrind is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

start=$SECONDS
cmake --preset native-valgrind >/dev/null
cmake --build --preset native-valgrind -j2 --target "$target" >/dev/null
built=$((SECONDS - start))

log=build/native-valgrind/memcheck.log
start=$SECONDS
status=0
valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --quiet \
  "build/native-valgrind/tests/unit/$target" --gtest_brief=1 \
  >"$log" 2>&1 || status=$?
ran=$((SECONDS - start))
tests=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log")

if [ "$status" -ne 0 ]; then
  # Memcheck's reports and the tests that failed.
  grep -E '^==[0-9]+==|^\[  FAILED  \]' "$log" | head -n 60
  echo "memcheck: ${tests:-?} tests, FAILED (exit $status; built in ${built} s, ran in ${ran} s; log: $log)"
  exit 1
fi
echo "memcheck: ${tests:-?} tests, clean (built in ${built} s, ran in ${ran} s)"
