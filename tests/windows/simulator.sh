#!/usr/bin/env bash
# The Linux simulator the Windows tests talk to, started and stopped around them (CTest fixture).
#   simulator.sh start STATE SIMULATOR CERTDIR   start SIMULATOR serving CERTDIR/cert.pem (the
#                                                certificate the Wine prefix trusts); write its URL,
#                                                under the name localhost, to STATE/url
#   simulator.sh stop STATE                      stop it by its process id
set -euo pipefail
fixture_name=simulator.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/server_fixture.sh"

stop() { fixture_stop "$1" url; }

start() {
  local state=$1 sim=$2 certs=$3 url
  if [[ ! -x $sim ]]; then
    echo "simulator.sh: $sim is missing: build the default preset first (cmake --build --preset default --target tfsimulator)" >&2
    exit 1
  fi
  if [[ ! -s $certs/cert.pem || ! -s $certs/key.pem ]]; then
    echo "simulator.sh: no test certificate in $certs: run scripts/wine-env.sh start first" >&2
    exit 1
  fi
  mkdir -p "$state"
  stop "$state"
  fixture_launch "$state" '^URL wss://' "$sim" --port 0 --cert "$certs/cert.pem" --key "$certs/key.pem"
  url=$(sed -n 's|^URL wss://127\.0\.0\.1:\([0-9]*\)/$|wss://localhost:\1/|p' "$state/output")
  echo "$url" >"$state/url"
  echo "simulator at $url"
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start STATE SIMULATOR CERTDIR | stop STATE" >&2; exit 2 ;;
esac
