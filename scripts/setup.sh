#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent: it asks apt
# only for what is missing, and refreshes the package lists once, only then.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make git
  libpugixml-dev nlohmann-json3-dev libboost-dev libssl-dev openssl ca-certificates
  libcurl4-openssl-dev libcups2-dev libcairo2-dev iso-codes fonts-dejavu-core poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libwebkit2gtk-4.1-dev python3
  cups cups-daemon cups-client
  dpkg-dev
  # The Windows builds: the MinGW-w64 cross compilers (32 and 64-bit), and Wine of both widths to
  # run their tests.
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
)

# wine32 is a package of the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
  force_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [ -n "${force_update:-}" ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  ((${#missing[@]} == 0)) ||
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
