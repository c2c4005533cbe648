#!/usr/bin/env bash
# Installs what building and testing Tarvik needs and is not there yet
# (Debian 12 / Ubuntu 22.04 or later). Uses sudo when not run as root.
set -euo pipefail

packages=(g++ cmake make pkg-config zlib1g-dev qt6-base-dev qt6-svg-dev libgtest-dev libbenchmark-dev bindfs)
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
