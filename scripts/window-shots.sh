#!/usr/bin/env bash
# Screenshots of the window under Xvfb with a window manager (openbox): at a
# 13-point desktop font, under a dark palette, and at the end of a batch of
# three files (one of them damaged). PNGs go to the folder given (default
# shots/). Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-shots}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

shot() {  # NAME SECONDS ARGS...
  local name="$1" wait="$2"
  shift 2
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$@" >/dev/null 2>&1 &
    sleep '"$wait"'
    import -window root "'"$out/$name"'.png"
  ' shot build/tests/window_shot "$@"
}

head -c $((24 << 20)) /dev/urandom >"$work/one.iso"
head -c $((8 << 20)) /dev/zero >"$work/two.iso"
build/tarvik-cli compress -q "$work/two.iso" "$work/made.cso"
# A damaged block in the middle of the index's blocks.
cp "$work/made.cso" "$work/bad.cso"
size=$(stat -c %s "$work/bad.cso")
printf '\x07\x07\x07\x07\x07\x07\x07\x07' | dd of="$work/bad.cso" bs=1 seek=$((size / 2)) conv=notrunc status=none

shot window-13pt 3 --points 13
shot window-dark 3 --dark
shot batch-end 12 --drop "$work/one.iso" "$work/bad.cso" "$work/two.iso"
echo "screenshots in $out/"
