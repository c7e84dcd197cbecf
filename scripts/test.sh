#!/bin/bash
# Builds both presets and runs every test: the native unit tests against the
# simulated NT, then the agent and its end-to-end tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/wine-env.sh

cmake --preset native
cmake --build --preset native -j2
ctest --preset native -j2

# The analysers over the agent's sources, then a bounded fuzzing run of the
# whole agent against the simulated NT; each fails on a finding. The fuzzing
# seed is fixed (see scripts/fuzz.sh); long runs by hand pick fresh ones.
scripts/analyse.sh
NTAGENT_FUZZ_SEED="${NTAGENT_FUZZ_SEED:-20261212}" scripts/fuzz.sh "${NTAGENT_FUZZ_SECONDS:-60}"

# One wine server per prefix for every test process, stopped however the
# run ends. The e2e suite runs in both prefixes: 32-bit and 64-bit (WoW64).
# (A server already running for a prefix is used as it is.)
ntagent_make_prefix "$WINEPREFIX64" win64
wineserver -p 2>/dev/null || true
WINEPREFIX="$WINEPREFIX64" wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true; WINEPREFIX="$WINEPREFIX64" wineserver -k >/dev/null 2>&1 || true' EXIT
cmake --preset win32
cmake --build --preset win32 -j2
ctest --preset win32 -j2

# Many jobs at once through the host library, every outcome checked.
scripts/soak.sh "${NTAGENT_SOAK_JOBS:-200}" "${NTAGENT_SOAK_PARALLEL:-4}"

# A short differential replay: the first scenarios the platform can set up,
# run on the simulated NT and under wine in both prefixes, compared
# (scripts/replay.sh without a count replays all of them).
scripts/replay.sh "${NTAGENT_REPLAY_COUNT:-60}"

# The release: the programs pass the PE checks, and the same sources built
# again elsewhere give the same programs and package, byte for byte. Then
# they are signed with a throwaway certificate and every signature checked.
scripts/check-pe.sh --agent --width 32 build/win32/bin/ntagent.exe
scripts/check-pe.sh --agent --width 64 build/win32/bin/ntagent64.exe
scripts/check-pe.sh --width 32 build/win32/bin/wdxrun.exe
scripts/repro.sh build/win32
scripts/sign-check.sh
# Compiler-specific attributes stay behind src/rt/compiler.h.
if grep -rnE '__attribute__|__declspec' src | grep -v '^src/rt/compiler.h:'; then
  echo "compiler-specific attributes outside src/rt/compiler.h" >&2
  exit 1
fi
