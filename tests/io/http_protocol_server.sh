#!/usr/bin/env bash
# Starts and stops qvhttptestserver around the HTTP client's protocol tests (a CTest fixture).
#   http_protocol_server.sh start STATE SERVER   writes STATE/server.env:
#                                                  url=http://localhost:PORT   unused_port=PORT
#   http_protocol_server.sh stop STATE           stops it by its process id
set -euo pipefail
fixture_name=http_protocol_server.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/server_fixture.sh"

stop() { fixture_stop "$1" server.env; }

start() {
  local state=$1 server=$2
  [[ -x $server ]] || { echo "http_protocol_server.sh: $server is missing" >&2; exit 1; }
  mkdir -p "$state"
  stop "$state"
  fixture_launch "$state" '^READY' "$server"
  {
    echo "url=http://localhost:$(sed -n 's/^PORT //p' "$state/output")"
    echo "unused_port=$(sed -n 's/^UNUSED //p' "$state/output")"
  } >"$state/server.env"
  cat "$state/server.env"
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start STATE SERVER | stop STATE" >&2; exit 2 ;;
esac
