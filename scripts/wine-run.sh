#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's private prefix: the
# CMAKE_CROSSCOMPILING_EMULATOR of the windows preset.
# Usage: scripts/wine-run.sh [--64] PROGRAM.exe [ARG ...]   (--64: a 64-bit program, in the 64-bit
# prefix of the windows64 preset)
# Environment: QV_WINEPREFIX (default build/windows/wineprefix, with --64
# build/windows64/wineprefix), WINEDEBUG (default -all; a test
# that wants Wine's heap warnings sets warn+heap), DISPLAY is passed on only when
# QV_WINE_DISPLAY=1 (no test here needs a window).
# Start the Wine server first with scripts/wine-env.sh start, or the first program here starts
# one whose services then hold this program's output open until they exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ ${1:-} == --64 ]]; then
  shift
  export WINEPREFIX=${QV_WINEPREFIX:-$root/build/windows64/wineprefix}
  export WINEARCH=win64
else
  export WINEPREFIX=${QV_WINEPREFIX:-$root/build/windows/wineprefix}
  export WINEARCH=win32
fi
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install dialogs, no menu entries or file associations written to the user's desktop,
# and no debugger on a crash: the program just ends with a failure status.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=}
[[ ${QV_WINE_DISPLAY:-0} == 1 ]] || unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "wine-run.sh: no Wine prefix at $WINEPREFIX; run scripts/wine-env.sh start (--64 start) first" >&2
  exit 125
fi
(($#)) || { echo "usage: wine-run.sh PROGRAM [ARG ...]" >&2; exit 2; }
exec wine "$@"
