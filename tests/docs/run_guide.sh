#!/usr/bin/env bash
# Runs the integrator guide's first steps exactly as written: the block marked
# "<!-- checked commands: MODE simulator -->" in the background, as the guide's first terminal, and
# once the simulator has printed its address, the block "MODE host" as the second terminal.
#   run_guide.sh source GUIDE BUILD_DIR SOURCE_DIR   in a source tree whose build/default is BUILD_DIR
#   run_guide.sh package GUIDE ROOT                   with the packages unpacked in ROOT, seen at /usr
# The guide names a fixed port and folders in /tmp, as a person's first steps would. So that the
# test never meets another run (or a person's simulator) on that port or in those folders, the
# commands run in private network and mount namespaces: their own loopback interface, their own
# /tmp, and for the packages the unpacked /usr laid over the system's (read-only), which is the
# machine with the packages installed. Needs root for the namespaces; exits 77 (skipped) without.
set -euo pipefail
mode="$1" guide="$2"

if ! unshare -m -n true 2>/dev/null; then
  echo "guide test: no private mount and network namespaces here (needs root): skipped"
  exit 77
fi

# Outside /tmp, which the commands get a private one of.
work="$(mktemp -d "${QV_GUIDE_WORK:-$PWD}/qv-guide-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The two blocks of the mode, as written (the four-space indentation of the guide removed).
extract() {
  awk -v marker="<!-- checked commands: $1 -->" '
    $0 == marker { on = 1; next }
    on && /^    / { print substr($0, 5); seen = 1; next }
    on && seen { exit }
  ' "$guide"
}
extract "$mode simulator" >"$work/simulator.sh"
extract "$mode host" >"$work/host.sh"
[ -s "$work/simulator.sh" ] && [ -s "$work/host.sh" ] || { echo "guide test: no '$mode' blocks in $guide" >&2; exit 1; }
echo "--- first terminal:"; cat "$work/simulator.sh"
echo "--- second terminal:"; cat "$work/host.sh"

mkdir -p "$work/home"
case "$mode" in
  source)
    # A source tree whose build folder is the one under test.
    build="$3" source="$4"
    tree="$work/tree"
    mkdir -p "$tree/build"
    ln -s "$build" "$tree/build/default"
    for f in demo docs include; do ln -s "$source/$f" "$tree/$f"; done
    overlay=""
    ;;
  package)
    tree="$work/home"
    overlay="$3/usr"
    ;;
  *) echo "usage: run_guide.sh source|package GUIDE ..." >&2; exit 64 ;;
esac

cat >"$work/inner.sh" <<'INNER'
set -eu
work="$1" tree="$2" overlay="$3"
ip link set lo up
# The packages over /usr first: their folder may be under the /tmp hidden next.
[ -z "$overlay" ] || mount -t overlay qvguide -o "lowerdir=$overlay:/usr" /usr
[ -z "$QV_GUIDE_KEEP" ] || mount --bind /tmp "$QV_GUIDE_HOLD"
mount -t tmpfs -o mode=1777 qvguide /tmp
for top in $QV_GUIDE_KEEP; do
  mkdir -p "/tmp/$top"
  mount --bind "$QV_GUIDE_HOLD/$top" "/tmp/$top"
done
# A person's shell: their own home, no temporary folder of the test's.
export HOME="$work/home"
unset TMPDIR XDG_STATE_HOME XDG_DATA_HOME
cd "$tree"
setsid bash "$work/simulator.sh" >"$work/simulator.out" 2>&1 </dev/null &
sim=$!
stop() { kill -TERM -- "-$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 1 300); do
  grep -q '^URL ' "$work/simulator.out" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
cat "$work/simulator.out"
grep -q '^URL wss://127.0.0.1:' "$work/simulator.out" || { echo "guide test: the simulator did not start" >&2; exit 1; }
status=0
bash -e "$work/host.sh" >"$work/host.out" 2>&1 || status=$?
cat "$work/host.out"
exit "$status"
INNER

# What the private /tmp must still show: the top folders of /tmp that hold this run's files (a
# clone, a build or a package under /tmp), bound back in from a hold outside it.
keep=""
for path in "$work" "${3:-}" "${4:-}"; do
  [ -n "$path" ] || continue
  real="$(readlink -f "$path")"
  case "$real" in /tmp/?*) top="${real#/tmp/}"; keep="$keep ${top%%/*}" ;; esac
done
hold=""
if [ -n "$keep" ]; then
  hold="$(mktemp -d /run/qv-guide-hold-XXXXXX 2>/dev/null || mktemp -d /var/tmp/qv-guide-hold-XXXXXX)"
  trap 'rmdir "$hold" 2>/dev/null; rm -rf "$work"' EXIT
fi

status=0
QV_GUIDE_KEEP="$keep" QV_GUIDE_HOLD="$hold" unshare -m -n bash "$work/inner.sh" "$work" "$tree" "$overlay" || status=$?
((status == 0)) || { echo "guide test: the $mode commands failed (status $status)" >&2; exit 1; }

# tfhost's session and the C host: OPEN, ELIGIBILITY, CLOSE each, all answered 0, both eligible.
out="$work/host.out"
for call in "== OPEN open.xml" "== ELIGIBILITY eligibility-eligible.xml" "== CLOSE close.xml"; do
  grep -qx -- "$call" "$out" || { echo "guide test: tfhost ran no '$call'" >&2; exit 1; }
done
[ "$(grep -c -- '^-- result: 0$' "$out")" = 6 ] || { echo "guide test: not every call answered 0" >&2; exit 1; }
[ "$(grep -c '^<ResponseStatus>True</ResponseStatus>' "$out")" = 2 ] ||
  { echo "guide test: the sale was not found eligible twice" >&2; exit 1; }
echo "guide test: the $mode commands work as written"
