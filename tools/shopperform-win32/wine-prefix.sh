# The Wine set-up the shopper form helper's test scripts share. Source it after setting
# default_prefix: Wine runs in that private prefix (QV_SHOPPERFORM_WINEPREFIX when set), not the
# shared one of the other Windows tests, because whether a Wine desktop has a display is decided
# once per prefix. The prefix's Wine server is started here to stay between the runs; it ends
# itself (with the prefix's services) a few seconds after the last program and is waited for on
# exit, so the next run starts clean. Gives $work (a folder removed on exit), runner and fail.
export WINEPREFIX=${QV_SHOPPERFORM_WINEPREFIX:-$default_prefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no menu entries, no debugger on a crash (the program just fails).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=}
mkdir -p "$WINEPREFIX"
wineserver -f -p5 >/dev/null 2>&1 &
serverPid=$!
# The prefix's services start here, holding no output of the tests open.
timeout -k 5 180 wine wineboot >/dev/null 2>&1 </dev/null
runner=(wine)
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  # Killed only when it does not end on its own: that would strand the prefix's services.
  for _ in $(seq 60); do kill -0 "$serverPid" 2>/dev/null || break; sleep 0.5; done
  kill "$serverPid" 2>/dev/null
  wait "$serverPid" 2>/dev/null
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
