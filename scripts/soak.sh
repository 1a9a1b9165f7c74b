#!/usr/bin/env bash
# The soak: one host process (bench/soak, loading the library with dlopen) runs a sequence of
# exports in a loop against tfsimulator, sampling its resident memory, threads, open descriptors
# and temporary files every 50 operations; prints the series, the answers by export and result,
# and a verdict (exit status 0 when flat and every call answered within its bound).
#
#   bash scripts/soak.sh [--ops N] [--every N] [--sequence OPEN,ELIGIBILITY,PRINT,CHECKSTATUS,CLOSE]
#
# The shopper page submits itself (--autosubmit 0 on the simulator) and the host runs under
# xvfb-run, so PRINT needs nobody at the form. Not part of the test command.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

ops=1000
every=50
sequence="OPEN,ELIGIBILITY,PRINT,CHECKSTATUS,CLOSE"
while [ $# -gt 0 ]; do
  case "$1" in
    --ops) ops="$2"; shift 2 ;;
    --every) every="$2"; shift 2 ;;
    --sequence) sequence="$2"; shift 2 ;;
    *) echo "usage: $0 [--ops N] [--every N] [--sequence LIST]" >&2; exit 64 ;;
  esac
done

build="${QV_BUILD_DIR:-$root/build/default}"
bin="$build/bin"
if [ "$build" = "$root/build/default" ]; then
  cmake --preset default >/dev/null
fi
cmake --build "$build" --target QVTF_VEZOVO_10 QVRP_GENERIC_10 tfsimulator qv_soak_host qvshopperform -j2

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-soak-XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A private temporary folder: the host's temporary files are the ones counted.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

"$bin/tfsimulator" --cert-dir "$work" --autosubmit 0 >"$work/simulator.out" 2>"$work/simulator.err" &
sim_pid=$!
url=""
cert=""
for _ in $(seq 1 300); do
  url="$(sed -n 's/^URL //p' "$work/simulator.out" | head -n1)"
  cert="$(sed -n 's/^CERT //p' "$work/simulator.out" | head -n1)"
  [ -n "$url" ] && [ -n "$cert" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "soak: tfsimulator did not start:" >&2; cat "$work/simulator.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "soak: tfsimulator did not print its address" >&2; exit 1; }
export SSL_CERT_FILE="$cert"
# Nobody looks at the vouchers: the hand-over to a viewer does nothing.
export QV_OPEN_COMMAND=true

# The sale happens now, so it lies inside the store's issuing period; {HANDLE} and {VOUCHER} are
# left for the host, which knows them only as it goes.
now="$(date +%Y-%m-%dT%H:%M:%S)"
day="$(date +%Y%m%d)"
mkdir -p "$work/requests"
for template in "$root"/bench/soak/requests/*.xml; do
  sed -e "s|{NOW}|$now|g" -e "s|{DAY}|$day|g" "$template" >"$work/requests/$(basename "$template")"
done
echo "soak: simulator at $url; $ops operations of $sequence, sampled every $every"

host=("$bin/qv_soak_host" --lib "$bin/QVTF_VEZOVO_10.so" --requests "$work/requests" --url "$url"
      --ops "$ops" --every "$every" --sequence "$sequence")
if [[ ",$sequence," == *",PRINT,"* ]] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${host[@]}"
else
  "${host[@]}"
fi
