#!/usr/bin/env bash
# The main job: runs the driver library through tfhost against the bundled service simulator.
# Installs what is missing, builds the targets it needs in the default preset if they are not
# built yet, starts tfsimulator on a free loopback port with a private temporary folder, and runs a
# day at the till (demo/session.tfs): OPEN, ELIGIBILITY, PRINT (a tax-free form issued through the
# shopper page in the browser window), CHECKSTATUS, REPRINT, VOID, CHECKSTATUS, GETSUPPORT, CLOSE.
# Each answer is printed with a one-line summary; each call's voucher is kept in
# build/.../demo-output under the call's name (PRINT_…, REPRINT_…, VOID_…).
#
# With a display (DISPLAY or WAYLAND_DISPLAY set) the shopper page waits for a person to confirm
# it; without one the demo runs under Xvfb (xvfb-run -a) and the page submits itself.
#   QV_DEMO_AUTOSUBMIT=MS   the page submits itself after MS ms even with a display
#   QV_DEMO_VOUCHER=text    text vouchers printed through the printer manager stand-in (default pdf)
# Safe to run again at any time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Only what the demo needs (the tests need more: scripts/test.sh installs that).
bash scripts/setup.sh --demo

# QV_BUILD_DIR picks another build folder (configured like the default preset) when set.
build="${QV_BUILD_DIR:-$root/build/default}"
bin="$build/bin"
targets=(QVTF_VEZOVO_10 tfhost tfsimulator QVRP_GENERIC_10 QvReceiptPrinterManager qvshopperform)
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

# Every PDF voucher handed to the viewer is copied at once, numbered: the library names a voucher
# file by its number and the second it was written, so a REPRINT or VOID in the same second as the
# PRINT would write over the PRINT's file. With a display the copy is then opened; without one the
# hand-over is only written down, as nobody can look at a viewer on a virtual display.
mkdir -p "$work/vouchers"
: >"$work/opened.txt"
opener="$work/opener.sh"
cat >"$opener" <<OPENER
#!/bin/sh
n=\$(( \$(wc -l <"$work/opened.txt") + 1 ))
copy="$work/vouchers/\$(printf %02d "\$n")-\$(basename "\$1")"
cp "\$1" "\$copy" 2>/dev/null || copy="\$1"
printf '%s\\n' "\$copy" >>"$work/opened.txt"
if [ -n "\${DISPLAY:-}\${WAYLAND_DISPLAY:-}" ] && [ -z "\${QV_DEMO_NO_VIEWER:-}" ]; then
  xdg-open "\$copy" >/dev/null 2>&1 &
fi
OPENER
chmod +x "$opener"
export QV_OPEN_COMMAND="$opener"

# Who fills in the shopper page: a person at a real display, else the page itself under Xvfb.
runner=()
sim_args=(--cert-dir "$work")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ -n "${QV_DEMO_AUTOSUBMIT:-}" ]; then
    sim_args+=(--autosubmit "$QV_DEMO_AUTOSUBMIT")
    echo "demo: the shopper page opens in a window and submits itself after ${QV_DEMO_AUTOSUBMIT} ms"
  else
    echo "demo: at PRINT the shopper page opens in a window: check the data and press Confirm"
  fi
else
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
  sim_args+=(--autosubmit "${QV_DEMO_AUTOSUBMIT:-300}")
  export QV_DEMO_NO_VIEWER=1
  echo "demo: no display: the shopper window runs under Xvfb and its page submits itself"
fi
voucher="${QV_DEMO_VOUCHER:-pdf}"
sim_args+=(--voucher "$voucher")
export QV_PRINTER_OUTPUT_DIR="$work/printer"
mkdir -p "$QV_PRINTER_OUTPUT_DIR"

"$bin/tfsimulator" "${sim_args[@]}" >"$work/simulator.out" 2>"$work/simulator.err" &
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

# The sale happens now, so it lies inside the store's issuing period.
now="$(date +%Y-%m-%dT%H:%M:%S)"
day="$(date +%Y%m%d)"
for template in demo/*.xml.in; do
  name="$(basename "$template" .in)"
  sed -e "s|{URL}|$url|g" -e "s|{NOW}|$now|g" -e "s|{DAY}|$day|g" "$template" >"$work/$name"
done
cp demo/session.tfs "$work/session.tfs"

status=0
# tfhost's notes on standard error (which call waits, a failed call's log lines) stay in place
# between the answers.
"${runner[@]}" "$bin/tfhost" --lib "$bin/QVTF_VEZOVO_10.so" --summary --script "$work/session.tfs" 2>&1 |
  tee "$work/session.out" || status=$?

echo
echo "demo: the day at the till"
sed -n 's/^== \([A-Z]*\).*/\1/p' "$work/session.out" >"$work/exports"
sed -n 's/^-- summary: //p' "$work/session.out" | paste -d '\t' "$work/exports" - | sed 's/^/  /; s/\t/: /'

# Which call each voucher belongs to: every PRINT, REPRINT or VOID that answered 0 output one
# voucher, in the order of the calls (a PDF handed to the viewer, or a text voucher printed through
# the printer manager stand-in as a shopper's and a store's job). Kept beside the build under the
# call's name.
out="$build/demo-output"
mkdir -p "$out"
rm -f "$out"/PRINT_* "$out"/REPRINT_* "$out"/VOID_* "$out"/TFPL_*.pdf "$out"/QvReceiptPrinter_*.txt
awk '/^== / { call = $2 } /^-- result: / { if ($3 == "0" && (call == "PRINT" || call == "REPRINT" || call == "VOID")) print call }' \
  "$work/session.out" >"$work/voucher-calls"
mapfile -t calls <"$work/voucher-calls"
vouchers=()
if [ "$voucher" = text ]; then
  # One voucher per shopper's copy (the job that starts with the form's title), its store copy after it.
  group=-1
  while read -r job; do
    # The title is printed double width (T A X - F R E E   F O R M).
    if grep -Eq 'T ?A ?X ?- ?F ?R ?E ?E +F ?O ?R ?M' "$job"; then group=$((group + 1)); fi
    ((group >= 0)) && vouchers[group]="${vouchers[group]:+${vouchers[group]} }$job"
  done < <(ls "$QV_PRINTER_OUTPUT_DIR"/QvReceiptPrinter_*.txt 2>/dev/null |
             sed 's/.*_\([0-9]*\)\.txt$/\1 &/' | sort -n | cut -d' ' -f2-)  # in job order
else
  mapfile -t vouchers <"$work/opened.txt"
fi
for i in "${!vouchers[@]}"; do
  call="${calls[i]:-call $((i + 1))}"
  for file in ${vouchers[i]}; do
    name="$(basename "$file")"
    name="${call// /_}_${name#[0-9][0-9]-}"
    cp "$file" "$out/$name"
    echo "demo: $call voucher: $out/$name"
  done
done
if ((${#vouchers[@]} == 0)); then
  echo "demo: no voucher was written"
elif [ "$voucher" = pdf ] && [ -n "${QV_DEMO_NO_VIEWER:-}" ]; then
  echo "demo: no viewer was opened (the hand-overs were recorded)"
fi
echo "demo: device log in $bin/LogFiles/TaxFree/"
exit "$status"
