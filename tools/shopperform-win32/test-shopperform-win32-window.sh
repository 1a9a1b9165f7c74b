#!/usr/bin/env bash
# Tests of the Windows shopper form's window under Wine, on the display the caller provides
# (xvfb-run): the window, its message box and its close paths, with no loader or with the stand-in
# loader (no browser runtime exists here), and the redirect rule against the stand-in runtime's
# navigation scripts. A probe program plays the person.
#   test-shopperform-win32-window.sh <qvshopperform.exe> <WebView2Loader.dll stand-in> <qvshopperform_probe.exe>
# Wine runs in a private prefix whose desktop has a display (see wine-prefix.sh).
set -u
helper=$1 loader=$2 probe=$3
shift 3
if [ -z "${DISPLAY:-}" ]; then
  echo "FAIL: no display (run under xvfb-run)"
  exit 1
fi
default_prefix=$(cd "$(dirname "$helper")/.." && pwd)/wineprefix-shopperform-display
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"

mkdir -p "$work/alone" "$work/withloader"
cp "$helper" "$work/alone/qvshopperform.exe"
cp "$helper" "$work/withloader/qvshopperform.exe"
cp "$loader" "$work/withloader/WebView2Loader.dll"

base='https://localhost:8443'
page="$base/form"
redirect="$base/done/"

# form <name> <helper> <probe action> <expected helper status> <expected probe lines...>
# Loader stand-in settings come from the caller's environment.
form() {
  local name=$1 program=$2 action=$3 expected=$4
  shift 4
  timeout -k 5 120 "${runner[@]}" "$program" "$page" "$redirect" >/dev/null 2>"$work/$name.err" &
  local helperPid=$!
  timeout -k 5 120 "${runner[@]}" "$probe" "$action" >"$work/$name.probe" 2>/dev/null &
  local probePid=$!
  wait "$helperPid"
  local status=$?
  # Once the form is gone the probe has nothing left to wait for.
  for _ in $(seq 100); do kill -0 "$probePid" 2>/dev/null || break; sleep 0.1; done
  kill "$probePid" 2>/dev/null
  wait "$probePid"
  local probeStatus=$?
  [ "$probeStatus" -eq 0 ] || fail "$name: the probe failed ($probeStatus): $(cat "$work/$name.probe")"
  [ "$status" -eq "$expected" ] || fail "$name: helper status $status, expected $expected"
  local line
  for line in "$@"; do
    tr -d '\r' <"$work/$name.probe" | grep -qxF -- "$line" || fail "$name: the probe did not report '$line':
$(cat "$work/$name.probe")"
  done
}
# stderr_has <name> <line>
stderr_has() { tr -d '\r' <"$work/$1.err" | grep -qxF -- "$2" || fail "$1: no line '$2' on stderr:
$(cat "$work/$1.err")"; }

shown='form: Issue Vezovo Tax-Free; client 1078x703'

# No loader: the error box, centred, then the empty form until it is closed: status 2.
form noloader "$work/alone/qvshopperform.exe" box 2 "$shown" \
  'box: Issue Vezovo Tax-Free; Error initializing WebView: $8007007E; centred' 'box closed; form still open' 'form closed'
stderr_has noloader 'Error initializing WebView: $8007007E'

# The runtime's creation failing later, from the message loop, as the runtime reports it.
QV_STANDIN_LOADER_MODE=async QV_STANDIN_LOADER_RESULT=8007000E \
  form asyncfailure "$work/withloader/qvshopperform.exe" box 2 "$shown" \
  'box: Issue Vezovo Tax-Free; Error initializing WebView: $8007000E; centred' 'box closed; form still open' 'form closed'
stderr_has asyncfailure 'Error initializing WebView: $8007000E'

# Closed while the browser is still being created: an abort.
QV_STANDIN_LOADER_MODE=pending form pending "$work/withloader/qvshopperform.exe" close 1 "$shown" 'form closed'

# navigate <name> <expected status> <script>: the stand-in runtime plays the script (addresses,
# "fail", "crash", "close") after the form's own Navigate; every navigation is traced.
navigate() {
  local name=$1 expected=$2 script=$3
  QV_SHOPPERFORM_TRACE=1 QV_STANDIN_LOADER_MODE=runtime QV_STANDIN_RUNTIME_SCRIPT=$script \
    timeout -k 5 120 "${runner[@]}" "$work/withloader/qvshopperform.exe" "$page" "$redirect" >/dev/null 2>"$work/$name.err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "$name: helper status $status, expected $expected:
$(cat "$work/$name.err")"
}

# The browser is created in the form, InPrivate (nothing of one shopper's browsing is kept for the
# next), fills its client area but 3 pixels, opens the page.
private='runtime stand-in: controller for the window "Issue Vezovo Tax-Free"; InPrivate 1; profile (default)'
navigate redirect 0 "$base/step2 $redirect"
for line in "$private" 'runtime stand-in: bounds 3,3,1075,700' \
  'runtime stand-in: visible 1' "runtime stand-in: navigate $page" "navigation: $base/step2" "navigation: $redirect" \
  'runtime stand-in: controller closed'; do
  stderr_has redirect "$line"
done
# A runtime without controller options (older than the form accepts): the plain controller.
QV_STANDIN_RUNTIME_ENVIRONMENT10=absent navigate plain 0 "$redirect"
stderr_has plain 'runtime stand-in: controller for the window "Issue Vezovo Tax-Free"; no options'
stderr_has plain "navigation: $redirect"
# One that has them but cannot make them: the form fails rather than keep the shopper's data.
QV_STANDIN_LOADER_MODE=runtime QV_STANDIN_RUNTIME_OPTIONS_RESULT=80004001 \
  form nooptions "$work/withloader/qvshopperform.exe" box 2 "$shown" \
  'box: Issue Vezovo Tax-Free; Error initializing WebView: $80004001; centred' 'box closed; form still open' 'form closed'
stderr_has nooptions 'Error initializing WebView: $80004001'
! tr -d '\r' <"$work/nooptions.err" | grep -q 'controller for the window' ||
  fail "nooptions: a controller was created: $(cat "$work/nooptions.err")"

# Only the whole address in its own letter case ends the form: after the near misses the page
# closes its window, which is the abort (an OK would have ended the form at the first match).
navigate nearmisses 1 "$base/DONE/ $base/done $redirect?step=2 $redirect#top close"
for target in "$base/DONE/" "$base/done" "$redirect?step=2" "$redirect#top"; do
  stderr_has nearmisses "navigation: $target"
done
# A page that cannot be loaded keeps the form open and says why.
navigate unreachable 1 "fail close"
stderr_has unreachable "Page not loaded: $page: web error status 6"

# The browser process ending: the error box, then closing the form is the abort.
QV_STANDIN_LOADER_MODE=runtime QV_STANDIN_RUNTIME_SCRIPT=crash \
  form crashed "$work/withloader/qvshopperform.exe" box 1 "$shown" \
  'box: Issue Vezovo Tax-Free; Error initializing WebView: $80004005; centred' 'box closed; form still open' 'form closed'
stderr_has crashed 'browser process failed (kind 0)'

# Pre-started: window and browser set up hidden, the page opened when standard input ends with
# its address. The probe sees the window hidden while the address has not come.
mkfifo "$work/input"
QV_SHOPPERFORM_TRACE=1 QV_STANDIN_LOADER_MODE=runtime QV_STANDIN_RUNTIME_SCRIPT= \
  timeout -k 5 120 "${runner[@]}" "$work/withloader/qvshopperform.exe" --page-from-stdin "$redirect" \
  <"$work/input" >/dev/null 2>"$work/prestart.err" &
prestartPid=$!
exec 3>"$work/input"
timeout -k 5 120 "${runner[@]}" "$probe" hidden >"$work/prestart.hidden" 2>/dev/null
grep -qxF 'form hidden' <(tr -d '\r' <"$work/prestart.hidden") || fail "prestart: $(cat "$work/prestart.hidden")"
printf '%s\n' "$page" >&3
exec 3>&-
timeout -k 5 120 "${runner[@]}" "$probe" close >"$work/prestart.probe" 2>/dev/null ||
  fail "prestart: the probe failed: $(cat "$work/prestart.probe")"
wait "$prestartPid"
status=$?
[ "$status" -eq 1 ] || fail "prestart: helper status $status, expected 1"
stderr_has prestart "runtime stand-in: navigate $page"
stderr_has prestart "$private"
# The browser was ready before the address came, the page's request went out as it came, and the
# window showed only then (its first paint overlaps the page's answer).
order=$(tr -d '\r' <"$work/prestart.err" | grep -E 'controller for the window|waiting for the page address|page address received|window shown|navigate ' |
  sed -E 's/^trace [0-9.]+ //; s/^runtime stand-in: //; s/ .*//')
expectedOrder=$'waiting\ncontroller\npage\nnavigate\nwindow'
[ "$(printf '%s' "$order" | tr '\n' ' ')" = "$(printf '%s' "$expectedOrder" | tr '\n' ' ')" ] ||
  fail "prestart: steps out of order: $(printf '%s' "$order" | tr '\n' ' ')"
# An address that never comes: ended unseen.
QV_SHOPPERFORM_TRACE=1 QV_STANDIN_LOADER_MODE=runtime \
  timeout -k 5 120 "${runner[@]}" "$work/withloader/qvshopperform.exe" --page-from-stdin "$redirect" \
  </dev/null >/dev/null 2>"$work/noaddress.err"
status=$?
[ "$status" -eq 1 ] || fail "noaddress: helper status $status, expected 1"
matches_err() { tr -d '\r' <"$work/$1.err" | grep -qE -- "$2"; }
matches_err noaddress 'no page address: ending without a window$' || fail "noaddress: $(cat "$work/noaddress.err")"
! matches_err noaddress 'window shown' || fail "noaddress: the window was shown"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
