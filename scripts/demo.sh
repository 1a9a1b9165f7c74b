#!/usr/bin/env bash
# The main job: runs the driver library through tfhost against the bundled service simulator.
# Installs what is missing, builds the four targets it needs in the default preset if they are
# not built yet, starts tfsimulator on a free loopback port with a private temporary folder, runs
# OPEN, three ELIGIBILITY calls and CLOSE (demo/session.tfs), prints each fragment and stops the
# simulator. Safe to run again at any time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

# QV_BUILD_DIR picks another build folder (configured like the default preset) when set.
build="${QV_BUILD_DIR:-$root/build/default}"
bin="$build/bin"
targets=(QVTF_VEZOVO_10 tfhost tfsimulator QVRP_GENERIC_10)
# Configure every time (quick when nothing changed): a build folder configured by an older
# checkout would not know the targets that came later.
if [ "$build" = "$root/build/default" ]; then
  cmake --preset default >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Ninja only rebuilds what is out of date, so this is quick once everything is built.
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-demo-XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The library caches the day's store configuration in $TMPDIR/MLW-Vezovo: a private TMPDIR keeps
# the demo from reading or leaving one in the user's own temporary folder.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

"$bin/tfsimulator" --cert-dir "$work" >"$work/simulator.out" 2>"$work/simulator.err" &
sim_pid=$!
url=""
cert=""
for _ in $(seq 1 300); do
  url="$(sed -n 's/^URL //p' "$work/simulator.out" | head -n1)"
  cert="$(sed -n 's/^CERT //p' "$work/simulator.out" | head -n1)"
  [ -n "$url" ] && [ -n "$cert" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: tfsimulator did not start:" >&2
    cat "$work/simulator.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$url" ] || [ -z "$cert" ]; then
  echo "demo: tfsimulator did not print its address" >&2
  exit 1
fi
echo "demo: simulator at $url"

# The simulator's self-signed certificate is the one the library is to trust.
export SSL_CERT_FILE="$cert"

for template in demo/*.xml.in; do
  name="$(basename "$template" .in)"
  sed "s|{URL}|$url|g" "$template" >"$work/$name"
done
cp demo/session.tfs "$work/session.tfs"

"$bin/tfhost" --lib "$bin/QVTF_VEZOVO_10.so" --script "$work/session.tfs"
