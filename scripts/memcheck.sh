#!/bin/bash
# Runs native unit tests under valgrind's memcheck, in a build without
# sanitizers (preset native-valgrind): memcheck sees what ASan does not, a
# read of bytes nothing wrote (a header buffer a short read left half
# filled). Any memcheck error fails the run.
#
#   scripts/memcheck.sh          the cases that read images, handle blocks and
#                                job records, and whole plain jobs
#   scripts/memcheck.sh --all    every unit test (many minutes: the crash and
#                                fault matrices run each job hundreds of times)
#
# Prints "memcheck: N tests, clean" (with the times of the build and the run)
# or the errors memcheck found.
set -euo pipefail
cd "$(dirname "$0")/.."

# The cases whose code fills buffers from files or blocks, and every job
# kind once from start to end:
#   images   the image-width read, and the block layout chosen from it;
#   blocks   the handle-inheritance block, built and parsed from a parent's;
#   records  the record's load (whole, short, in pieces, failing), its stores
#            under faults, the flag file after them, and debug mode's reports;
#   jobs     the plain-job spine and the job kinds of the same-outcome table.
filter='Files/ImageWidthTest.*'
filter+=':Cases/EachChildGetsTheBlockInItsOwnLayoutTest.*'
filter+=':InheritanceTest.*:Cases/StandardHandlesDescribeTheFirstSlotsTest.*'
filter+=':Cases/ParentBlock*:Cases/MalformedParentBlockIsIgnoredTest.*'
filter+=':Cases/BlockIsReleasedRightAfterTheStartWhateverItsResultTest.*'
filter+=':Cases/LoadFailureTest.*:Cases/RecordInPiecesTest.*:Stores/StoreFaultTest.*'
filter+=':Cases/StartedMarkerReplacesHostStatusAndCutsALongerFileTest.*'
filter+=':Cases/FlagDeletionTest.*:Faults/DebugFaultPairCaseTest.*'
filter+=':SpineTest.*:Cases/SameOutcomeTest.*'
if [ "${1:-}" = --all ]; then
  filter='*'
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
cmake --build --preset native-valgrind -j2 --target unit_tests >/dev/null
built=$((SECONDS - start))

log=build/native-valgrind/memcheck.log
start=$SECONDS
status=0
valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --quiet \
  build/native-valgrind/tests/unit/unit_tests --gtest_filter="$filter" --gtest_brief=1 \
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
