#!/usr/bin/env bash
# The main job on the simulated platform: builds the demo and the host tools (host preset,
# build/host/tools/<tool>/<tool>) with their progress shown, then runs three boots of the
# simulated laptop. A build error or a failed boot is printed and the script exits 1.
# Usage: scripts/demo.sh [<variables file>]   (default build/host/demo-variables.txt)
# Logs: build/host/configure.log, build/host/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

echo "== set-up: checking the packages the build needs"
scripts/install-deps.sh

# Every host tool is tools/<name>/ with a program of the same name.
tools=()
for list in tools/*/CMakeLists.txt; do
  tools+=("$(basename "$(dirname "$list")")")
done

if ! stage "build: the demo and the host tools (${tools[*]})" build_preset host "${tools[@]}"; then
  echo "demo: the build failed; the errors are above, the whole output in build/host/build.log" >&2
  exit 1
fi

echo "== the main job: three boots of the simulated laptop"
if ! build/host/tools/demo/demo "${1:-build/host/demo-variables.txt}"; then
  echo "demo: the main job failed (see FAILED above)" >&2
  exit 1
fi
