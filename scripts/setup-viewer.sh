#!/usr/bin/env bash
# Writes the setup viewer page, build/host/setup-viewer.html: every form set, form and
# question in all fifteen languages, from the packages the setup driver links.
# Usage: scripts/setup-viewer.sh [--laptop | VARIABLES_FILE]
#   --laptop: start from the simulated laptop's variables after the setup driver's start
#             (its flag variables), kept in build/host/laptop-variables.txt
#   VARIABLES_FILE: a variable file of the simulated platform (sim/variables.h), e.g.
#             build/host/demo-variables.txt after scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
packages=build/host/generated/setup/core/forms
args=()
if [ "${1:-}" = "--laptop" ]; then
  cmake --build --preset host --target formsview laptop_variables >/dev/null
  build/host/tools/formsview/laptop_variables build/host/laptop-variables.txt
  args=(--variables build/host/laptop-variables.txt)
else
  cmake --build --preset host --target formsview >/dev/null
  [ $# -ge 1 ] && args=(--variables "$1")
fi
exec build/host/tools/formsview/formsview -o build/host/setup-viewer.html "${args[@]}" \
  --strings "$packages/strings.bin" "$packages/uefi_drivers.bin" "$packages/advanced.bin" \
  "$packages/security.bin" "$packages/main.bin"
