#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build (default build/asan) for a chosen time, each
# on its own core with its corpus, and prints executions, executions per second and the
# outcome per target. Exits non-zero when any target found a fault.
#
#   scripts/fuzz.sh [-t seconds] [-j parallel] [-b build-dir] [--keep] [target...]
#
# -t   seconds per target (default 60)
# -j   targets run at the same time (default 2)
# -b   the build whose *_fuzz binaries run (default build/asan)
# --keep  afterwards merge each run corpus, minimised, into the target's fuzz_seeds/<target>/
#         folder beside its source, so that new coverage is kept in the tree
# Each target starts from its kept corpus (fuzz_seeds/<target>/ beside its source, only read)
# and its run corpus <build>/fuzz-corpus/<target>/, where new finds go (CTest's runs add to
# it too); crash inputs go to <build>/fuzz-artifacts/<target>/, logs to <build>/fuzz-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60 parallel=2 build=build/asan keep=0 targets=()
while [ $# -gt 0 ]; do
  case $1 in
    -t) seconds=$2; shift 2;;
    -j) parallel=$2; shift 2;;
    -b) build=$2; shift 2;;
    --keep) keep=1; shift;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 1;;
    *) targets+=("$1"); shift;;
  esac
done
case $seconds in ''|*[!0-9]*) echo "fuzz.sh: -t takes whole seconds" >&2; exit 1;; esac
case $parallel in ''|*[!0-9]*|0) echo "fuzz.sh: -j takes a positive count" >&2; exit 1;; esac

if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/*_fuzz; do [ -x "$bin" ] && targets+=("$(basename "$bin")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no *_fuzz binaries in $build (cmake --preset asan && cmake --build --preset asan)" >&2
  exit 1
fi

logs=$build/fuzz-logs
mkdir -p "$logs"

# The kept corpus of a target: fuzz_seeds/<target>/ beside its source (empty when none).
seeds_of() {
  local src
  src=$(find "$root" -path "$root/build*" -prune -o -name "$1.cpp" -print | head -1)
  if [ -n "$src" ]; then echo "$(dirname "$src")/fuzz_seeds/$1"; fi
}

run_one() {
  local t=$1
  local bin=$build/$t corpus=$build/fuzz-corpus/$t artifacts=$build/fuzz-artifacts/$t/
  [ -x "$bin" ] || { echo "fuzz.sh: $bin missing" > "$logs/$t.log"; echo 1 > "$logs/$t.rc"; return; }
  mkdir -p "$corpus" "$artifacts"
  # New finds go to the run corpus (the first folder); the kept corpus is only read.
  local dirs=("$corpus") seeds
  seeds=$(seeds_of "$t")
  [ -n "$seeds" ] && [ -d "$seeds" ] && dirs+=("$seeds")
  local rc=0
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
         "${dirs[@]}" > "$logs/$t.log" 2>&1 || rc=$?
  echo "$rc" > "$logs/$t.rc"
}

# A simple job pool: at most $parallel targets at once, each libFuzzer process on one core.
for t in "${targets[@]}"; do rm -f "$logs/$t.rc"; done
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" &
done
wait
status=0

printf '%-26s %12s %10s %8s %8s  %s\n' target executions exec/s kept found outcome
for t in "${targets[@]}"; do
  log=$logs/$t.log
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  files=$(find "$build/fuzz-corpus/$t" -type f 2>/dev/null | wc -l)
  seeds=$(seeds_of "$t")
  kept=0
  if [ -n "$seeds" ] && [ -d "$seeds" ]; then kept=$(find "$seeds" -type f | wc -l); fi
  code=$(cat "$logs/$t.rc" 2>/dev/null || echo 1)
  outcome=ok
  if [ "$code" -ne 0 ]; then outcome="FAILED (exit $code, see $log)"; status=1; fi
  printf '%-26s %12s %10s %8s %8s  %s\n' "$t" "${units:-?}" "${rate:-?}" "$kept" "$files" "$outcome"
done

if [ "$keep" -eq 1 ]; then
  for t in "${targets[@]}"; do
    seeds=$(seeds_of "$t")
    [ -n "$seeds" ] || continue
    mkdir -p "$seeds"
    # -merge=1 adds to the first folder only the inputs that bring new coverage.
    "$build/$t" -merge=1 -rss_limit_mb=2048 "$seeds" "$build/fuzz-corpus/$t" > "$logs/$t.merge.log" 2>&1 ||
      { echo "fuzz.sh: merging into $seeds failed, see $logs/$t.merge.log" >&2; status=1; }
  done
fi
exit $status
