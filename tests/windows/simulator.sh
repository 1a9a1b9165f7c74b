#!/usr/bin/env bash
# The Linux simulator the Windows tests talk to, started and stopped around them (CTest fixture).
#   simulator.sh start STATE SIMULATOR CERTDIR   start SIMULATOR serving CERTDIR/cert.pem (the
#                                                certificate the Wine prefix trusts); write its URL,
#                                                under the name localhost, to STATE/url
#   simulator.sh stop STATE                      stop it by its process id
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
  rm -f "$state/pid" "$state/url"
}

start() {
  local state=$1 sim=$2 certs=$3 i url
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
  rm -f "$state/output"  # the URL read below must be this run's
  # Bounded: a simulator whose clean-up never ran still ends.
  setsid timeout 1800 "$sim" --port 0 --cert "$certs/cert.pem" --key "$certs/key.pem" \
    </dev/null >"$state/output" 2>&1 &
  echo $! >"$state/pid"
  for ((i = 0; i < 300; ++i)); do
    url=$(sed -n 's|^URL wss://127\.0\.0\.1:\([0-9]*\)/$|wss://localhost:\1/|p' "$state/output")
    if [[ -n $url ]]; then
      echo "$url" >"$state/url"
      echo "simulator at $url"
      return 0
    fi
    kill -0 "$(<"$state/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "simulator.sh: the simulator did not start; its output:" >&2
  cat "$state/output" >&2
  stop "$state"
  exit 1
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  *) echo "usage: $0 start STATE SIMULATOR CERTDIR | stop STATE" >&2; exit 2 ;;
esac
