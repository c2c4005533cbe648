#!/usr/bin/env bash
# One real large round trip, outside the test suite: a 4.5 GB image with
# incompressible, text-like and zero regions is compressed and restored with
# tarvik-cli, then compared byte for byte. Prints the time and peak memory
# of each direction. Needs about 12 GB free in the folder given (default: a
# temporary folder).
#   bench/large_roundtrip.sh [build-dir] [work-dir]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d "${2:-${TMPDIR:-/tmp}}/tarvik-large-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cli="$build/tarvik-cli"

# 4.5 GB in 256 MiB regions: random, zeros, then repeated text, in turn.
python3 - "$work/big.iso" <<'PY'
import os, sys
region = 256 << 20
text = (b"the disc image block sector of GAME DATA level file\r\n" * 20000)[: 1 << 20]
with open(sys.argv[1], "wb") as out:
    written, n = 0, 0
    while written < 4_500_000_000:
        size = min(region, 4_500_000_000 - written)
        kind = n % 3
        for off in range(0, size, 1 << 20):
            chunk = min(1 << 20, size - off)
            out.write(os.urandom(chunk) if kind == 0 else (bytes(chunk) if kind == 1 else text[:chunk]))
        written += size
        n += 1
PY

measure() {  # runs "$@" and prints its wall time and peak RSS
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL)
seconds = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"  {sys.argv[2]:10s} {seconds:7.1f} s   peak RSS {peak / 1024:7.1f} MiB   exit {status}")
sys.exit(status)
PY
}

echo "4.5 GB image, $(nproc) cores:"
measure "$cli" compress "$work/big.iso" "$work/big.cso" 2>/dev/null
measure "$cli" decompress "$work/big.cso" "$work/back.iso" 2>/dev/null
ls -l "$work/big.iso" "$work/big.cso" "$work/back.iso" | awk '{print "  " $5, $9}'
printf '  index align shift: %d\n' "$(od -An -tu1 -j21 -N1 "$work/big.cso")"
# Only whole 2048-byte blocks are carried: the restored image is the source
# up to its last whole block.
whole=$(( $(stat -c %s "$work/big.iso") / 2048 * 2048 ))
[ "$(stat -c %s "$work/back.iso")" -eq "$whole" ] && cmp -n "$whole" "$work/big.iso" "$work/back.iso" &&
  echo "  restored image equal to the source's $whole bytes of whole blocks"
