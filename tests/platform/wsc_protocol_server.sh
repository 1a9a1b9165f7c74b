#!/usr/bin/env bash
# Starts and stops qvwsctestserver around the WebSocket protocol tests (a CTest fixture).
#   wsc_protocol_server.sh start STATE SERVER [CADIR]
#       CADIR/cert.pem and key.pem: the certificate authority the client trusts (for the Windows
#       build, the one scripts/wine-env.sh put in the Wine prefix's Root store); without it one is
#       made in STATE. Makes the server's other certificates (one self-signed that nobody trusts,
#       one from the authority for another host name), starts SERVER and writes STATE/server.env:
#         url=wss://localhost:PORT/   untrusted_url=...   wronghost_url=...   ca=STATE/ca.pem
#   wsc_protocol_server.sh stop STATE   stops it by its process id
set -euo pipefail
fixture_name=wsc_protocol_server.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/server_fixture.sh"

stop() { fixture_stop "$1" server.env; }

selfsigned() {  # KEY CERT SUBJECT-ALT-NAME
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj /CN=localhost \
    -addext "subjectAltName=$3" -addext basicConstraints=critical,CA:TRUE -keyout "$1" -out "$2" 2>/dev/null
}

start() {
  local state=$1 server=$2 cadir=${3:-}
  [[ -x $server ]] || { echo "wsc_protocol_server.sh: $server is missing" >&2; exit 1; }
  mkdir -p "$state"
  stop "$state"
  if [[ -n $cadir ]]; then
    [[ -s $cadir/cert.pem && -s $cadir/key.pem ]] || { echo "wsc_protocol_server.sh: no certificate in $cadir" >&2; exit 1; }
    cp "$cadir/cert.pem" "$state/ca.pem"
    cp "$cadir/key.pem" "$state/ca.key"
  elif [[ ! -s $state/ca.pem || ! -s $state/ca.key ]]; then
    selfsigned "$state/ca.key" "$state/ca.pem" DNS:localhost
  fi
  selfsigned "$state/untrusted.key" "$state/untrusted.pem" DNS:localhost
  # A certificate the authority issued for another name: trusted, but not for localhost.
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=otherhost.invalid \
    -keyout "$state/wronghost.key" -out "$state/wronghost.csr" 2>/dev/null
  printf 'subjectAltName=DNS:otherhost.invalid\n' >"$state/wronghost.ext"
  openssl x509 -req -in "$state/wronghost.csr" -CA "$state/ca.pem" -CAkey "$state/ca.key" -CAcreateserial \
    -days 30 -extfile "$state/wronghost.ext" -out "$state/wronghost.leaf" 2>/dev/null
  cat "$state/wronghost.leaf" "$state/ca.pem" >"$state/wronghost.pem"

  fixture_launch "$state" '^READY' "$server" --cert "$state/ca.pem" --key "$state/ca.key" \
    --untrusted-cert "$state/untrusted.pem" --untrusted-key "$state/untrusted.key" \
    --wronghost-cert "$state/wronghost.pem" --wronghost-key "$state/wronghost.key"
  {
    echo "url=wss://localhost:$(sed -n 's/^TRUSTED //p' "$state/output")/"
    echo "untrusted_url=wss://localhost:$(sed -n 's/^UNTRUSTED //p' "$state/output")/"
    echo "wronghost_url=wss://localhost:$(sed -n 's/^WRONGHOST //p' "$state/output")/"
    echo "ca=$state/ca.pem"
  } >"$state/server.env"
  cat "$state/server.env"
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start STATE SERVER [CADIR] | stop STATE" >&2; exit 2 ;;
esac
