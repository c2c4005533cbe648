#!/usr/bin/env bash
# A library checked against a disc list, whole processes, two threads:
#  - 200 small images (1 MiB CSOs) and four 64 MiB CSOs, `verify --dat
#    --no-cache FOLDER` against a shell loop of single-file `verify --hash`;
#  - the second check (the cache) against the first;
#  - the blocks read for the game ID of a 64 MiB CSO.
# Pairs timed in turn, medians of RUNS; on an otherwise idle machine.
#   bench/library_check.sh [build-dir] [runs]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-5}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-library-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

. "$(dirname "$0")/pair_timing.sh"

for set in small:200:1 large:4:64; do
  IFS=: read -r name count mib <<<"$set"
  mkdir -p "$work/$name"
  "$build/bench/bench_images" library "$work/$name" "$count" "$mib"
  "$cli" compress -q "$work/$name"
  rm "$work/$name"/*.iso
done

for name in small large; do
  echo "== $name: verify --dat --no-cache FOLDER against a loop of verify --hash FILE"
  loop() { for f in "$work/$name"/*.cso; do "$cli" verify -q --hash -T 2 "$f" >/dev/null; done; }
  pair "verify --dat FOLDER" "loop of verify --hash" \
    "$cli" verify -q -T 2 --no-cache --dat "$work/$name/list.dat" "$work/$name" ";;" loop
  echo "== $name: the second check (cache) against the first"
  "$cli" verify -q -T 2 --dat "$work/$name/list.dat" "$work/$name" >/dev/null
  pair "second check (cache)" "first check (--no-cache)" \
    "$cli" verify -q -T 2 --dat "$work/$name/list.dat" "$work/$name" ";;" \
    "$cli" verify -q -T 2 --no-cache --dat "$work/$name/list.dat" "$work/$name"
done

echo "== game ID of a 64 MiB CSO"
"$build/bench/bench_images" game-id "$work/large/game-001.cso"
"$build/bench/bench_images" game-id "$work/large/game-000.cso"
