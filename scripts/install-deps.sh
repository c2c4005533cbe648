#!/usr/bin/env bash
# Installs what building and testing Tarvik needs and is not there yet, on
# Debian 12 (bookworm) or later and Ubuntu 24.04 (noble) or later: the build
# asks for CMake 3.25 and Qt 6.4, which older releases do not have. With
# --package, also what scripts/package.sh needs to build and check the
# Debian package. Uses sudo when not run as root.
set -euo pipefail

packages=(g++ cmake make pkg-config zlib1g-dev liblz4-dev libdeflate-dev liblzma-dev nettle-dev libflac-dev libzstd-dev libexpat1-dev libarchive-dev qt6-base-dev qt6-svg-dev
          libgtest-dev libbenchmark-dev bindfs mame-tools dbus-daemon strace)
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev lintian appstream desktop-file-utils xz-utils libxml2-utils shared-mime-info)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
