#!/usr/bin/env bash
# Builds Tarvik's two Debian packages from one build, in build-package/:
#   tarvik-cli_VERSION_ARCH.deb  the command-line program, its man page and
#                                its bash completion; nothing of Qt
#   tarvik_VERSION_ARCH.deb      the window, its man page, the desktop entry,
#                                the icon, the AppStream and MIME entries
# each with the licence, its Depends worked out from its own program.
#
#   scripts/package.sh           build the packages
#   scripts/package.sh --check   build them, lint them, validate their entries,
#                                install them, use what was installed, remove
#                                them and check that nothing of them is left
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[ "${1:-}" = "--check" ] && check=true

scripts/install-deps.sh --package

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

version=$(sed -n 's/^project(Tarvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
work=$PWD/build-package
maintainer="The Tarvik developers <team@tarvik.org>"
cli_deb=$work/tarvik-cli_${version}_${arch}.deb
window_deb=$work/tarvik_${version}_${arch}.deb

# ---- build once ---------------------------------------------------------------
rm -rf "$work/root" "$work/stage" "$work/shlibs" "$work"/*.deb
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# --as-needed: each program depends on the libraries it uses, and no more.
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,--as-needed" >/dev/null
cmake --build "$work/build" -j"$(nproc)"

# The description's first paragraph, shared by both packages.
formats=" Tarvik turns ISO disc images into CSO, ZSO or CHD images and back into ISO
 images, every byte as it was. A CSO image cuts the disc into 2048-byte
 blocks, deflates each on its own and keeps an index of block positions, so
 that emulators (PPSSPP, PCSX2) and PSP custom firmware read any block
 straight from the compressed file; ZSO is the same layout with LZ4 blocks,
 which Open PS2 Loader reads. CHD, for emulators, packs sectors with lzma
 or zlib, stores repeated sectors once and holds the image's SHA-1. Any of
 these formats converts straight into another.
 ."

# package NAME COMPONENT SUMMARY EXTRA-CONTROL-LINE; the description's own
# paragraph comes on standard input. The program is /usr/bin/NAME.
package() {
  local name=$1 component=$2 summary=$3 extra=$4
  local stage=$work/stage/$name deb=$work/${name}_${version}_${arch}.deb
  local body
  body=$(cat)
  mkdir -p "$stage"
  DESTDIR="$stage" cmake --install "$work/build" --component "$component" >/dev/null
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/$name"
  gzip -9n "$stage"/usr/share/man/man1/*.1

  local doc=$stage/usr/share/doc/$name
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
    echo "tarvik ($version) unstable; urgency=medium"
    echo
    echo "  * First packaged release: ISO, CSO, ZSO and CHD, any to any, in a window"
    echo "    (tarvik) and on the command line (tarvik-cli)."
    echo
    echo " -- $maintainer  $(date -R -d "$(git log -1 --format=%cI 2>/dev/null || date -R)")"
  } | gzip -9n > "$doc/changelog.gz"

  # dpkg-shlibdeps reads a source package's control file: a minimal one does.
  local shlibs=$work/shlibs/$name depends
  mkdir -p "$shlibs/debian"
  printf 'Source: tarvik\n\nPackage: %s\nArchitecture: any\n' "$name" > "$shlibs/debian/control"
  depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/$name" 2>/dev/null |
            sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies of $name" >&2; exit 1; }

  mkdir -p "$stage/DEBIAN"
  (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
  {
    echo "Package: $name"
    echo "Source: tarvik"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)"
    echo "Depends: $depends"
    [ -z "$extra" ] || echo "$extra"
    echo "Section: utils"
    echo "Priority: optional"
    echo "Homepage: https://tarvik.org/"
    echo "Description: $summary"
    echo "$formats"
    echo "$body"
  } > "$stage/DEBIAN/control"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage/usr" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/usr/bin/$name"
  chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "Built $deb"
}

package tarvik-cli cli "convert PSP and PS2 disc images between ISO, CSO, ZSO and CHD" "" <<'TEXT'
 This package holds tarvik-cli, which converts, checks (also against the
 disc lists of preservation projects) and lists whole libraries from the
 command line and from scripts, with its bash completion. It needs no
 graphical libraries; the window is in the package tarvik.
TEXT

package tarvik window "compress PSP and PS2 disc images to CSO, ZSO or CHD and back" \
  "Recommends: tarvik-cli (= $version)" <<'TEXT'
 This package holds tarvik, one window in which a direction, the files and a
 level are picked (or files are dropped on it); the command-line program is
 in the package tarvik-cli.
TEXT
$check || exit 0

# ---- checks ---------------------------------------------------------------------
echo "lintian:"
lintian --fail-on error --info "$cli_deb" "$window_deb"
window_stage=$work/stage/tarvik
appstreamcli validate --no-net "$window_stage/usr/share/metainfo/org.tarvik.Tarvik.metainfo.xml"
desktop-file-validate "$window_stage/usr/share/applications/org.tarvik.Tarvik.desktop"
xmllint --noout "$window_stage/usr/share/mime/packages/org.tarvik.Tarvik.xml"

# The command-line package brings nothing of Qt or of a display.
if dpkg-deb -f "$cli_deb" Depends | grep -Eiq 'qt|libx|wayland|libgl'; then
  echo "tarvik-cli depends on graphical libraries: $(dpkg-deb -f "$cli_deb" Depends)" >&2
  exit 1
fi
echo "tarvik-cli needs no graphical library."

installed=$(mktemp)
trial=$(mktemp -d)
trap 'rm -rf "$trial" "$installed"' EXIT

# The command-line package alone first: it converts without the window's.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$cli_deb" >/dev/null
{ head -c $((3 << 20)) /dev/urandom; head -c $((3 << 20)) /dev/zero; } > "$trial/disc.iso"
/usr/bin/tarvik-cli compress -q "$trial/disc.iso" "$trial/disc.cso"
/usr/bin/tarvik-cli decompress -q "$trial/disc.cso" "$trial/back.iso"
cmp "$trial/disc.iso" "$trial/back.iso"
/usr/bin/tarvik-cli verify -q "$trial/disc.cso"
/usr/bin/tarvik-cli compress -q --format chd "$trial/disc.cso" "$trial/disc.chd"
/usr/bin/tarvik-cli -q "$trial/disc.chd" -o "$trial/back2.iso"
cmp "$trial/disc.iso" "$trial/back2.iso"
echo "The installed tarvik-cli converts an image both ways, through CSO and CHD."
# Its completion is where bash-completion looks, and completes the commands.
completions=$(bash -c 'source /usr/share/bash-completion/completions/tarvik-cli
  COMP_WORDS=(tarvik-cli dec); COMP_CWORD=1; _tarvik_cli; echo "${COMPREPLY[*]}"')
[ "$completions" = "decompress" ] || { echo "bash completes 'dec' to '$completions'" >&2; exit 1; }
echo "bash completes tarvik-cli's commands."

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$window_deb" >/dev/null
dpkg -L tarvik-cli tarvik > "$installed"
# The system's MIME database names each compressed image's extension by a
# type the desktop entry lists, so "Open with" offers tarvik.
for pair in cso:application/x-compressed-iso zso:application/x-zso-image chd:application/x-mame-chd cue:application/x-cue; do
  ext=${pair%%:*} type=${pair#*:}
  grep -q ":$type:\*\.$ext$" /usr/share/mime/globs2 ||
    { echo "the MIME database has no $type for .$ext" >&2; exit 1; }
  grep -q "MimeType=.*$type;" /usr/share/applications/org.tarvik.Tarvik.desktop ||
    { echo "tarvik is not offered for .$ext ($type)" >&2; exit 1; }
done
echo "The system offers tarvik for .cso, .zso, .chd and .cue files."

# The window starts and keeps running until it is told to end; without a
# display it says so in one line.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/tarvik >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "the installed tarvik ended by itself (status $status)" >&2; exit 1; }
/usr/bin/tarvik --version | grep -q "^tarvik $version$"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/tarvik >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "the installed tarvik without a display ended with status $status" >&2; exit 1; }
echo "The installed tarvik starts, and says when it has no display."

DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq tarvik tarvik-cli >/dev/null
left=0
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "left after removal: $path" >&2
    left=1
  fi
done < "$installed"
[ "$left" -eq 0 ] || exit 1
echo "Removed, nothing of them left."
