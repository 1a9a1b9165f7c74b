#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test in each preset.
# Usage: scripts/test.sh [preset ...]   (default: fuzz default windows windows64 asan tsan; the ctest
# summary comes last)
# "fuzz" builds the fuzz targets and runs each for a few seconds over its corpus and regressions.
# "windows" cross-builds the 32-bit DLL and runs its tests under Wine against the Linux simulator
# and test servers of the default preset (built here if missing). "windows64" does the same for the
# 64-bit DLL, building only what its tests need and running the export contract and the exchange
# with the simulator under 64-bit Wine (the unit suites are the same sources as the 32-bit ones).
# Each then packages its width for a store twice (scripts/package-windows.sh) and compares the bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(fuzz default windows windows64 asan tsan)

jobs=$(nproc)
status=0

# Objects compiled before, by this or another checkout, come from the compiler cache: the six
# builds share most of their sources with earlier runs. Paths below the checkout are hashed
# relative to it, so a fresh clone elsewhere finds them too.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi

# A Windows build (windows: 32-bit, windows64: 64-bit): third-party code for the target, the DLL
# and its tests, then the tests under Wine with the Wine server and services started outside the
# test runner and stopped after it.
windows() {
  local preset=$1 width=32 env_args=()
  if [[ $preset == windows64 ]]; then
    width=64
    env_args=(--64)
  fi
  # Called in a condition, where set -e does not apply: each step says for itself.
  bash scripts/windows-deps.sh "$width" || return 1
  cmake --preset "$preset" >/dev/null || return 1
  cmake --build --preset "$preset" -j "$jobs" || return 1
  # The Linux servers the tests under Wine talk to.
  cmake --preset default >/dev/null || return 1
  cmake --build --preset default -j "$jobs" --target tfsimulator qvwsctestserver qvhttptestserver || return 1
  trap "bash scripts/wine-env.sh ${env_args[*]} stop 2>/dev/null" EXIT
  local result=0
  bash scripts/wine-env.sh "${env_args[@]}" start || result=1
  if ((result == 0)); then
    ctest --preset "$preset" -j "$jobs" || result=1
  fi
  bash scripts/wine-env.sh "${env_args[@]}" stop 2>/dev/null || result=1
  trap - EXIT
  # The store's package of this width, built twice: the same bytes.
  bash scripts/package-windows.sh --twice "$width" || result=1
  return $result
}

timings=()
started=$SECONDS
for preset in "${presets[@]}"; do
  echo "=== preset $preset (${#timings[@]} before it in $((SECONDS - started)) s: ${timings[*]:-none}) ==="
  since=$SECONDS
  if [[ $preset == fuzz ]]; then
    # A smoke run, not a campaign: scripts/fuzz.sh without --smoke runs the long one.
    if ! bash scripts/fuzz.sh --smoke 5; then
      status=1
    fi
    timings+=("$preset $((SECONDS - since)) s")
    continue
  fi
  if [[ $preset == windows || $preset == windows64 ]]; then
    windows "$preset" || status=1
    timings+=("$preset $((SECONDS - since)) s")
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # Tests that need a display get one of their own.
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
  timings+=("$preset $((SECONDS - since)) s")
done
# The runner's summary stays the last thing printed; the times go to a file.
printf '%s\n' "${timings[@]}" "all $((SECONDS - started)) s" >build/test-times.txt
exit $status
