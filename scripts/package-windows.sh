#!/usr/bin/env bash
# The package handed to a store, for one width of Windows: a folder and a zip of it with the DLL,
# the shopper form helper, tfhost, the header, the documents, the read-me for installing at a till
# (docs/install-at-the-till.md) and SHA-256 sums of every file.
# Usage: scripts/package-windows.sh [--twice] 32|64 [OUT]
#   OUT      where the folder and the zip go (default build/package)
#   --twice  relinks the three programs and packages again into a second folder, and fails unless
#            both zips are the same bytes (no time stamp anywhere: the linker is told to write
#            none, and every file of the zip carries SOURCE_DATE_EPOCH, by default the time of
#            the last commit)
# The preset's build (windows or windows64) must exist.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
twice=0
if [[ ${1:-} == --twice ]]; then
  twice=1
  shift
fi
case ${1:-} in
  32) preset=windows arch=x86 ;;
  64) preset=windows64 arch=x64 ;;
  *) echo "usage: $0 [--twice] 32|64 [OUT]" >&2; exit 2 ;;
esac
out=${2:-$root/build/package}
build=$root/build/$preset
programs=(QVTF_VEZOVO_10.dll qvshopperform.exe tfhost.exe)
[[ -f $build/CMakeCache.txt ]] || { echo "package-windows: no build in $build: configure the $preset preset first" >&2; exit 1; }
# Up to date with the sources first.
cmake --build "$build" --target QVTF_VEZOVO_10 qvshopperform tfhost >/dev/null

# The library's version: the last $VERSION of its version history, which its version resource and
# the VERSION export give as well.
version=$(sed -n 's/^[0-9]*=\$VERSION=\([0-9.]*\)\r\{0,1\}$/\1/p' "$root/resources/VersionHistory.txt" | tail -n1)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
name=QVTaxFree-$version-windows-$arch

# package DIR: the folder DIR/$name and DIR/$name.zip
package() {
  local dir=$1/$name
  rm -rf "$dir" "$dir.zip"
  mkdir -p "$dir/docs"
  local p
  for p in "${programs[@]}"; do install -m 755 "$build/bin/$p" "$dir/"; done
  install -m 644 "$root/include/QVTaxFree.h" "$dir/"
  install -m 644 "$root/docs/install-at-the-till.md" "$dir/README-TILL.md"
  for p in integrator-guide.md errors.md operations.md reference.md windows.md; do
    [[ -f $root/docs/$p ]] && install -m 644 "$root/docs/$p" "$dir/docs/"
  done
  (cd "$dir" && find . -type f ! -name SHA256SUMS.txt | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS.txt)
  chmod 644 "$dir/SHA256SUMS.txt"
  find "$dir" -type d -exec chmod 755 {} +
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  # Sorted names, no extra fields (owner, extended time stamps), times in UTC.
  (cd "$1" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$name.zip")
  touch -d "@$SOURCE_DATE_EPOCH" "$dir.zip"
  (cd "$1" && sha256sum "$name.zip" >"$name.zip.sha256")
}

mkdir -p "$out"
package "$out"
echo "package-windows: $out/$name and $out/$name.zip"
if ((twice)); then
  # The programs linked again from the same objects, then packaged anew: the same bytes.
  for p in "${programs[@]}"; do rm -f "$build/bin/$p"; done
  cmake --build "$build" --target QVTF_VEZOVO_10 qvshopperform tfhost >/dev/null
  mkdir -p "$out/again"
  package "$out/again"
  if ! cmp "$out/$name.zip" "$out/again/$name.zip"; then
    (cd "$out" && diff <(cat "$name/SHA256SUMS.txt") <(cat "again/$name/SHA256SUMS.txt")) >&2 || true
    echo "package-windows: two builds of $name.zip differ" >&2
    exit 1
  fi
  echo "package-windows: built twice, the same bytes ($(cut -d' ' -f1 "$out/$name.zip.sha256"))"
fi
