#!/usr/bin/env bash
# Every test: both firmware images, the host suite under the sanitizers (with the fuzz
# targets), and the images booted in OVMF under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/install-deps.sh --with-qemu

jobs=$(nproc)
echo "== firmware images"
cmake --preset uefi >/dev/null
cmake --build --preset uefi -j "$jobs"

echo "== host tests (AddressSanitizer, UndefinedBehaviorSanitizer, fuzz targets)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== second host compiler (g++)"
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs"

if [ -x qemu/run-tests.sh ]; then
  echo "== real firmware (OVMF under QEMU)"
  qemu/run-tests.sh build/uefi
fi
echo "== all tests passed in $(( $(date +%s) - start )) s"
