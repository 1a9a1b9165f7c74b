#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test in each preset.
# Usage: scripts/test.sh [preset ...]   (default: default asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
((${#presets[@]})) || presets=(default asan tsan)

jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== preset $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # Tests that need a display get one of their own.
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done
exit $status
