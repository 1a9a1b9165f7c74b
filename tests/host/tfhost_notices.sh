#!/usr/bin/env bash
# tfhost tells what a slow call waits for, and after a failed call shows the device log's error
# lines: the simulator answers the store configuration 3 s late (the notice comes after 1 s) and with an error, which the
# answer reports only as its outcome ("Country CH not found in list").
# Usage: tfhost_notices.sh TFHOST LIBRARY TFSIMULATOR DEMO_DIR
set -euo pipefail
tfhost="$1" library="$2" simulator="$3" demo="$4"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-tfhost-XXXXXX")"
sim_pid=""
cleanup() {
  [ -z "$sim_pid" ] || { kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
"$simulator" --cert-dir "$work/sim" --scenario GetStoreConfig=delay:3000 \
  --scenario "GetStoreConfig=error:E04:Store not enabled" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 300); do grep -q '^URL ' "$work/sim.out" && break; sleep 0.1; done
url="$(sed -n 's/^URL //p' "$work/sim.out")"
[ -n "$url" ] || { cat "$work/sim.err" >&2; echo "tfsimulator did not start" >&2; exit 1; }
export SSL_CERT_FILE="$work/sim/cert.pem"
# A log of its own: other tests run the demo's requests beside it, and the last operation of a
# shared log could be theirs.
for f in open eligibility-eligible close; do
  sed "s|{URL}|$url|g; s|<LogId>demo</LogId>|<LogId>notices</LogId>|" "$demo/$f.xml.in" >"$work/$f.xml"
done
printf 'OPEN open.xml\nELIGIBILITY eligibility-eligible.xml\nCLOSE close.xml\n' >"$work/session.tfs"
"$tfhost" --lib "$library" --script "$work/session.tfs" >"$work/out" 2>"$work/err"
cat "$work/out"
echo "--- standard error:"
cat "$work/err"
fail() { echo "tfhost notices: $*" >&2; exit 1; }
grep -q -- '-- result: -1' "$work/out" || fail "ELIGIBILITY did not fail"
grep -qx 'tfhost: ELIGIBILITY: waiting for the tax-free service …' "$work/err" || fail "no waiting notice"
grep -q '^tfhost: the last error lines of the device log .*/LogFiles/TaxFree/QVTF_VEZOVO_10_notices_[0-9]*\.log:$' "$work/err" ||
  fail "no device log lines"
# The cause the answer does not carry: the service's own error, from the device log.
grep -q '^  .*WSC Message Received:.*"Type":"Error".*Store not enabled' "$work/err" || fail "the cause is not shown"
# The answers on standard output are the library's alone.
! grep -q '^tfhost:' "$work/out" || fail "notices on standard output"
echo "tfhost notices: passed"
