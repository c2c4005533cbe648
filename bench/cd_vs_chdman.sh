#!/usr/bin/env bash
# CD images against chdman, as whole processes on two threads: a CD of a
# 48 MiB data track (raw Mode 1 sectors of the mixed image) and 24 MiB of
# audio (79 MiB of raw sectors), then
#   - CUE/BIN -> CD CHD: Tarvik at level 9 and at level 1 beside chdman
#     createcd, the same SHA-1s checked and the sizes given; Tarvik on two
#     threads beside one;
#   - CD CHD -> CUE/BIN: Tarvik beside chdman extractcd;
#   - the CD CHD of a PSP ISO (chdman createcd of the 64 MiB mixed image) ->
#     DVD CHD at level 9: Tarvik in one step beside chdman extractcd then
#     chdman createraw -hs 2048 -us 2048;
#   - Tarvik's CD CHD -> CUE/BIN on two threads beside one.
# Each pair is run in turn, RUNS times (default 5), and the median of each is
# given; run it on an otherwise idle machine. The restored files are
# compared with the originals.
#   bench/cd_vs_chdman.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-cd-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
command -v chdman >/dev/null || { echo "chdman (mame-tools) is needed" >&2; exit 2; }

. "$(dirname "$0")/pair_timing.sh"

mkdir "$work/set" "$work/out" "$work/chdman"
# Each run writes new files, as a user's first conversion does (a file that
# replaces another is synced to the disk first).
fresh() { rm -rf "$1" && mkdir "$1" && shift && "$@"; }
"$build/bench/bench_images" cd "$work/set"
"$build/bench/bench_images" mixed "$work/psp.iso"
chdman createcd -f -np 2 -i "$work/set/Bench CD.cue" -o "$work/cd.chd" >/dev/null 2>&1
chdman createcd -f -np 2 -i "$work/psp.iso" -o "$work/psp-cd.chd" >/dev/null 2>&1
echo "CD of $(( ($(stat -c %s "$work/set/Bench CD (Track 1).bin") + $(stat -c %s "$work/set/Bench CD (Track 2).bin")) / 1048576 )) MiB (data and audio), CD CHD by chdman:"

tcd() {  # tarvik CUE/BIN -> CD CHD: level, threads, destination
  rm -f "$3" && "$cli" -q "-$1" --threads "$2" --format chd "$work/set/Bench CD.cue" -o "$3"
}
createcd() { rm -f "$1" && chdman createcd -np 2 -i "$work/set/Bench CD.cue" -o "$1"; }
pair "tarvik CUE/BIN -> CD CHD -9" "chdman createcd" \
  tcd 9 2 "$work/t9.chd" ";;" createcd "$work/c.chd"
pair "tarvik CUE/BIN -> CD CHD -1" "chdman createcd" \
  tcd 1 2 "$work/t1.chd" ";;" createcd "$work/c.chd"
pair "tarvik CUE/BIN -> CD CHD -9, 2 threads" "tarvik -9, 1 thread" \
  tcd 9 2 "$work/t9.chd" ";;" tcd 9 1 "$work/t9-1.chd"
sha1s() { chdman info -i "$1" | grep SHA1; }
[ "$(sha1s "$work/t9.chd")" = "$(sha1s "$work/c.chd")" ] && [ "$(sha1s "$work/t1.chd")" = "$(sha1s "$work/c.chd")" ] ||
  { echo "the SHA-1s differ from chdman's" >&2; exit 1; }
cmp "$work/t9.chd" "$work/t9-1.chd"
printf '  sizes: CD CHD by tarvik -9 %s, -1 %s, chdman createcd %s (same SHA-1s)\n' \
  "$(stat -c %s "$work/t9.chd")" "$(stat -c %s "$work/t1.chd")" "$(stat -c %s "$work/c.chd")"

pair "tarvik CD CHD -> CUE/BIN" "chdman extractcd" \
  fresh "$work/out" "$cli" decompress -q --threads 2 "$work/cd.chd" -o "$work/out/Bench CD.cue" ";;" \
  fresh "$work/chdman" chdman extractcd -i "$work/cd.chd" -o "$work/chdman/cd.cue"
for t in 1 2; do cmp "$work/out/Bench CD (Track $t).bin" "$work/set/Bench CD (Track $t).bin"; done
cmp "$work/out/Bench CD.cue" "$work/set/Bench CD.cue"

extract_then_createraw() {
  rm -rf "$work/chdman" && mkdir "$work/chdman" && rm -f "$2" &&
    chdman extractcd -i "$1" -o "$work/chdman/psp.cue" &&
    chdman createraw -np 2 -hs 2048 -us 2048 -i "$work/chdman/psp.bin" -o "$2"
}
pair "tarvik PSP CD CHD -> DVD CHD -9" "chdman extractcd + createraw" \
  fresh "$work/tc" "$cli" -q -9 --threads 2 "$work/psp-cd.chd" -o "$work/tc/t.chd" ";;" \
  extract_then_createraw "$work/psp-cd.chd" "$work/c.chd"
"$cli" -d -q -f "$work/tc/t.chd" -o "$work/back.iso"
cmp "$work/back.iso" "$work/psp.iso"

pair "tarvik CD CHD -> CUE/BIN, 2 threads" "tarvik CD CHD -> CUE/BIN, 1 thread" \
  fresh "$work/out" "$cli" decompress -q --threads 2 "$work/cd.chd" -o "$work/out/Bench CD.cue" ";;" \
  fresh "$work/out" "$cli" decompress -q --threads 1 "$work/cd.chd" -o "$work/out/Bench CD.cue"
pair "tarvik verify CD CHD, 2 threads" "tarvik verify CD CHD, 1 thread" \
  "$cli" verify -q --threads 2 "$work/cd.chd" ";;" \
  "$cli" verify -q --threads 1 "$work/cd.chd"
printf '  sizes: DVD CHD from the PSP CD CHD: tarvik -9 %s, chdman %s\n' "$(stat -c %s "$work/tc/t.chd")" "$(stat -c %s "$work/c.chd")"
