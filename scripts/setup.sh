#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: it asks apt only for what is missing,
# and refreshes the package lists once, only then. apt's own output goes to build/apt.log.
# Usage: scripts/setup.sh           what the tests need (scripts/test.sh): everything below
#        scripts/setup.sh --demo    only what the demo needs (scripts/demo.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The demo: build the library, tfhost, the simulator and the shopper form helper, and run the
# helper on a virtual display when there is no real one. The test frameworks are here too because
# configuring the build looks for them.
demo_packages=(
  g++ cmake ninja-build pkg-config make
  libpugixml-dev nlohmann-json3-dev libboost-dev libssl-dev openssl ca-certificates
  libcurl4-openssl-dev libcups2-dev libcairo2-dev iso-codes fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libwebkit2gtk-4.1-dev
)
# The tests on top: their tools, a CUPS scheduler for the spooler tests, the package checks.
test_packages=(
  git poppler-utils x11-utils python3
  cups cups-daemon cups-client
  dpkg-dev lintian
  # A compiler cache: the presets and later runs share most of their objects.
  ccache
  # The Windows builds: the MinGW-w64 cross compilers (32 and 64-bit), and Wine of both widths to
  # run their tests.
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
)

packages=("${demo_packages[@]}")
case "${1:-}" in
  --demo) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--demo]" >&2; exit 64 ;;
esac

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# wine32 is a package of the i386 architecture: only the tests add it.
if [[ " ${packages[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (for Wine, which runs the Windows tests)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  force_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [ -n "${force_update:-}" ]; then
  mkdir -p "$root/build"
  log="$root/build/apt.log"
  echo "setup: installing ${missing[*]} (apt's output in $log)"
  export DEBIAN_FRONTEND=noninteractive
  {
    echo "=== $(date -u +%Y-%m-%dT%H:%M:%SZ) setup.sh ${1:-}: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q &&
      { ((${#missing[@]} == 0)) ||
          "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; }
  } >>"$log" 2>&1 || {
    echo "setup: apt-get failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  }
  echo "setup: installed"
else
  echo "setup: all packages present"
fi
