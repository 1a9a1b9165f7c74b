#!/usr/bin/env bash
# The Wine environment of the Windows tests, kept outside the test runner.
# Usage: scripts/wine-env.sh [--64] start|stop|trust ...   (--64: the 64-bit prefix of the windows64
# preset, build/windows64/wineprefix, instead of the 32-bit one)
#   scripts/wine-env.sh start   create the private prefix once, start a persistent Wine
#                               server and Wine's own services with their output discarded, and
#                               trust the test certificate in the prefix's CurrentUser Root store
#   scripts/wine-env.sh stop    stop the server started here (by its process id) and what runs on it
#   scripts/wine-env.sh trust FILE.pem ...   trust further certificates in the prefix
# Environment: QV_WINEPREFIX (default build/windows/wineprefix). Its state (server process id,
# test certificate and key, the trust tool) sits in the folder wine-env beside the prefix.
# The test certificate (CN=localhost, DNS:localhost) is what the test servers present: the
# simulator fixture of the windows preset serves it with --cert/--key.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

width=32
if [[ ${1:-} == --64 ]]; then
  width=64
  shift
fi
if ((width == 64)); then
  export WINEPREFIX=${QV_WINEPREFIX:-$root/build/windows64/wineprefix}
  export WINEARCH=win64
  trust_compiler=x86_64-w64-mingw32-gcc
else
  export WINEPREFIX=${QV_WINEPREFIX:-$root/build/windows/wineprefix}
  export WINEARCH=win32
  trust_compiler=i686-w64-mingw32-gcc
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe,winedbg.exe=}
unset DISPLAY WAYLAND_DISPLAY
state=$(dirname "$WINEPREFIX")/wine-env
pidfile=$state/wineserver.pid
mkdir -p "$state"

log() { echo "wine-env: $*" >&2; }

server_running() {
  [[ -f $pidfile ]] || return 1
  local pid
  pid=$(<"$pidfile")
  [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q wineserver
}

# Wine programs whose environment names this prefix: the server's clients (Wine's services, tests).
prefix_processes() {
  local env pid
  for env in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${env#/proc/}
    pid=${pid%/environ}
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */wine/wine* ]] && echo "$pid"
  done
  return 0
}

make_certificate() {
  [[ -s $state/cert.pem && -s $state/key.pem ]] && return 0
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -addext basicConstraints=critical,CA:TRUE -keyout "$state/key.pem" -out "$state/cert.pem" 2>/dev/null
}

trust() {
  local tool=$state/trustcert.exe src=$root/tests/windows/trustcert.c
  if [[ ! -x $tool || $src -nt $tool ]]; then
    "$trust_compiler" -std=c11 -O2 -Wall -Werror -static -o "$tool" "$src" -lcrypt32
  fi
  local args=() f
  for f in "$@"; do args+=("Z:$(readlink -f "$f")"); done
  timeout 120 wine "$tool" "${args[@]}"
}

start() {
  if server_running; then
    log "already running (server $(<"$pidfile"))"
    return 0
  fi
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    log "creating the prefix $WINEPREFIX"
    timeout 300 wineboot -u >/dev/null 2>&1
    timeout 60 wineserver -w   # its temporary server goes before ours starts
  fi
  # Persistent (-p) and in the foreground (-f), so $! is the server itself; its own session,
  # so no terminal signal or test runner process group reaches it.
  setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
  echo $! >"$pidfile"
  # The first program starts Wine's services on the server; they live as long as it does and
  # hold on to the output of whoever started them, so start them here, output discarded.
  timeout 120 wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  make_certificate
  trust "$state/cert.pem"
  log "server $(<"$pidfile") on $WINEPREFIX; trusted $state/cert.pem"
}

# Running and not yet a zombie (a zombie goes once its parent, one of Wine's services, has ended).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# TERM, a wait of $1 seconds at most, then KILL for what is left: each by its process id.
end_processes() {
  local wait=$1 pid i left
  shift
  (($#)) || return 0
  kill -TERM "$@" 2>/dev/null || true
  for ((i = 0; i < wait * 10; ++i)); do
    left=
    for pid; do alive "$pid" && left+=" $pid"; done
    [[ -z $left ]] && return 0
    sleep 0.1
  done
  for pid in $left; do
    log "process $pid did not end; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  done
}

stop() {
  if ! server_running; then
    rm -f "$pidfile"
    log "not running"
    return 0
  fi
  local server
  server=$(<"$pidfile")
  # Wine's services first, while their server still answers them (without it they hang), then
  # the server.
  end_processes 2 $(prefix_processes)
  end_processes 10 "$server"
  rm -f "$pidfile"
  log "stopped server $server"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  trust) shift; (($#)) || { log "trust needs a file"; exit 2; }; trust "$@" ;;
  *) echo "usage: $0 [--64] start|stop|trust FILE.pem ..." >&2; exit 2 ;;
esac
