#!/usr/bin/env bash
# Builds Tarvik's Debian package: build-package/tarvik_VERSION_ARCH.deb, with
# both programs, their man pages, the desktop entry, the icon, the AppStream
# entry and the licence; its Depends worked out from the programs themselves.
#
#   scripts/package.sh           build the package
#   scripts/package.sh --check   build it, lint it, validate its entries,
#                                install it, use what was installed, remove it
#                                and check that nothing of it is left
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[ "${1:-}" = "--check" ] && check=true

scripts/install-deps.sh --package

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

name=tarvik
version=$(sed -n 's/^project(Tarvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
work=$PWD/build-package
stage=$work/root
deb=$work/${name}_${version}_${arch}.deb
maintainer="The Tarvik developers <team@tarvik.org>"

# ---- build and install into the staging folder -------------------------------
rm -rf "$stage" "$work/shlibs"
mkdir -p "$stage"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$work/build" -j"$(nproc)"
DESTDIR="$stage" cmake --install "$work/build" >/dev/null

strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage"/usr/bin/*
gzip -9n "$stage"/usr/share/man/man1/*.1

doc=$stage/usr/share/doc/$name
mkdir -p "$doc"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: Tarvik"
  echo "Source: https://tarvik.org/"
  echo
  echo "Files: *"
  echo "Copyright: 2026 The Tarvik developers"
  echo "License: Expat"
  echo
  echo "License: Expat"
  sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} > "$doc/copyright"
{
  echo "$name ($version) unstable; urgency=medium"
  echo
  echo "  * First packaged release: ISO, CSO and ZSO, any to any, in a window and"
  echo "    on the command line."
  echo
  echo " -- $maintainer  $(date -R -d "$(git log -1 --format=%cI 2>/dev/null || date -R)")"
} | gzip -9n > "$doc/changelog.gz"

# ---- control files ------------------------------------------------------------
# dpkg-shlibdeps reads a source package's control file: a minimal one does.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/tarvik" -e"$stage/usr/bin/tarvik-cli" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
cat > "$stage/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Homepage: https://tarvik.org/
Description: compress PSP and PS2 disc images to CSO, ZSO or CHD and back
 Tarvik turns ISO disc images into CSO, ZSO or CHD images and back into ISO
 images, every byte as it was. A CSO image cuts the disc into 2048-byte
 blocks, deflates each on its own and keeps an index of block positions, so
 that emulators (PPSSPP, PCSX2) and PSP custom firmware read any block
 straight from the compressed file; ZSO is the same layout with LZ4 blocks,
 which Open PS2 Loader reads. CHD, for emulators, packs sectors with lzma
 or zlib, stores repeated sectors once and holds the image's SHA-1. Any of
 these formats converts straight into another.
 .
 The package holds two programs: tarvik, one window in which a direction,
 the files and a level are picked (or files dropped on it), and tarvik-cli,
 which converts, checks and lists whole libraries from scripts.
EOF
find "$stage" -type d -exec chmod 0755 {} +
find "$stage/usr" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "Built $deb"
$check || exit 0

# ---- checks ---------------------------------------------------------------------
echo "lintian:"
lintian --fail-on error --info "$deb"
appstreamcli validate --no-net "$stage/usr/share/metainfo/org.tarvik.Tarvik.metainfo.xml"
desktop-file-validate "$stage/usr/share/applications/org.tarvik.Tarvik.desktop"
xmllint --noout "$stage/usr/share/mime/packages/org.tarvik.Tarvik.xml"

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
installed=$(mktemp)
dpkg -L "$name" > "$installed"

trial=$(mktemp -d)
trap 'rm -rf "$trial" "$installed"' EXIT
{ head -c $((3 << 20)) /dev/urandom; head -c $((3 << 20)) /dev/zero; } > "$trial/disc.iso"
/usr/bin/tarvik-cli compress -q "$trial/disc.iso" "$trial/disc.cso"
/usr/bin/tarvik-cli decompress -q "$trial/disc.cso" "$trial/back.iso"
cmp "$trial/disc.iso" "$trial/back.iso"
/usr/bin/tarvik-cli verify -q "$trial/disc.cso"
/usr/bin/tarvik-cli compress -q --format chd "$trial/disc.cso" "$trial/disc.chd"
/usr/bin/tarvik-cli decompress -q "$trial/disc.chd" "$trial/back2.iso"
cmp "$trial/disc.iso" "$trial/back2.iso"
echo "The installed tarvik-cli converts an image both ways, through CSO and CHD."
# The system's MIME database names each compressed image's extension by a
# type the desktop entry lists, so "Open with" offers tarvik.
for pair in cso:application/x-compressed-iso zso:application/x-zso-image chd:application/x-mame-chd; do
  ext=${pair%%:*} type=${pair#*:}
  grep -q ":$type:\*\.$ext$" /usr/share/mime/globs2 ||
    { echo "the MIME database has no $type for .$ext" >&2; exit 1; }
  grep -q "MimeType=.*$type;" /usr/share/applications/org.tarvik.Tarvik.desktop ||
    { echo "tarvik is not offered for .$ext ($type)" >&2; exit 1; }
done
echo "The system offers tarvik for .cso, .zso and .chd files."

# The window starts and keeps running until it is told to end.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/tarvik >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "the installed tarvik ended by itself (status $status)" >&2; exit 1; }
echo "The installed tarvik starts."

DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "$name" >/dev/null
left=0
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "left after removal: $path" >&2
    left=1
  fi
done < "$installed"
[ "$left" -eq 0 ] || exit 1
echo "Removed, nothing of it left."
