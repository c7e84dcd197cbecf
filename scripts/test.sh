#!/bin/bash
# Builds the presets the tests need and runs every test: the native unit
# tests against the simulated NT (a part of them again under valgrind's
# memcheck), the analysers, a minute of fuzzing, then the agent and its
# end-to-end tests under wine, the soak, the PE checks and the reproducible
# and signed release.
#
# Prints one line per phase with its time and what it found, and ends with
# the verdict over the phases, "N passed, N failed". Each phase's whole
# output is in build/test-logs/; a failed phase shows the end of it. A failed
# phase does not stop the ones after it (they may fail for its sake); only
# the dependencies and wine missing stop the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
passed=0
failed=0
number=0

# phase NAME SUMMARY-PATTERN COMMAND...: runs the command with its output in
# a log, then prints the phase's line and the log's lines that match the
# pattern (or, when the phase failed, the log's last lines).
phase() {
  local name=$1 pattern=$2
  shift 2
  number=$((number + 1))
  local log
  log=$(printf '%s/%02d-%s.log' "$logs" "$number" "${name// /-}")
  local start=$SECONDS status=0
  "$@" >"$log" 2>&1 || status=$?
  local seconds=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    printf '%4ds  ok      %s\n' "$seconds" "$name"
    if [ -n "$pattern" ]; then grep -E "$pattern" "$log" | sed 's/^/              /' || true; fi
  else
    failed=$((failed + 1))
    printf '%4ds  FAILED  %s (exit %d; log: %s)\n' "$seconds" "$name" "$status" "$log"
    tail -n 30 "$log" | sed 's/^/              /'
  fi
  return 0
}

verdict() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

stop() {  # a phase the rest cannot do without failed
  echo "stopped: $1"
  verdict
  exit 1
}

start_all=$SECONDS
phase "dependencies" '^install-deps' scripts/install-deps.sh
[ "$failed" -eq 0 ] || stop "dependencies missing"

ctest_summary='tests passed|tests failed|\(Skipped\)|\(Failed\)'
phase "native build" '' bash -c 'cmake --preset native && cmake --build --preset native -j2'
phase "native tests" "$ctest_summary|crash matrix \] .*breaks|fault matrix \]|replay \]" \
  ctest --preset native -j2 -V
# The cases that read images, blocks and records again under valgrind's
# memcheck, in a build without sanitizers: a read of bytes nothing wrote.
phase "memcheck" '^memcheck:' scripts/memcheck.sh
# The analysers, then a bounded fuzzing run of the whole agent against the
# simulated NT; each fails on a finding. The fuzzing seed is fixed (see
# scripts/fuzz.sh); long runs by hand pick fresh ones.
phase "analysers" '^analyse: (clean|clang-tidy|cppcheck|shellcheck)' scripts/analyse.sh
phase "fuzzing" '^fuzz:' env NTAGENT_FUZZ_SEED="${NTAGENT_FUZZ_SEED:-20261212}" \
  scripts/fuzz.sh "${NTAGENT_FUZZ_SECONDS:-60}"

# Every wine run happens inside the project's sandbox (scripts/sandbox.sh):
# read-only file system but build/ and a private /tmp, a throwaway HOME,
# the real home folders hidden. The e2e suite runs in one sandbox, as the
# root of its own user namespace (the read-only folder tests mount a tmpfs
# there). It runs in both prefixes: 32-bit and 64-bit (WoW64).
wine_start=$SECONDS
if ! source scripts/wine-env.sh || ! ntagent_make_prefix "$WINEPREFIX64" win64; then
  stop "wine or a wine prefix is missing"
fi
if ! scripts/sandbox.sh true; then
  stop "no sandbox for the wine phases: they do not run without one"
fi
printf '%4ds  ok      wine prefixes (%s, %s), sandbox ready\n' $((SECONDS - wine_start)) \
  "$WINEPREFIX" "$WINEPREFIX64"
links=$(find build/wineprefix* -path '*drive_c*' -type l -exec sh -c \
  'case "$(readlink -f "$1")" in "$2"/*) ;; *) echo "$1";; esac' _ {} "$PWD/build" \;)
[ -z "$links" ] || stop "links under a prefix's drive_c lead out of build/: $links"

phase "win32 build" '' bash -c 'cmake --preset win32 && cmake --build --preset win32 -j2'
phase "win32 tests [sandbox]" "$ctest_summary" scripts/sandbox.sh --root ctest --preset win32 -j2
# Many jobs at once through the host library, every outcome checked; then
# jobs a killer ends at moments spread over the job, every record and flag
# file checked (a fixed seed here; runs by hand pick fresh ones).
# shellcheck disable=SC2016 # the arguments expand in the inner shell
phase "soak [sandbox]" 'jobs' bash -c 'scripts/soak.sh "$1" "$2" &&
  NTAGENT_SOAK_SEED="$5" scripts/soak.sh --kill "$3" "$4"' _ \
  "${NTAGENT_SOAK_JOBS:-200}" "${NTAGENT_SOAK_PARALLEL:-4}" \
  "${NTAGENT_SOAK_KILL_JOBS:-300}" "${NTAGENT_SOAK_KILL_PARALLEL:-8}" "${NTAGENT_SOAK_SEED:-20261213}"

# The differential replay of every scenario the platform can set up, run on
# the simulated NT and under wine in both prefixes (the real half as an
# unprivileged user in the sandbox), compared; with it the hostile
# scenarios, each refused, and their canary outside build/ intact.
# NTAGENT_REPLAY_COUNT=N replays only the first N.
phase "replay [sandbox]" 'scenarios,|^containment' scripts/replay.sh "${NTAGENT_REPLAY_COUNT:-0}"
# The conformance pack as a user of Windows runs it (conformance.cmd, from
# another folder, unprivileged), under wine in both prefixes inside the
# sandbox: nothing unexplained, the same outcome per scenario as the replay,
# nothing left behind, and its wall against set-ups that lead out.
phase "conformance pack [sandbox]" '^(32|64)-bit prefix: |the pack:|replay.sh:|same outcome|^containment' \
  scripts/conformance-wine.sh

# The README's first command as a newcomer runs it: on a fresh clone of this
# commit, where build/ does not exist yet.
fresh_sample() {
  local clone=build/fresh-clone
  rm -rf "$clone"
  git clone -q --no-hardlinks . "$clone" && git -C "$clone" checkout -q "$(git rev-parse HEAD)" &&
    (cd "$clone" && scripts/sample.sh)
  local status=$?
  rm -rf "$clone"
  return "$status"
}
phase "sample on a fresh clone [sandbox]" '^\(wdxrun exit code' fresh_sample

# The release: the programs pass the PE checks, and the same sources built
# again elsewhere give the same programs and package, byte for byte. Then
# they are signed with a throwaway certificate and every signature checked.
phase "PE checks" '^ok +(size|imports)' bash -c \
  'scripts/check-pe.sh --agent --width 32 build/win32/bin/ntagent.exe &&
   scripts/check-pe.sh --agent --width 64 build/win32/bin/ntagent64.exe &&
   scripts/check-pe.sh --agent --utf8 --width 32 build/win32/bin/ntagent-utf8.exe &&
   scripts/check-pe.sh --agent --utf8 --width 64 build/win32/bin/ntagent64-utf8.exe &&
   scripts/check-pe.sh --width 32 build/win32/bin/wdxrun.exe'
phase "reproducible release" '^(same|SHA256SUMS)' scripts/repro.sh build/win32
phase "signatures" '^sign-check' scripts/sign-check.sh
# Compiler-specific attributes stay behind src/rt/compiler.h.
phase "attributes behind compiler.h" '' bash -c \
  "! grep -rnE '__attribute__|__declspec' src | grep -v '^src/rt/compiler.h:'"

echo "all phases: $(((SECONDS - start_all) / 60)) min $(((SECONDS - start_all) % 60)) s"
verdict
