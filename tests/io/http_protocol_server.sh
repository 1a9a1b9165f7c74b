#!/usr/bin/env bash
# Starts and stops qvhttptestserver around the HTTP client's protocol tests (a CTest fixture).
#   http_protocol_server.sh start STATE SERVER   writes STATE/server.env:
#                                                  url=http://localhost:PORT   unused_port=PORT
#   http_protocol_server.sh stop STATE           stops it by its process id
set -euo pipefail

stop() {
  local state=$1 pid i
  [[ -f $state/pid ]] || return 0
  pid=$(<"$state/pid")
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$state/pid" "$state/server.env"
}

start() {
  local state=$1 server=$2 i
  [[ -x $server ]] || { echo "http_protocol_server.sh: $server is missing" >&2; exit 1; }
  mkdir -p "$state"
  stop "$state"
  setsid timeout 1800 "$server" </dev/null >"$state/output" 2>&1 &
  echo $! >"$state/pid"
  for ((i = 0; i < 100; ++i)); do
    if grep -q '^READY' "$state/output"; then
      {
        echo "url=http://localhost:$(sed -n 's/^PORT //p' "$state/output")"
        echo "unused_port=$(sed -n 's/^UNUSED //p' "$state/output")"
      } >"$state/server.env"
      cat "$state/server.env"
      return 0
    fi
    kill -0 "$(<"$state/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "http_protocol_server.sh: the server did not start; its output:" >&2
  cat "$state/output" >&2
  stop "$state"
  exit 1
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start STATE SERVER | stop STATE" >&2; exit 2 ;;
esac
