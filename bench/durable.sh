#!/usr/bin/env bash
# What putting a destination on the disk costs: a compression that replaces
# an existing file (-f: synced before it takes the old one's place) and one
# with --sync, each against the same compression into a new file (left to
# the system), and --rm (synced, read back) against a plain run. The 64 MiB
# mixed image, two threads, whole processes run in turn RUNS times (default
# 5), medians; on an otherwise idle machine, in a folder on a real disk
# (TMPDIR; a tmpfs syncs for nothing).
#   bench/durable.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
cli="$(realpath "$build/tarvik-cli")"
work="$(mktemp -d "${TMPDIR:-/var/tmp}/tarvik-sync-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/pair_timing.sh"

"$build/bench/bench_images" mixed "$work/mixed.iso"
cd "$work"
pair "-f over an existing file" "into a new file" \
  sh -c "'$cli' -q -f -T 2 mixed.iso -o a.cso" ";;" \
  sh -c "rm -f b.cso && '$cli' -q -T 2 mixed.iso -o b.cso"
pair "--sync, a new file" "into a new file" \
  sh -c "rm -f c.cso && '$cli' -q --sync -T 2 mixed.iso -o c.cso" ";;" \
  sh -c "rm -f b.cso && '$cli' -q -T 2 mixed.iso -o b.cso"
pair "compress --rm" "compress" \
  sh -c "cp mixed.iso d.iso && '$cli' -q -f -T 2 --rm d.iso -o d.cso" ";;" \
  sh -c "cp mixed.iso e.iso && '$cli' -q -f -T 2 e.iso -o e.cso"
