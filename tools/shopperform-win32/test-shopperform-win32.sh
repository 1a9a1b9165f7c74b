#!/usr/bin/env bash
# Tests of the Windows shopper form helper that need no browser runtime, run under Wine:
#   test-shopperform-win32.sh <qvshopperform.exe> <qvshopperform_standin.exe> <WebView2Loader.dll stand-in>
# Wine runs in a private prefix whose desktop has no display (see wine-prefix.sh).
set -u
helper=$1 standin=$2 loader=$3
shift 3
default_prefix=$(cd "$(dirname "$helper")/.." && pwd)/wineprefix-shopperform
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
unset DISPLAY WAYLAND_DISPLAY

# run <name> <expected status> <program> [args...]: standard error lands in $work/<name>.err
run() {
  local name=$1 expected=$2
  shift 2
  # Bounded: a runner that brought a display would leave a message box waiting for a person.
  timeout -k 5 120 "${runner[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected; stderr:
$(cat "$work/$name.err")"
}
# has <name> <fixed line>: the exact line is on the program's standard error
has() { tr -d '\r' <"$work/$1.err" | grep -qxF -- "$2" || fail "$1: no line '$2' on stderr:
$(cat "$work/$1.err")"; }
# matches <name> <extended regex>
matches() { tr -d '\r' <"$work/$1.err" | grep -qE -- "$2" || fail "$1: nothing matching '$2' on stderr:
$(cat "$work/$1.err")"; }

page='https://localhost:8443/form?id=1&x=%C3%A4'
redirect='https://localhost:8443/done/'

# The helper alone in its folder: no loader beside it.
mkdir -p "$work/alone" "$work/withloader"
cp "$helper" "$work/alone/qvshopperform.exe"
cp "$helper" "$work/withloader/qvshopperform.exe"
cp "$loader" "$work/withloader/WebView2Loader.dll"

# Wrong arguments: status 3 before anything is shown.
run noargs 3 "$work/alone/qvshopperform.exe"
matches noargs '^usage: qvshopperform <page address> <redirect address>'
run onearg 3 "$work/alone/qvshopperform.exe" "$page"
run emptyarg 3 "$work/alone/qvshopperform.exe" "$page" ""
run threeargs 3 "$work/alone/qvshopperform.exe" "$page" "$redirect" extra

# No loader: the module-not-found code.
run noloader 2 "$work/alone/qvshopperform.exe" "$page" "$redirect"
has noloader 'Error initializing WebView: $8007007E'

# A runtime that is not installed: the loader's call fails at once, or its completion reports it.
QV_STANDIN_LOADER_MODE=return run noruntime 2 "$work/withloader/qvshopperform.exe" "$page" "$redirect"
has noruntime 'Error initializing WebView: $80070002'
# What the form hands the loader: its fixed user data folder under the local application data,
# the lowest runtime version it accepts, no single sign-on, and a handler answering for its IID.
matches noruntime '^loader stand-in: browser folder \(default\); user data [A-Za-z]:\\.+\\QVTF_VEZOVO_10\.WebView2; target version 117\.0\.2045\.28; single sign-on 0; handler interface \$00000000$'

QV_STANDIN_LOADER_MODE=invoke QV_STANDIN_LOADER_RESULT=8007000E run createfailed 2 \
  "$work/withloader/qvshopperform.exe" "$page" "$redirect"
has createfailed 'Error initializing WebView: $8007000E'
# Success reported without an environment is a failure, not a crash.
QV_STANDIN_LOADER_MODE=invoke QV_STANDIN_LOADER_RESULT=0 run noenvironment 2 \
  "$work/withloader/qvshopperform.exe" "$page" "$redirect"
has noenvironment 'Error initializing WebView: $80004003'

# The stand-in helper: the real one's arguments, the chosen status and reason, the trace line.
trace="$work/trace.txt"
for status in 0 1 2; do
  QV_SHOPPERFORM_TRACE="$trace" QV_STANDIN_FORM_EXIT=$status QV_STANDIN_FORM_STDERR="reason $status" \
    run "standin$status" "$status" "$standin" "$page" "$redirect"
  has "standin$status" "shopper form stand-in: page $page redirect $redirect"
  has "standin$status" "reason $status"
done
[ "$(grep -cxF "shopper form stand-in: page $page redirect $redirect" "$trace" 2>/dev/null)" = 3 ] ||
  fail "trace file: expected three lines, got: $(cat "$trace" 2>/dev/null)"
run standinusage 3 "$standin" "$page"
QV_STANDIN_FORM_EXIT=abc run standinbadexit 125 "$standin" "$page" "$redirect"
has standinbadexit 'QV_STANDIN_FORM_EXIT is not an exit status: abc'

# Pre-started: the page address on standard input, up to its end.
printf '%s\n' "$page" >"$work/page.txt"
: >"$work/empty.txt"
head -c 140000 /dev/zero | tr '\0' a >"$work/long.txt"
QV_SHOPPERFORM_TRACE=1 run standinstdin 0 "$standin" --page-from-stdin "$redirect" <"$work/page.txt"
has standinstdin "shopper form stand-in: page $page redirect $redirect"
matches standinstdin '^trace [0-9]+\.[0-9]{3} started \(process [0-9]+\), the page address to come on standard input$'
matches standinstdin '^trace [0-9]+\.[0-9]{3} page address received$'
QV_SHOPPERFORM_TRACE=1 run standinnoaddress 1 "$standin" --page-from-stdin "$redirect" <"$work/empty.txt"
has standinnoaddress "shopper form stand-in: no page address"
run standinlong 3 "$standin" --page-from-stdin "$redirect" <"$work/long.txt"
# Without a display the helper does not wait for the address.
run prestartnodisplay 2 "$work/alone/qvshopperform.exe" --page-from-stdin "$redirect" <"$work/page.txt"
matches prestartnodisplay '^no display: cannot open a window'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
