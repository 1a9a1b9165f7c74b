#!/usr/bin/env bash
# Runs the guide's C host against the simulator: OPEN, ELIGIBILITY and CLOSE must all succeed.
# Usage: run_example_host.sh HOST LIBRARY TFSIMULATOR
set -euo pipefail
host="$1" library="$2" simulator="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-host-XXXXXX")"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
"$simulator" --cert-dir "$work" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
url="" cert=""
for _ in $(seq 1 300); do
  url="$(sed -n 's/^URL //p' "$work/sim.out" | head -n1)"
  cert="$(sed -n 's/^CERT //p' "$work/sim.out" | head -n1)"
  [ -n "$url" ] && [ -n "$cert" ] && break
  sleep 0.1
done
[ -n "$url" ] && [ -n "$cert" ] || { cat "$work/sim.err" >&2; echo "tfsimulator did not start" >&2; exit 1; }
export SSL_CERT_FILE="$cert"
out="$("$host" "$library" "$url")" || { echo "$out"; echo "the C host failed" >&2; exit 1; }
echo "$out"
grep -q '^<Handle>1</Handle>' <<<"$out"
grep -q '^<ResponseStatus>True</ResponseStatus>' <<<"$out"
[ "$(grep -c -- '^-- result: 0$' <<<"$out")" = 3 ]
