#!/usr/bin/env bash
# The main job on the simulated platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target demo >/dev/null
exec build/host/tools/demo/demo "${1:-build/host/demo-variables.txt}"
