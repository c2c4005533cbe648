#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarvik. Arguments go to the
# program ("/debug" shows the log).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
exec build/tarvik "$@"
