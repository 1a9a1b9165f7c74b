#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test in each preset.
# Usage: scripts/test.sh [preset ...]   (default: fuzz default windows asan tsan; the ctest summary comes last)
# "fuzz" builds the fuzz targets and runs each for a few seconds over its corpus and regressions.
# "windows" cross-builds the 32-bit DLL and runs its tests under Wine against the Linux simulator
# and test servers of the default preset (built here if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(fuzz default windows asan tsan)

jobs=$(nproc)
status=0

# The Windows build: third-party code for the target, the DLL and its tests, then the tests under
# Wine with the Wine server and services started outside the test runner and stopped after it.
windows() {
  # Called in a condition, where set -e does not apply: each step says for itself.
  bash scripts/windows-deps.sh || return 1
  cmake --preset windows >/dev/null || return 1
  cmake --build --preset windows -j "$jobs" || return 1
  # The Linux servers the tests under Wine talk to.
  cmake --preset default >/dev/null || return 1
  cmake --build --preset default -j "$jobs" --target tfsimulator qvwsctestserver qvhttptestserver || return 1
  trap 'bash scripts/wine-env.sh stop 2>/dev/null' EXIT
  local result=0
  bash scripts/wine-env.sh start || result=1
  if ((result == 0)); then
    ctest --preset windows -j "$jobs" || result=1
  fi
  bash scripts/wine-env.sh stop 2>/dev/null || result=1
  trap - EXIT
  return $result
}

for preset in "${presets[@]}"; do
  echo "=== preset $preset ==="
  if [[ $preset == fuzz ]]; then
    # A smoke run, not a campaign: scripts/fuzz.sh without --smoke runs the long one.
    if ! bash scripts/fuzz.sh --smoke 5; then
      status=1
    fi
    continue
  fi
  if [[ $preset == windows ]]; then
    windows || status=1
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # Tests that need a display get one of their own.
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done
exit $status
