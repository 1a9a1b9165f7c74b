#!/usr/bin/env bash
# Prepares the third-party code a Windows (MinGW-w64) build needs.
# Usage: scripts/windows-deps.sh [32|64]   (default 32: i686 into build/windows-deps/; 64: x86_64
# into build/windows64-deps/, the same layout):
#   src/        Debian's source packages of pugixml and googletest, the versions the Linux build uses,
#               unpacked from the machine's download cache ($QV_DEPS_CACHE, by default
#               ~/.cache/qvtaxfree/debian-sources): only the first checkout on a machine needs the network
#   prefix/     both built for the target as static libraries (lib/, include/, lib/cmake/)
#   include/    symlinks to the host's header-only libraries (Boost, nlohmann-json) and nothing else,
#               so no Linux header is ever found by the cross compiler
# Idempotent: a step whose result exists is skipped. Needs root (or sudo) only the first time, to
# add the source entry for apt and install dpkg-dev.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-32}" in
  32) triplet=i686-w64-mingw32; deps="${root}/build/windows-deps" ;;
  64) triplet=x86_64-w64-mingw32; deps="${root}/build/windows64-deps" ;;
  *) echo "usage: $0 [32|64]" >&2; exit 2 ;;
esac
prefix="${deps}/prefix"
toolchain="${root}/cmake/toolchain-mingw-${triplet%%-*}.cmake"
# Debian's package names spell the processor with dashes (x86-64).
package_arch="${triplet%%-*}"
package_arch="${package_arch//_/-}"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# The binary packages of the Linux build name the source versions to fetch, so both builds use
# the same third-party code (the security suite may not carry a package's source: pinning the
# version makes apt take it from whichever suite has it).
source_version() {
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

ensure_tools() {
  local missing=()
  for p in dpkg-dev cmake ninja-build "g++-mingw-w64-${package_arch}-posix" "binutils-mingw-w64-${package_arch}" libboost-dev nlohmann-json3-dev libpugixml-dev libgtest-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# A deb-src entry for the Debian archives the binary packages come from, copied from the system's
# own apt sources (deb822 stanzas and one-line entries alike).
ensure_deb_src() {
  if apt-get source --print-uris -qq pugixml >/dev/null 2>&1; then return; fi
  local stanzas="" lines="" f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    stanzas+="$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f")"$'\n'
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    lines+="$(sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$f")"$'\n'
  done
  if [ -z "${stanzas//[$'\n ']/}" ] && [ -z "${lines//[$'\n ']/}" ]; then
    echo "windows-deps: no Debian archive found in the apt sources" >&2
    exit 1
  fi
  [ -z "${stanzas//[$'\n ']/}" ] ||
    printf '%s\n' "$stanzas" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/qv-windows-deps-src.sources >/dev/null
  [ -z "${lines//[$'\n ']/}" ] ||
    printf '%s\n' "$lines" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/qv-windows-deps-src.list >/dev/null
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# Source packages once downloaded are kept for the machine, outside any checkout, so that a fresh
# clone builds without the network; dpkg-source checks every file against the .dsc when unpacking.
cache="${QV_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME}/.cache}/qvtaxfree/debian-sources}"

# Downloads Debian's source of <package> at <version> into the cache unless it is there; prints
# the folder holding its .dsc. A download is retried; it lands in a folder of its own first, so
# two checkouts fetching at once never see half of one.
cached_source() {
  local package="$1" version="$2"
  local stored="${cache}/${package}_${version}"
  if [ ! -f "${stored}/.complete" ]; then
    mkdir -p "${cache}"
    local partial
    partial="$(mktemp -d "${cache}/.${package}.XXXXXX")"
    # As root, apt would hand the download to its sandbox user, who cannot write here.
    local sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
    if ! (cd "${partial}" && apt-get source "${sandbox[@]}" -o Acquire::Retries=3 -qq --download-only \
          "${package}=${version}" >/dev/null); then
      rm -rf "${partial}"
      echo "windows-deps: could not download the source of ${package} ${version} (nothing in ${cache} yet)" >&2
      return 1
    fi
    touch "${partial}/.complete"
    mv -T "${partial}" "${stored}" 2>/dev/null || rm -rf "${partial}"  # another checkout was first
  fi
  echo "${stored}"
}

# Unpacks Debian's source of <package> at <version> into src/<package>; prints the folder.
fetch_source() {
  local package="$1" version="$2"
  local dir="${deps}/src/${package}"
  if [ ! -f "${dir}/.unpacked" ]; then
    if [ -z "${version}" ]; then
      echo "windows-deps: no installed package names the version of ${package} to build" >&2
      return 1
    fi
    local stored
    stored="$(cached_source "${package}" "${version}")" || return 1
    rm -rf "${dir}"
    mkdir -p "${dir}"
    local dsc
    dsc="$(ls "${stored}"/*.dsc | head -n1)"
    dpkg-source --no-check -x "${dsc}" "${dir}/tree" >/dev/null || return 1
    touch "${dir}/.unpacked"
  fi
  echo "${dir}/tree"
}

# Configures, builds and installs a CMake project for the target into prefix/.
build_for_target() {
  local name="$1" src="$2"
  shift 2
  local stamp="${prefix}/.${name}-built"
  [ -f "${stamp}" ] && return
  local build="${deps}/build-${name}"
  rm -rf "${build}"
  cmake -S "${src}" -B "${build}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="${toolchain}" -DQV_WINDOWS_DEPS="${deps}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="${prefix}" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "${build}" -j2 >/dev/null
  cmake --install "${build}" >/dev/null
  touch "${stamp}"
}

ensure_tools
ensure_deb_src
mkdir -p "${deps}/src" "${prefix}"

pugixml_src="$(fetch_source pugixml "$(source_version libpugixml-dev)")"
build_for_target pugixml "${pugixml_src}" -DPUGIXML_BUILD_TESTS=OFF

googletest_src="$(fetch_source googletest "$(source_version libgtest-dev)")"
# gtest_disable_pthreads stays off: the posix thread model of the toolchain gives std::thread and
# the pthread API, so the death-test and thread-safety code of GoogleTest works as on Linux.
build_for_target googletest "${googletest_src}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON

# Header-only libraries: only these two folders of the host's /usr/include.
mkdir -p "${deps}/include"
for lib in boost nlohmann; do
  ln -sfn "/usr/include/${lib}" "${deps}/include/${lib}"
done

echo "windows-deps: ready in ${deps}"
