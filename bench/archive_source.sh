#!/usr/bin/env bash
# An ISO inside an archive converted straight from the archive's stream,
# against unpacking it alone (bsdtar -xOf ... > /dev/null) and against
# converting the plain ISO: one thread inflates while the workers compress,
# so the archive should cost about the larger of the two, not their sum.
# A 256 MiB image (the 64 MiB mixed image four times over, each copy with
# its own filler so nothing repeats) in a zip (deflate) and in a 7z (LZMA),
# each converted to CSO level 9 and to CHD level 9. Whole processes, all held
# to the same two cores (taskset -c 0,1), Tarvik on two threads; medians of
# RUNS (default 3), on an otherwise idle machine.
#   bench/archive_source.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-archive-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
command -v bsdtar >/dev/null || { echo "bsdtar (libarchive-tools) is needed" >&2; exit 2; }

. "$(dirname "$0")/pair_timing.sh"

pin=(taskset -c 0,1)
for k in 1 2 3 4; do
  "$build/bench/bench_images" "$( [ $((k % 2)) -eq 0 ] && echo repeated || echo mixed)" "$work/part$k.iso"
done
# Four parts, the second and fourth shifted by one byte so no sector repeats
# the first's.
{ cat "$work/part1.iso"; cat "$work/part2.iso"; head -c 1 /dev/zero; cat "$work/part3.iso" | tail -c +2; cat "$work/part4.iso"; } \
  > "$work/game.iso"
rm "$work"/part*.iso
(cd "$work" && bsdtar -a -cf game.zip game.iso && bsdtar --format 7zip -cf game.7z game.iso)
echo "image: $(stat -c %s "$work/game.iso") bytes; zip $(stat -c %s "$work/game.zip"), 7z $(stat -c %s "$work/game.7z")"

for archive in zip 7z; do
  pair "bsdtar -xOf game.$archive" "tarvik plain ISO -> CSO -9" \
    "${pin[@]}" sh -c "bsdtar -xOf '$work/game.$archive' > /dev/null" ";;" \
    "${pin[@]}" "$cli" -q -f -9 -T 2 "$work/game.iso" -o "$work/plain.cso"
  pair "tarvik game.$archive -> CSO -9" "tarvik plain ISO -> CSO -9" \
    "${pin[@]}" "$cli" -q -f -9 -T 2 "$work/game.$archive" -o "$work/a.cso" ";;" \
    "${pin[@]}" "$cli" -q -f -9 -T 2 "$work/game.iso" -o "$work/plain.cso"
  cmp "$work/a.cso" "$work/plain.cso"
  pair "tarvik game.$archive -> CHD -9" "tarvik plain ISO -> CHD -9" \
    "${pin[@]}" "$cli" -q -f -9 -T 2 "$work/game.$archive" -o "$work/a.chd" ";;" \
    "${pin[@]}" "$cli" -q -f -9 -T 2 "$work/game.iso" -o "$work/plain.chd"
  cmp "$work/a.chd" "$work/plain.chd"
done
