#!/usr/bin/env bash
# "tfhost check" against a real simulator, as a person at a till runs it.
#   tfhost_check.sh linux TFHOST LIBRARY SIMULATOR
#       a simulator with a certificate of its own: trusted through SSL_CERT_FILE (every line OK,
#       READY; the same as JSON), not trusted (the TLS line says so and why), no service on the
#       port, the library missing, and a library folder without the printer manager and helper
#   tfhost_check.sh wine TFHOST.exe LIBRARY.dll SIMULATOR CERTDIR URLFILE
#       under Wine (scripts/wine-run.sh, 32 or 64-bit after QV_WINE_RUN_ARGS): the simulator of
#       URLFILE, whose certificate (CERTDIR) the prefix trusts, gives OK service lines and a missing
#       browser runtime (none exists under Wine); one with a certificate of its own is not trusted
set -u
mode=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start_simulator NAME [ARGS...]: a simulator of its own; sets url and cert
start_simulator() {
  local name=$1 sim=$2 i
  shift 2
  mkdir -p "$work/$name"
  setsid timeout 600 "$sim" --port 0 "$@" </dev/null >"$work/$name/output" 2>&1 &
  pids+=($!)
  for ((i = 0; i < 300; ++i)); do
    grep -q '^URL ' "$work/$name/output" && break
    sleep 0.1
  done
  url=$(sed -n 's/^URL //p' "$work/$name/output")
  cert=$(sed -n 's/^CERT //p' "$work/$name/output")
  [[ -n $url ]] || { echo "the simulator did not start: $(cat "$work/$name/output")"; exit 1; }
}

# request FILE URL: the store's OPEN request
request() {
  cat >"$1" <<XML
<?xml version="1.0" encoding="utf-8"?>
<ReceiptPrinterManager Version="1.0"><Driver>QVTF_VEZOVO_10</Driver><Method>Open</Method><LogId>check</LogId>
<Connection><Type>HTTP</Type><URL>$2</URL></Connection>
<Parameters><MerchantId>M/1001</MerchantId><VATNumber>IT01234567890</VATNumber><CountryCode>IT</CountryCode>
<ActivationCode>act</ActivationCode></Parameters></ReceiptPrinterManager>
XML
}

# run NAME EXPECTED-STATUS COMMAND...: output in $work/NAME.out (carriage returns dropped)
run() {
  local name=$1 expected=$2 status
  shift 2
  "$@" >"$work/$name.raw" 2>"$work/$name.err"
  status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
  [[ $status == "$expected" ]] || fail "$name: exit status $status, expected $expected; output:
$(cat "$work/$name.out" "$work/$name.err")"
}
# line NAME AREA STATUS CHECK REGEX: the report line of CHECK in AREA has STATUS and matches REGEX
line() {
  local name=$1 area=$2 status=$3 check=$4 regex=$5 text
  text=$(grep -E "^\[$area\] +$status +$check " "$work/$name.out")
  [[ -n $text ]] || { fail "$name: no $status line for $area/$check in:
$(cat "$work/$name.out")"; return; }
  grep -qE -- "$regex" <<<"$text" || fail "$name: $area/$check line does not match '$regex': $text"
}
verdict() {
  grep -qE -- "^verdict: $2" "$work/$1.out" || fail "$1: verdict is not '$2': $(grep '^verdict' "$work/$1.out")"
}
# A person reads the lines: each OK, FAIL or -- (not tried), and each FAIL says what to do.
shape() {
  local name=$1
  grep -E '^\[' "$work/$name.out" | grep -vqE '^\[[a-z]+\] +(OK|FAIL|--) ' && fail "$name: a line without a status"
  awk '/^\[[a-z]+\] +FAIL /{ getline next_line; if (next_line !~ /^ +-> ./) { print; bad = 1 } } END { exit bad }' \
    "$work/$name.out" >/dev/null || fail "$name: a FAIL line without advice"
}

if [[ $mode == linux ]]; then
  tfhost=$1 lib=$2 sim=$3
  start_simulator own "$sim" --cert-dir "$work/own"
  request "$work/store.xml" "$url"

  run trusted 0 env SSL_CERT_FILE="$cert" "$tfhost" check --lib "$lib" "$work/store.xml"
  shape trusted
  line trusted library OK loaded '\((32|64)-bit\)'
  line trusted library OK version '^.*Version [0-9]+\.[0-9]+ - '
  line trusted form OK 'browser runtime' 'WebKitGTK [0-9]+\.'
  line trusted form OK 'hidden test page' 'closed, no window shown'
  line trusted service OK 'name resolution' '127\.0\.0\.1'
  port=${url##*:}
  line trusted service OK TCP "port ${port%/}"
  line trusted service OK TLS 'certificate trusted; chain: .*CN ?= ?localhost'
  line trusted service OK 'WebSocket upgrade' 'HTTP 101'
  line trusted service OK GetStoreConfig 'answered through the library'
  line trusted folders OK 'configuration cache' 'MLW-Vezovo'
  line trusted printer OK 'printer manager' 'Process present'
  verdict trusted 'READY'

  run json 0 env SSL_CERT_FILE="$cert" "$tfhost" check --json --lib "$lib" "$work/store.xml"
  python3 - "$work/json.out" <<'PY' || fail "json: $(cat "$work/json.out")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["ready"] is True and report["verdict"].startswith("READY"), report["verdict"]
checks = {(c["area"], c["check"]): c for c in report["checks"]}
for key in [("library", "loaded"), ("service", "TLS"), ("service", "GetStoreConfig"), ("printer", "printer manager")]:
    assert checks[key]["status"] == "OK", checks[key]
assert all(c["status"] == "OK" for c in report["checks"]), report["checks"]
assert isinstance(checks[("service", "TCP")]["ms"], int)
PY

  # The system's store does not hold the simulator's own certificate.
  run untrusted 1 env SSL_CERT_FILE="$work/none.pem" "$tfhost" check --lib "$lib" "$work/store.xml"
  shape untrusted
  line untrusted service FAIL TLS 'NOT trusted: self-signed certificate.*chain: '
  line untrusted service FAIL GetStoreConfig 'not answered'
  verdict untrusted 'NOT READY: 2 problems \(service TLS, service GetStoreConfig\)'
  run untrusted_json 1 env SSL_CERT_FILE="$work/none.pem" "$tfhost" check --json --lib "$lib" "$work/store.xml"
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
tls = [c for c in r["checks"] if c["check"] == "TLS"][0]
assert r["ready"] is False and tls["status"] == "FAIL" and "self-signed" in tls["found"] and tls["advice"], r
' "$work/untrusted_json.out" || fail "untrusted_json: $(cat "$work/untrusted_json.out")"

  # Nothing listens on the port: the TCP line fails, TLS and the upgrade are not tried.
  request "$work/closed.xml" "wss://127.0.0.1:9/"
  run closed 1 "$tfhost" check --timeout 5 --lib "$lib" "$work/closed.xml"
  shape closed
  line closed service FAIL TCP 'no connection to port 9'
  line closed service -- TLS 'not tried'
  line closed service -- 'WebSocket upgrade' 'not tried'

  # A library alone in its folder: no helper, no printer manager beside it.
  mkdir "$work/alone"
  cp "$lib" "$work/alone/"
  run alone 1 env SSL_CERT_FILE="$cert" "$tfhost" check --lib "$work/alone/$(basename "$lib")" "$work/store.xml"
  line alone printer FAIL 'printer manager' 'is missing'
  line alone form FAIL 'hidden test page' 'is missing'
  line alone service OK GetStoreConfig 'answered'

  run missing 2 "$tfhost" check --lib "$work/nothing/QVTF_VEZOVO_10.so" "$work/store.xml"
  line missing library FAIL loaded 'cannot be loaded'
  run usage 64 "$tfhost" check
elif [[ $mode == wine ]]; then
  tfhost=$1 lib=Z:$2 sim=$3 urlfile=$5
  runner=("$root/scripts/wine-run.sh" ${QV_WINE_RUN_ARGS:-})
  request "$work/store.xml" "$(<"$urlfile")"
  run wine_trusted 1 "${runner[@]}" "$tfhost" check --lib "$lib" "Z:$work/store.xml"
  shape wine_trusted
  line wine_trusted library OK loaded "\\($([[ ${QV_WINE_RUN_ARGS:-} == --64 ]] && echo 64 || echo 32)-bit\\)"
  line wine_trusted form FAIL 'browser runtime' 'WebView2 runtime.*not installed'
  line wine_trusted form -- 'hidden test page' 'not tried'
  line wine_trusted service OK 'name resolution' 'localhost'
  line wine_trusted service OK TLS 'certificate trusted'
  line wine_trusted service OK 'WebSocket upgrade' '101'
  line wine_trusted service OK GetStoreConfig 'answered through the library'
  line wine_trusted printer OK 'printer manager' 'Process present'
  verdict wine_trusted 'NOT READY: 1 problem \(form browser runtime\)'

  # A simulator with a certificate of its own, for the name localhost: not trusted in the prefix.
  start_simulator own "$sim" --cert-dir "$work/own" --san DNS:localhost
  request "$work/untrusted.xml" "$(sed 's|//127\.0\.0\.1:|//localhost:|' <<<"$url")"
  run wine_untrusted 1 "${runner[@]}" "$tfhost" check --json --lib "$lib" "Z:$work/untrusted.xml"
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
tls = [c for c in r["checks"] if c["check"] == "TLS"][0]
assert tls["status"] == "FAIL" and "not trusted" in tls["found"].lower() and tls["advice"], tls
' "$work/wine_untrusted.out" || fail "wine_untrusted: $(cat "$work/wine_untrusted.out")"
else
  echo "usage: $0 linux|wine ..." >&2
  exit 2
fi
((failures == 0)) && echo PASS
exit $((failures != 0))
