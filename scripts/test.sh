#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built for
# use, once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# every test again under ThreadSanitizer (the runs, their workers, and the
# window's run thread).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/build.sh build-asan -DTARVIK_SANITIZE=ON -DTARVIK_BUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
scripts/build.sh build-tsan -DTARVIK_TSAN=ON -DTARVIK_BUILD_BENCH=OFF
ctest --test-dir build-tsan --output-on-failure -j"$(nproc)"
