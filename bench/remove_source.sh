#!/usr/bin/env bash
# What --rm costs a conversion: the destination read back and its image's
# SHA-1 checked before the source goes. A copy of the 64 MiB mixed image is
# made before each run of both commands, so that both pay the same copy;
# compression to CSO and decompression back, two threads, whole processes
# run in turn RUNS times (default 5), medians; on an otherwise idle machine.
#   bench/remove_source.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$(realpath "$build/tarvik-cli")"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-rm-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/pair_timing.sh"

"$build/bench/bench_images" mixed "$work/mixed.iso"
"$cli" compress -q "$work/mixed.iso" "$work/mixed.cso"
cd "$work"
pair "compress --rm" "compress" \
  sh -c "cp mixed.iso a.iso && '$cli' -q -f -T 2 --rm a.iso -o a.cso" ";;" \
  sh -c "cp mixed.iso b.iso && '$cli' -q -f -T 2 b.iso -o b.cso"
pair "decompress --rm" "decompress" \
  sh -c "cp mixed.cso c.cso && '$cli' -q -f -T 2 --rm c.cso -o c.iso" ";;" \
  sh -c "cp mixed.cso d.cso && '$cli' -q -f -T 2 d.cso -o d.iso"
