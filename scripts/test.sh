#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test in each preset.
# Usage: scripts/test.sh [preset ...]   (default: fuzz default asan tsan; the ctest summary comes last)
# "fuzz" builds the fuzz targets and runs each for a few seconds over its corpus and regressions.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(fuzz default asan tsan)

jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== preset $preset ==="
  if [[ $preset == fuzz ]]; then
    # A smoke run, not a campaign: scripts/fuzz.sh without --smoke runs the long one.
    if ! bash scripts/fuzz.sh --smoke 5; then
      status=1
    fi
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
