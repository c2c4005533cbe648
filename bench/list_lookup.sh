#!/usr/bin/env bash
# One CUE/BIN set of two tracks looked up in lists of N games that all share
# its first track (each game: that track and one of its own), whole
# processes, held to two cores: the time must grow with the list's reading,
# not with the square of N. Then Ctrl-C sent at a tenth, half and nine
# tenths of a run with a list of a million entries: how long it takes to end.
#   bench/list_lookup.sh [build-dir] [runs]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-3}"
cli="$build/tarvik-cli"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-lookup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
. "$(dirname "$0")/pair_timing.sh"

head -c $((2352 * 40)) /dev/urandom >"$work/one.bin"
head -c $((2352 * 30)) /dev/urandom >"$work/two.bin"
printf 'FILE "one.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE "two.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n' >"$work/set.cue"

# A list of N games sharing one.bin's SHA-1, the last of them the set itself.
make_list() {
  python3 - "$work" "$1" <<'EOF'
import hashlib, os, sys
work, n = sys.argv[1], int(sys.argv[2])
one = open(os.path.join(work, "one.bin"), "rb").read()
two = open(os.path.join(work, "two.bin"), "rb").read()
sha = lambda b: hashlib.sha1(b).hexdigest()
with open(os.path.join(work, f"list-{n}.dat"), "w") as out:
    out.write('<?xml version="1.0"?>\n<datafile><header><name>Shared</name></header>\n')
    for g in range(n):
        other = sha(two) if g == n - 1 else "%040x" % g
        out.write(f'<game name="Game {g}"><description>Game {g}</description>'
                  f'<rom name="Game {g} (Track 1).bin" size="{len(one)}" sha1="{sha(one)}"/>'
                  f'<rom name="Game {g} (Track 2).bin" size="{len(two)}" sha1="{other}"/></game>\n')
    out.write("</datafile>\n")
EOF
}

for n in 5000 20000 80000; do
  make_list "$n"
  echo "== $n games sharing a track, verify --dat of one set (the list's reading included)"
  times=()
  for ((k = 0; k < runs; k++)); do
    times+=("$(seconds taskset -c 0,1 "$cli" verify -q -T 2 --no-cache --dat "$work/list-$n.dat" "$work/set.cue")")
  done
  echo "  median of $runs: $(printf '%s\n' "${times[@]}" | median) s"
done

echo "== Ctrl-C at a tenth, half and nine tenths of a run with a list of 500,000 games (1,000,000 entries): seconds from the signal to the end"
make_list 500000
run() { "$cli" verify -T 2 --no-cache --dat "$work/list-500000.dat" "$work/set.cue" >"$work/out" 2>"$work/err"; }
start=$(date +%s.%N); status=0; run || status=$?; whole=$(echo "$(date +%s.%N) - $start" | bc)
echo "whole run: ${whole} s, exit $status"
# With job control on, a command started in the background keeps SIGINT
# as Ctrl-C would reach it (a script's background jobs ignore it otherwise).
set -m
for part in 0.1 0.5 0.9; do
  at=$(echo "$whole * $part" | bc)
  "$cli" verify -T 2 --no-cache --dat "$work/list-500000.dat" "$work/set.cue" >"$work/out" 2>"$work/err" &
  pid=$!
  sleep "$at"
  start=$(date +%s.%N)
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  echo "SIGINT at ${at} s: exit $status after $(echo "$(date +%s.%N) - $start" | bc) s; $(tail -n1 "$work/err")"
done
