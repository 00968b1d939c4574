#!/usr/bin/env bash
# Writes the setup viewer page, build/host/setup-viewer.html: every form set, form and
# question in all fifteen languages, from the packages the setup driver links.
# Usage: scripts/setup-viewer.sh [VARIABLES_FILE]
#   VARIABLES_FILE: a variable file of the simulated platform (e.g. build/host/demo-variables.txt
#   after scripts/demo.sh) whose values the page starts from.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target formsview >/dev/null
packages=build/host/generated/setup/core/forms
args=()
[ $# -ge 1 ] && args=(--variables "$1")
exec build/host/tools/formsview/formsview -o build/host/setup-viewer.html "${args[@]}" \
  --strings "$packages/strings.bin" "$packages/uefi_drivers.bin" "$packages/advanced.bin" \
  "$packages/security.bin" "$packages/main.bin"
