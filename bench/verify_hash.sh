#!/usr/bin/env bash
# What the image's checksums cost verify: `verify --hash` against `verify` on
# the 64 MiB mixed image as CSO, ZSO and CHD, two threads each, whole
# processes run in turn RUNS times (default 5), medians; on an otherwise idle
# machine.
#   bench/verify_hash.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-hash-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/pair_timing.sh"

"$build/bench/bench_images" mixed "$work/mixed.iso"
for format in cso zso chd; do
  "$cli" compress -q --format "$format" "$work/mixed.iso" "$work/mixed.$format"
  pair "verify --hash ($format)" "verify ($format)" \
    "$cli" verify -q --hash --threads 2 "$work/mixed.$format" ";;" \
    "$cli" verify -q --threads 2 "$work/mixed.$format"
done
