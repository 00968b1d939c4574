#!/usr/bin/env bash
# The stand-ins, the simulator and the shared routines sit below the drivers: their code
# includes nothing from a driver's folder. Platform interfaces both sides need live in
# uefi/platform/. Tests, fuzz targets, benchmarks and testing/ fixtures sit above
# everything and may feed a driver's built packages to the simulator.
#
#   check_layers.sh ROOT "FORBIDDEN..." DIR...   (FORBIDDEN: folders, apart by spaces or semicolons)
set -euo pipefail
root=$1 forbidden=$2; shift 2
bad=0
for dir in "$@"; do
  [ -d "$root/$dir" ] || continue
  while IFS= read -r -d '' f; do
    case "$f" in *_test.cpp|*_fuzz.cpp|*_bench.cpp|*/testing/*) continue;; esac
    for top in ${forbidden//;/ }; do
      while IFS= read -r line; do
        echo "${f#"$root"/}: includes a driver's header: $line"
        bad=1
      done < <(grep -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$top/" "$f" || true)
    done
  done < <(find "$root/$dir" \( -name '*.cpp' -o -name '*.h' \) -print0)
done
exit $bad
