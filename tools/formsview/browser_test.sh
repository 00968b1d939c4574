#!/usr/bin/env bash
# The setup viewer in headless Chromium: installs the browser when missing (timed apart),
# writes the page from the build's compiled packages and checks it against formsdump.
# Usage: tools/formsview/browser_test.sh [BUILD_DIR]   (default build/asan; configured already)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/asan}

t0=$(date +%s%N)
scripts/install-deps.sh --with-browser
t1=$(date +%s%N)
echo "browser test: dependencies ready in $(( (t1 - t0) / 1000000 )) ms (chromium installed when missing)"

cmake --build "$build" --target formsview formsdump laptop_variables >/dev/null
packages=$build/generated/setup/core/forms
page=$build/setup-viewer.html
"$build"/tools/formsview/formsview -o "$page" --strings "$packages/strings.bin" \
  "$packages/uefi_drivers.bin" "$packages/advanced.bin" "$packages/security.bin" "$packages/main.bin"
python3 tools/formsview/browser_test.py --page "$page" --formsdump "$build/tools/formsdump/formsdump" \
  --packages "$packages" --shots "$build" --formsview "$build/tools/formsview/formsview" \
  --laptop-variables "$build/tools/formsview/laptop_variables"
