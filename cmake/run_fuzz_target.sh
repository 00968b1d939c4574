#!/usr/bin/env bash
# One fuzz target under CTest: every input of its kept corpus and of the build's corpus runs
# first, then libFuzzer explores for a few seconds. A crash, leak, sanitizer report or a
# kept input that fails makes the test fail; libFuzzer saves the failing input as crash-*
# in the working directory and prints its path.
# Usage: run_fuzz_target.sh <fuzzer> <seconds> <build corpus> [<kept corpus, if it exists>]
# FUZZ_SECONDS in the environment replaces <seconds>; 0 runs the corpus only.
set -euo pipefail
fuzzer=$1 seconds=${FUZZ_SECONDS:-$2} corpus=$3
kept=()
[ $# -ge 4 ] && [ -d "$4" ] && kept=("$4")
mkdir -p "$corpus"
case $seconds in '' | *[!0-9]*) echo "run_fuzz_target: FUZZ_SECONDS must be a whole number, not '$seconds'" >&2; exit 2;; esac
if [ "$seconds" = 0 ]; then
  bound=(-runs=0)
else
  bound=(-max_total_time="$seconds")
fi
# New inputs go to the first folder (the build's), so the sources' corpus stays as committed.
exec "$fuzzer" "${bound[@]}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "${kept[@]}"
