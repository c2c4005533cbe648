#!/usr/bin/env bash
# CHD against chdman, as whole processes on two threads each: the 64 MiB mixed
# image and a 64 MiB disc whose sectors repeat a third of the time. Prints,
# for each image, the size and time of Tarvik's level 9 and level 4 (zlib
# alone) beside chdman's default codecs and its zlib alone, CHD -> ISO beside
# chdman extractraw, and Tarvik on one thread against two. Each pair is run
# in turn, RUNS times (default 5), and the median of each is given; run it on
# an otherwise idle machine.
#   bench/chd_vs_chdman.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-chd-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
command -v chdman >/dev/null || { echo "chdman (mame-tools) is needed" >&2; exit 2; }

. "$(dirname "$0")/pair_timing.sh"

size() { stat -c %s "$1"; }

for kind in mixed repeated; do
  iso="$work/$kind.iso"
  "$build/bench/bench_images" "$kind" "$iso"
  echo "$kind image, 64 MiB:"
  pair "tarvik -9, 2 threads" "chdman default, 2 threads" \
    "$cli" compress -q -f -9 --threads 2 --format chd "$iso" "$work/t9.chd" ";;" \
    chdman createraw -f -np 2 -hs 2048 -us 2048 -i "$iso" -o "$work/cd.chd"
  pair "tarvik -4 (zlib), 2 threads" "chdman -c zlib, 2 threads" \
    "$cli" compress -q -f -4 --threads 2 --format chd "$iso" "$work/t4.chd" ";;" \
    chdman createraw -f -np 2 -hs 2048 -us 2048 -c zlib -i "$iso" -o "$work/cz.chd"
  pair "tarvik -4 (zlib), 2 threads" "chdman default, 2 threads" \
    "$cli" compress -q -f -4 --threads 2 --format chd "$iso" "$work/t4.chd" ";;" \
    chdman createraw -f -np 2 -hs 2048 -us 2048 -i "$iso" -o "$work/cd.chd"
  pair "tarvik CHD -> ISO, 2 threads" "chdman extractraw" \
    "$cli" decompress -q -f --threads 2 "$work/t9.chd" "$work/back.iso" ";;" \
    chdman extractraw -f -i "$work/cd.chd" -o "$work/back2.iso"
  pair "tarvik -9, 2 threads" "tarvik -9, 1 thread" \
    "$cli" compress -q -f -9 --threads 2 --format chd "$iso" "$work/t9.chd" ";;" \
    "$cli" compress -q -f -9 --threads 1 --format chd "$iso" "$work/t9.chd"
  pair "tarvik CHD -> ISO, 2 threads" "tarvik CHD -> ISO, 1 thread" \
    "$cli" decompress -q -f --threads 2 "$work/t9.chd" "$work/back.iso" ";;" \
    "$cli" decompress -q -f --threads 1 "$work/t9.chd" "$work/back.iso"
  printf '  sizes: tarvik -9 %s, chdman default %s (%.4f); tarvik -4 %s, chdman -c zlib %s (%.5f)\n' \
    "$(size "$work/t9.chd")" "$(size "$work/cd.chd")" "$(awk -v a="$(size "$work/t9.chd")" -v b="$(size "$work/cd.chd")" 'BEGIN { print a / b }')" \
    "$(size "$work/t4.chd")" "$(size "$work/cz.chd")" "$(awk -v a="$(size "$work/t4.chd")" -v b="$(size "$work/cz.chd")" 'BEGIN { print a / b }')"
  cmp <(head -c "$(size "$iso")" "$work/back.iso") "$iso"
done
