#!/usr/bin/env bash
# Builds the Debian packages of the build folder and checks them: versions, computed dependencies,
# lintian, no stand-in in the runtime package, the installed layout, the integrator guide's first
# steps run from the packages (tfhost and the simulator, the C host built with the packaged
# pkg-config file), and find_package(QVTaxFree) from the packaged CMake files.
# and (for a build without QV_TEST_HOOKS, as packages are made) that the packaged library ignores
# the tests' hooks in its environment.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE [TEST_HOOKS]
set -euo pipefail
build="$1" source="$2" cc="$3" cmake="$4" hooks="${5:-OFF}"

# Not in /tmp: the guide's steps run with a private /tmp of their own.
work="$(mktemp -d "$build/tests/package/qv-package-XXXXXX")"
slow_pid=""
cleanup() {
  if [ -n "$slow_pid" ] && kill -0 "$slow_pid" 2>/dev/null; then
    kill -TERM "$slow_pid" 2>/dev/null || true
    wait "$slow_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# 1. The packages, with their dependencies computed from what the binaries link.
"$(dirname "$cmake")/cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
ls -l "$work"/pkg/*.*deb
version="$(sed -n 's/^[0-9]*=\$VERSION=//p' "$source/resources/VersionHistory.txt" | tail -n1)"
runtime="$work/pkg/qvtaxfree_${version}_$(dpkg --print-architecture).deb"
[ -f "$runtime" ] || fail "no runtime package $(basename "$runtime") (the library's version is $version)"
for name in qvtaxfree qvtaxfree-dev qvtaxfree-tools; do
  deb="$work/pkg/${name}_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no package $name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name has version $(dpkg-deb -f "$deb" Version), not $version"
done
# The binaries are stripped; their debug information is in a package of its own.
for name in qvtaxfree qvtaxfree-tools; do
  ls "$work"/pkg/"${name}"-dbgsym_*.*deb >/dev/null 2>&1 || fail "no debug package for $name"
done
depends="$(dpkg-deb -f "$runtime" Depends)"
echo "qvtaxfree Depends: $depends"
for needed in libc6 libssl3 libwebkit2gtk-4.1-0 libcups2; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed"
done

# 2. What a distribution checks: lintian, with no error on any package (the debug packages too).
lintian --version
if ! lintian --fail-on error --tag-display-limit 0 "$work"/pkg/*.*deb >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
fi
cat "$work/lintian.log"

# 3. A store installs the runtime package alone: it must hold no stand-in, which the library would
# load in place of the store's printer libraries.
dpkg-deb -c "$runtime" >"$work/runtime.list"
if grep -E 'QvReceiptPrinterManager|QVRP_GENERIC_10|tfhost|tfsimulator' "$work/runtime.list"; then
  fail "the runtime package carries test stand-ins or tools"
fi

# 4. The layout, all packages but the debug ones unpacked into one root.
root="$work/root"
for deb in "$work"/pkg/*.deb; do
  case "$deb" in *-dbgsym_*) continue ;; esac
  dpkg-deb -x "$deb" "$root"
done
arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
private="$root/usr/lib/$arch/qvtaxfree"
for f in usr/bin/tfhost usr/bin/tfsimulator usr/include/QVTaxFree.h \
         "usr/lib/$arch/qvtaxfree/QVTF_VEZOVO_10.so" "usr/lib/$arch/qvtaxfree/qvshopperform" \
         "usr/lib/$arch/qvtaxfree-tools/QVRP_GENERIC_10.so" "usr/lib/$arch/qvtaxfree-tools/QvReceiptPrinterManager.so" \
         "usr/lib/$arch/pkgconfig/qvtaxfree.pc" "usr/lib/$arch/cmake/QVTaxFree/QVTaxFreeConfig.cmake" \
         usr/share/doc/qvtaxfree/README.md usr/share/doc/qvtaxfree/integrator-guide.md \
         usr/share/doc/qvtaxfree/examples/host.c usr/share/man/man1/tfhost.1.gz usr/share/man/man1/tfsimulator.1.gz \
         usr/share/qvtaxfree-tools/demo/session.tfs usr/share/qvtaxfree-tools/demo/open.xml.in; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
[ "$(ls "$private")" = "$(printf 'QVTF_VEZOVO_10.so\nqvshopperform')" ] || fail "the private folder holds $(ls "$private")"

# 5. The integrator guide's first steps from the packages, as written: tfhost and the simulator,
# the C host built with the packaged pkg-config file.
guide=0
QV_GUIDE_WORK="$work" bash "$source/tests/docs/run_guide.sh" package "$source/docs/integrator-guide.md" "$root" || guide=$?
((guide == 0)) || exit "$guide"  # 77: no namespaces here, skipped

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
  printf 'OPEN open.xml\nELIGIBILITY eligibility-eligible.xml\nCLOSE close.xml\n' >"$work/hooks/session.tfs"
  echo $((400 * 86400)) >"$work/hooks/clock-offset"
  TMPDIR="$work/hooks/tmp" SSL_CERT_FILE="$(sed -n 's/^CERT //p' "$work/hooks/sim.out" | head -n1)" \
    QVTF_VEZOVO_TEST_REPLY_TIMEOUT_MS=1 QV_TEST_CLOCK_OFFSET_FILE="$work/hooks/clock-offset" \
    LD_LIBRARY_PATH="$private" "$root/usr/bin/tfhost" --lib "$private/QVTF_VEZOVO_10.so" \
    --script "$work/hooks/session.tfs" >"$work/hooks/tfhost.out" 2>&1 ||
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
