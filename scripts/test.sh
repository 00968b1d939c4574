#!/usr/bin/env bash
# Every test: both firmware images, the host suite under the sanitizers, the fuzz targets
# (each its kept corpus, then a short run), the setup viewer in headless Chromium, the g++
# build, and the images booted in OVMF under QEMU. A line per stage, the build's progress, errors and failed tests in full, and
# at the end a table of the stages with their results and times. A failed stage does not
# stop the stages that do not need it.
#
# Full logs: build/<preset>/configure.log and build.log; build/asan/test-logs/ (what CTest
# printed, <stage>.log, and CTest's log of every test's output, <stage>-all-output.log);
# build/uefi/qemu-run/ (run.log, a folder per case with its serial logs).
#
# Environment: FUZZ_SECONDS (seconds each fuzz target fuzzes after its corpus; default the
# asan build's FUZZ_SECONDS, 4), BUILD_JOBS and TEST_JOBS (default: the CPUs this process
# may use), QEMU_JOBS (cases booted side by side, same default).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
# Packages first, timed apart (QEMU, OVMF and headless Chromium come from Debian's archive).
stage "packages" scripts/install-deps.sh --with-qemu --with-browser

# ctest_stage <name> <what> <ctest selection>...: the asan build's tests, printing only
# failures.
ctest_stage() {
  local name=$1 what=$2
  shift 2
  local dir=build/asan/test-logs rc
  mkdir -p "$dir"
  stage_log=$dir/$name.log
  ctest --preset asan -j "${TEST_JOBS:-$(nproc)}" "$@" 2>&1 |
    stage_filter '^ *([0-9]+)/([0-9]+) Test +#[0-9]+: ' \
      '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^ +Start +[0-9]+: |^$|^Test project |^[0-9]+% tests passed|^Label Time Summary:|^[A-Za-z0-9_.-]+ += +[0-9.]+ sec\*proc|^Total Test time' \
      "$stage_log"
  rc=${PIPESTATUS[0]}
  cp build/asan/Testing/Temporary/LastTest.log "$dir/$name-all-output.log" 2>/dev/null || true
  local counts
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$stage_log" | tail -1)
  if [ -n "$counts" ]; then
    set -- $counts
    stage_detail="$(($2 - $1)) of $2 $what passed"
  elif grep -q 'No tests were found' "$stage_log"; then
    stage_detail="no $what"
  fi
  return "$rc"
}

qemu_stage() {
  local run=build/uefi/qemu-run rc
  mkdir -p "$run"
  stage_log=$run/run.log
  qemu/run-tests.sh build/uefi 2>&1 | stage_filter '' '^  \|' "$stage_log"
  rc=${PIPESTATUS[0]}
  stage_detail=$(sed -nE 's/^qemu: all ([0-9]+) cases passed \(([0-9]+) boots\).*/\1 of \1 cases (\2 boots) passed/p; s/^qemu: ([0-9]+ of [0-9]+ cases passed \([0-9]+ boots passed\)).*/\1/p' "$stage_log" | tail -1)
  if [ "$rc" != 0 ]; then
    # The reports of the failed cases, serial logs included.
    local status
    for status in "$run"/*/status; do
      [ -f "$status" ] && [ "$(cat "$status")" != pass ] && cat "${status%/status}/report.txt" >&2
    done
    for status in "$run"/*/; do
      [ -f "$status/report.txt" ] && [ ! -f "$status/status" ] && cat "$status/report.txt" >&2
    done
  fi
  return "$rc"
}

# The setup viewer's page checked in headless Chromium (tools/formsview/browser_test.sh).
viewer_stage() {
  local dir=build/asan/test-logs rc
  mkdir -p "$dir"
  stage_log=$dir/viewer.log
  tools/formsview/browser_test.sh build/asan >"$stage_log" 2>&1 && rc=0 || rc=$?
  stage_detail=$(sed -nE 's/^browser: ([0-9]+) passed, ([0-9]+) failed.*/\1 checks passed, \2 failed/p' "$stage_log" | tail -1)
  [ "$rc" = 0 ] || cat "$stage_log" >&2
  return "$rc"
}

uefi_ok=0 asan_ok=0
stage "firmware images" build_preset uefi && uefi_ok=1 || true
stage "host build (asan)" build_preset asan && asan_ok=1 || true
# QEMU boots one case per core and leaves cores idle while its longest case runs: it goes
# beside the host tests, the fuzz targets and the g++ build.
if [ -x qemu/run-tests.sh ]; then
  if [ $uefi_ok = 1 ] && [ $asan_ok = 1 ]; then
    stage_background "real firmware (QEMU)" qemu_stage
  else
    stage_skip "real firmware (QEMU)" "needs the uefi and asan builds"
  fi
fi
if [ $asan_ok = 1 ]; then
  stage "host tests" ctest_stage unit tests -LE fuzz || true
  stage "fuzz targets" ctest_stage fuzz "fuzz targets" -L fuzz || true
  stage "setup viewer (Chromium)" viewer_stage || true
else
  stage_skip "host tests" "the asan build failed"
  stage_skip "fuzz targets" "the asan build failed"
  stage_skip "setup viewer (Chromium)" "the asan build failed"
fi
stage "g++ build" build_preset gcc || true
stage_wait_background || true

if stage_summary; then
  echo "== all tests passed"
else
  echo "== FAILED: see above" >&2
  exit 1
fi
