#!/usr/bin/env bash
# CUE/BIN -> CD CHD on discs shaped like the games people convert most,
# against chdman createcd, as whole processes, both held to the same two
# cores (taskset -c 0,1; Tarvik with --threads 2, chdman with -np 2):
#   - "PS1 Shape": a Mode 2 track of Form 1 files and Form 2 movie sectors,
#     then twelve audio tracks (71 MB of raw sectors, 13 tracks);
#   - "PS2 CD Shape": one Mode 2 track of Form 1 sectors (132 MB).
# Tarvik at level 9 and at level 1; the SHA-1s are checked equal to
# chdman's and the sizes given. Each pair is run in turn, RUNS times
# (default 5), and the median of each is given; run it on an otherwise idle
# machine.
#   bench/cd_shapes_vs_chdman.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-shapes-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
command -v chdman >/dev/null || { echo "chdman (mame-tools) is needed" >&2; exit 2; }

. "$(dirname "$0")/pair_timing.sh"

pin=(taskset -c 0,1)
for shape in ps1:"PS1 Shape" ps2cd:"PS2 CD Shape"; do
  kind="${shape%%:*}" name="${shape#*:}"
  mkdir "$work/$kind"
  "$build/bench/bench_images" "$kind" "$work/$kind"
  sheet="$work/$kind/$name.cue"
  echo "$name: $(du -cb "$work/$kind/"*.bin | tail -1 | cut -f1) bytes of track files; tracks: $(grep -c TRACK "$sheet")"
  tcd() { rm -f "$2" && "${pin[@]}" "$cli" -q "-$1" --threads 2 --format chd "$sheet" -o "$2"; }
  createcd() { rm -f "$1" && "${pin[@]}" chdman createcd -np 2 -i "$sheet" -o "$1"; }
  pair "tarvik -> CD CHD -9" "chdman createcd" tcd 9 "$work/t9.chd" ";;" createcd "$work/c.chd"
  pair "tarvik -> CD CHD -1" "chdman createcd" tcd 1 "$work/t1.chd" ";;" createcd "$work/c.chd"
  sha1s() { chdman info -i "$1" | grep SHA1; }
  [ "$(sha1s "$work/t9.chd")" = "$(sha1s "$work/c.chd")" ] && [ "$(sha1s "$work/t1.chd")" = "$(sha1s "$work/c.chd")" ] ||
    { echo "the SHA-1s differ from chdman's" >&2; exit 1; }
  c=$(stat -c %s "$work/c.chd")
  printf '  sizes: tarvik -9 %s (%s x chdman), -1 %s (%s x), chdman createcd %s (same SHA-1s)\n' \
    "$(stat -c %s "$work/t9.chd")" "$(awk -v a="$(stat -c %s "$work/t9.chd")" -v b="$c" 'BEGIN { printf "%.4f", a / b }')" \
    "$(stat -c %s "$work/t1.chd")" "$(awk -v a="$(stat -c %s "$work/t1.chd")" -v b="$c" 'BEGIN { printf "%.4f", a / b }')" "$c"
  rm -rf "$work/$kind" "$work"/*.chd
done
