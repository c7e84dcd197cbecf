#!/bin/bash
# Builds the agent's fuzz target (the fuzz preset: clang++, libFuzzer, ASan,
# UBSan) in build/fuzz and runs it for a bounded time: scripts/fuzz.sh [SECONDS], 60 by
# default. It starts from the seeds in tests/fuzz/corpus and the minimized
# corpus of earlier runs in tests/fuzz/learned, with the dictionary
# tests/fuzz/agent.dict, keeps what it learns in build/fuzz/corpus, and fails
# on a finding, which it leaves in build/fuzz/findings (rerun one with:
# build/fuzz/agent_fuzz FILE). It ends with the executions and the coverage
# of the run: libFuzzer's covered edges of the target (the agent, the
# simulated NT and the checks), and its finer features.
#
# NTAGENT_FUZZ_SEED fixes libFuzzer's random seed; unset, each run picks its
# own. The test suite fixes it, so its minute repeats the start of a run
# that was checked for far longer: a finding there means a change caused it.
#
# scripts/fuzz.sh --minimize merges build/fuzz/corpus into tests/fuzz/learned:
# a small set of inputs that, with the seeds, covers every edge all of them
# cover (edges only, not hit counts, which keeps it to a few hundred files).
# Commit the result so later runs start where this one ended.
#
# scripts/fuzz.sh --plateau SECONDS also records the coverage over time
# (build/fuzz/coverage.tsv, tests/fuzz/plateau.py), draws it into
# build/fuzz/coverage.png, and says whether the second half still found new
# edges, and which inputs it added then.
set -euo pipefail
cd "$(dirname "$0")/.."

minimize=0
plateau=0
if [ "${1:-}" = "--minimize" ]; then
  minimize=1
  shift
elif [ "${1:-}" = "--plateau" ]; then
  plateau=1
  shift
fi
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS] | $0 --minimize" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (apt-get install clang)" >&2
  exit 1
fi

build=build/fuzz
seeds=tests/fuzz/corpus
learned=tests/fuzz/learned
# (A folder configured before the fuzz preset existed, from tests/fuzz alone,
# is configured afresh; its corpus and findings stay.)
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
mkdir -p "$build/corpus" "$build/findings" "$learned"

if [ "$minimize" -eq 1 ]; then
  # Merging into a copy of the seeds keeps only inputs that add to them; the
  # seeds themselves stay readable in their own folder.
  merged="$build/merged"
  rm -rf "$merged"
  mkdir -p "$merged"
  cp "$seeds"/* "$merged/"
  "$build/agent_fuzz" -merge=1 -use_counters=0 -dict=tests/fuzz/agent.dict -timeout=10 -max_len=4096 \
    "$merged" "$learned" "$build/corpus" >"$build/merge.log" 2>&1 || {
    tail -n 20 "$build/merge.log" >&2
    exit 1
  }
  for seed in "$seeds"/*; do rm -f "$merged/$(basename "$seed")"; done
  rm -rf "$learned"
  mv "$merged" "$learned"
  # shellcheck disable=SC2012 # counts the inputs, named by their hashes
  echo "fuzz: $learned holds $(ls "$learned" | wc -l) inputs ($(du -sk "$learned" | cut -f1) KiB)"
  grep -E 'MERGE-OUTER: [0-9]+ new files' "$build/merge.log" || true
  exit 0
fi

log="$build/last-run.log"
seed_flag=()
if [ -n "${NTAGENT_FUZZ_SEED:-}" ]; then
  if ! [[ "$NTAGENT_FUZZ_SEED" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: NTAGENT_FUZZ_SEED must be a positive number" >&2
    exit 2
  fi
  seed_flag=(-seed="$NTAGENT_FUZZ_SEED")
fi
# The whole output goes to the log; the console gets the milestones.
timeline=(cat)
[ "$plateau" -eq 1 ] && timeline=(python3 tests/fuzz/plateau.py "$build/coverage.tsv")
start_epoch=$(date +%s)
set +e
"$build/agent_fuzz" "$build/corpus" "$seeds" "$learned" \
  -dict=tests/fuzz/agent.dict "${seed_flag[@]}" \
  -max_total_time="$seconds" -timeout=10 -max_len=4096 \
  -artifact_prefix="$build/findings/" -print_final_stats=1 2>&1 | "${timeline[@]}" | tee "$log" |
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE|pulse)|^==|^BROKEN|^exit code|^stat::|^SUMMARY'
status=${PIPESTATUS[0]}
set -e
if [ "$plateau" -eq 1 ]; then
  python3 tests/fuzz/plateau.py --report "$build/coverage.tsv" "$build/corpus" "$start_epoch" \
    "$build/coverage.png"
fi

# libFuzzer's own figures: executed inputs, and edges covered at the end.
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1 || true)
coverage=$(grep -oE '^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 |
  sed -E 's/.*cov: ([0-9]+) ft: ([0-9]+)/\1 edges, \2 features/' || true)
started=$(grep -oE '^#[0-9]+[[:space:]]+INITED[[:space:]]+cov: [0-9]+' "$log" | head -n 1 | sed -E 's/.*cov: //' || true)
if [ "$status" -ne 0 ]; then
  echo "fuzz: finding (exit $status) after ${executions:-?} executions (log: $log); inputs in $build/findings:" >&2
  ls -1 "$build/findings" >&2 || true
  exit 1
fi
# shellcheck disable=SC2012 # counts the inputs, named by their hashes
echo "fuzz: no finding in ${seconds}s: ${executions:-?} executions," \
  "coverage ${coverage:-?} (${started:-?} edges from the corpus at start);" \
  "corpus $(ls "$build/corpus" | wc -l) inputs"
