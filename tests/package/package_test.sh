#!/usr/bin/env bash
# Builds the Debian package of the build folder, unpacks it into a scratch root and checks it:
# computed dependencies, the installed layout, a tfhost session (OPEN, ELIGIBILITY, CLOSE) against
# the packaged simulator, the C host example built with the packaged pkg-config file, and
# find_package(QVTaxFree) from the packaged CMake files, and (for a build without QV_TEST_HOOKS,
# as packages are made) that the packaged library ignores the tests' hooks in its environment.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE [TEST_HOOKS]
set -euo pipefail
build="$1" source="$2" cc="$3" cmake="$4" hooks="${5:-OFF}"

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-package-XXXXXX")"
sim_pid="" slow_pid=""
cleanup() {
  for pid in $sim_pid $slow_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# 1. The package, with its dependencies computed from what the binaries link.
"$(dirname "$cmake")/cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$work"/pkg/*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for needed in libc6 libssl3 libwebkit2gtk-4.1-0 libcups2; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
done

# 2. The layout.
root="$work/root"
dpkg-deb -x "$deb" "$root"
arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
private="$root/usr/lib/$arch/qvtaxfree"
for f in usr/bin/tfhost usr/bin/tfsimulator usr/include/QVTaxFree.h \
         "usr/lib/$arch/qvtaxfree/QVTF_VEZOVO_10.so" "usr/lib/$arch/qvtaxfree/QVRP_GENERIC_10.so" \
         "usr/lib/$arch/qvtaxfree/QvReceiptPrinterManager.so" "usr/lib/$arch/qvtaxfree/qvshopperform" \
         "usr/lib/$arch/pkgconfig/qvtaxfree.pc" "usr/lib/$arch/cmake/QVTaxFree/QVTaxFreeConfig.cmake" \
         usr/share/doc/qvtaxfree/README.md usr/share/doc/qvtaxfree/integrator-guide.md \
         usr/share/doc/qvtaxfree/examples/host.c; do
  [ -e "$root/$f" ] || fail "missing /$f"
done

# 3. The packaged simulator, with a private temporary folder (no cached configuration).
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
"$root/usr/bin/tfsimulator" --cert-dir "$work" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
url="" cert=""
for _ in $(seq 1 300); do
  url="$(sed -n 's/^URL //p' "$work/sim.out" | head -n1)"
  cert="$(sed -n 's/^CERT //p' "$work/sim.out" | head -n1)"
  [ -n "$url" ] && [ -n "$cert" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "tfsimulator did not start"; }
  sleep 0.1
done
[ -n "$url" ] && [ -n "$cert" ] || fail "tfsimulator printed no address"
export SSL_CERT_FILE="$cert"

# 4. tfhost from the scratch root, with its default library (found through its run path).
for template in "$source"/demo/open.xml.in "$source"/demo/eligibility-eligible.xml.in "$source"/demo/close.xml.in; do
  sed "s|{URL}|$url|g" "$template" >"$work/$(basename "$template" .in)"
done
printf 'OPEN open.xml\nELIGIBILITY eligibility-eligible.xml\nCLOSE close.xml\n' >"$work/session.tfs"
"$root/usr/bin/tfhost" --script "$work/session.tfs" >"$work/tfhost.out" 2>&1 ||
  { cat "$work/tfhost.out" >&2; fail "tfhost failed"; }
cat "$work/tfhost.out"
python3 - "$work/tfhost.out" <<'PY' || fail "unexpected tfhost session"
import re, sys
out = open(sys.argv[1]).read()
calls = re.split(r"^== ", out, flags=re.M)[1:]
assert [c.split("\n", 1)[0] for c in calls] == ["OPEN open.xml", "ELIGIBILITY eligibility-eligible.xml", "CLOSE close.xml"], calls
for c in calls:
    assert "-- result: 0" in c and "<Error>False</Error>" in c, c
assert "<Handle>1</Handle>" in calls[0]
assert "<ResponseStatus>True</ResponseStatus>" in calls[1] and "<MinAmount>154.95</MinAmount>" in calls[1]
PY

# 5. The C host example, compiled against the packaged header through the packaged pkg-config file.
export PKG_CONFIG_PATH="$root/usr/lib/$arch/pkgconfig"
library="$(pkg-config --variable=library qvtaxfree)"
[ "$(readlink -f "$library")" = "$(readlink -f "$private/QVTF_VEZOVO_10.so")" ] || fail "pkg-config library is $library"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$root/usr/share/doc/qvtaxfree/examples/host.c" \
  $(pkg-config --cflags --libs qvtaxfree) -o "$work/host"
"$work/host" "$library" "$url" >"$work/host.out" 2>&1 || { cat "$work/host.out" >&2; fail "the C host failed"; }
cat "$work/host.out"
grep -q "<ResponseStatus>True</ResponseStatus>" "$work/host.out" || fail "the C host got no eligible answer"
[ "$(grep -c -- '-- result: 0' "$work/host.out")" = 3 ] || fail "the C host's calls did not all succeed"

# 6. find_package(QVTaxFree) from the packaged CMake files.
mkdir -p "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(consumer C)  # a language, so the multiarch library folder is searched
find_package(QVTaxFree 1 REQUIRED)
get_target_property(defs QVTaxFree::QVTaxFree INTERFACE_COMPILE_DEFINITIONS)
message(STATUS "QVTaxFree_INCLUDE_DIRS=${QVTaxFree_INCLUDE_DIRS}")
message(STATUS "QVTaxFree_LIBRARY=${QVTaxFree_LIBRARY}")
message(STATUS "defs=${defs}")
CM
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "find_package(QVTaxFree) failed"; }
grep -q "QVTaxFree_LIBRARY=$(readlink -f "$private")/QVTF_VEZOVO_10.so" "$work/consumer.log" ||
  grep -q "QVTaxFree_LIBRARY=$private/QVTF_VEZOVO_10.so" "$work/consumer.log" ||
  { cat "$work/consumer.log" >&2; fail "find_package gave another library path"; }
grep -q "QVTaxFree_INCLUDE_DIRS=.*/usr/include" "$work/consumer.log" || fail "find_package gave no header folder"

# 7. The tests' hooks are not in what ships: with a one-millisecond reply time-out and a clock 400
#    days on in its environment, the packaged library still waits for a store configuration that
#    comes 300 ms late, and dates its log today.
if [ "$hooks" = ON ]; then
  echo "package test: this build carries the test hooks (QV_TEST_HOOKS=ON); the hook check runs on a build without them (the release preset)"
else
  mkdir -p "$work/hooks/tmp"
  "$root/usr/bin/tfsimulator" --cert-dir "$work/hooks" --scenario GetStoreConfig=delay:300 \
    >"$work/hooks/sim.out" 2>"$work/hooks/sim.err" &
  slow_pid=$!
  slow_url=""
  for _ in $(seq 1 300); do
    slow_url="$(sed -n 's/^URL //p' "$work/hooks/sim.out" | head -n1)"
    [ -n "$slow_url" ] && grep -q '^CERT ' "$work/hooks/sim.out" && break
    kill -0 "$slow_pid" 2>/dev/null || { cat "$work/hooks/sim.err" >&2; fail "the second tfsimulator did not start"; }
    sleep 0.1
  done
  [ -n "$slow_url" ] || fail "the second tfsimulator printed no address"
  for template in "$source"/demo/open.xml.in "$source"/demo/eligibility-eligible.xml.in "$source"/demo/close.xml.in; do
    sed "s|{URL}|$slow_url|g" "$template" >"$work/hooks/$(basename "$template" .in)"
  done
  cp "$work/session.tfs" "$work/hooks/session.tfs"
  echo $((400 * 86400)) >"$work/hooks/clock-offset"
  TMPDIR="$work/hooks/tmp" SSL_CERT_FILE="$(sed -n 's/^CERT //p' "$work/hooks/sim.out" | head -n1)" \
    QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS=1 QV_TEST_CLOCK_OFFSET_FILE="$work/hooks/clock-offset" \
    "$root/usr/bin/tfhost" --script "$work/hooks/session.tfs" >"$work/hooks/tfhost.out" 2>&1 ||
    { cat "$work/hooks/tfhost.out" >&2; fail "tfhost failed with the hooks set"; }
  python3 - "$work/hooks/tfhost.out" "$(date +%Y%m%d)" <<'PY' || fail "the packaged library followed a test hook"
import re, sys
out, today = open(sys.argv[1]).read(), sys.argv[2]
calls = re.split(r"^== ", out, flags=re.M)[1:]
assert len(calls) == 3, out
for c in calls:
    assert "-- result: 0" in c, c
assert "<ResponseStatus>True</ResponseStatus>" in calls[1], calls[1]
logs = re.findall(r"<LogFileName>([^<]*)</LogFileName>", calls[1])
assert logs and logs[0].endswith("_" + today + ".log"), logs
PY
  echo "package test: the packaged library ignores the test hooks"
fi
echo "package test: passed"
