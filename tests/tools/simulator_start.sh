#!/usr/bin/env bash
# How tfsimulator starts and stops as a person meets it: the --cert-dir it is given is created (with
# its parents) and kept; a certificate folder of its own leaves nothing behind, also when the start
# fails; a busy port is named with the way out.
# Usage: simulator_start.sh TFSIMULATOR
set -euo pipefail
simulator="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-simstart-XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "simulator start: $*" >&2; exit 1; }
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# Starts the simulator in the background with the given options; sets sim and port.
start() {
  local out="$work/out.${#pids[@]}"
  "$simulator" "$@" >"$out" 2>"$out.err" &
  sim=$!
  pids+=("$sim")
  for _ in $(seq 1 300); do grep -q '^URL ' "$out" && break; kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
  port="$(sed -n 's|^URL wss://127.0.0.1:\([0-9]*\)/$|\1|p' "$out")"
  [ -n "$port" ] || { cat "$out.err" >&2; fail "did not start with $*"; }
}
stop() { kill -TERM "$1"; wait "$1" || fail "a clean stop did not exit 0"; }

# 1. A --cert-dir that does not exist yet, two levels deep: created, and kept after the stop.
start --cert-dir "$work/new/sim"
[ -s "$work/new/sim/cert.pem" ] && [ -s "$work/new/sim/key.pem" ] || fail "no certificate in the new --cert-dir"
grep -qx "CERT $work/new/sim/cert.pem" "$work/out.0" || fail "CERT names another file"
stop "$sim"
[ -s "$work/new/sim/cert.pem" ] || fail "the given --cert-dir was not kept"

# 2. Without --cert-dir: a folder of its own in TMPDIR while it runs, none after.
start
[ "$(find "$TMPDIR" -maxdepth 1 -name 'tfsimulator-*' | wc -l)" = 1 ] || fail "no certificate folder while running"
first_port="$port" first="$sim"

# 3. Its port taken: the start fails naming the port and --port 0, and leaves no folder behind.
status=0
"$simulator" --port "$first_port" >"$work/busy.out" 2>"$work/busy.err" || status=$?
cat "$work/busy.err"
[ "$status" = 1 ] || fail "a busy port gave exit status $status"
grep -q "port $first_port on 127.0.0.1 is in use by another program; --port 0 picks a free one" "$work/busy.err" ||
  fail "the busy port is not named"
[ "$(find "$TMPDIR" -maxdepth 1 -name 'tfsimulator-*' | wc -l)" = 1 ] || fail "the failed start left a folder"
stop "$first"
[ -z "$(find "$TMPDIR" -maxdepth 1 -name 'tfsimulator-*')" ] || fail "the certificate folder stayed after the stop"
echo "simulator start: passed"
