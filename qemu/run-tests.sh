#!/usr/bin/env bash
# Boots the real .efi images in OVMF under QEMU (no KVM needed) and checks what they report
# over the serial port.
#
# Usage: qemu/run-tests.sh <uefi-build-dir>      (the build folder of the uefi preset)
#
# The update images, the signing-key data and the camera's factory flash are made here
# with the host tools `capsule` and `camera_image` of a host build beside the uefi one
# (build/asan, else build/host; HOST_BUILD names another): the uefi preset has no host
# tools. scripts/test.sh builds asan before it runs this.
#
# Environment:
#   HOST_BUILD             host build folder whose tools/ to use
#   OVMF_CODE, OVMF_VARS   firmware code and variable-store template (set both, or neither:
#                          Debian's 4M pair, else its 2M pair)
#   QEMU_TIMEOUT           hard limit of one boot in seconds (default 180)
#   QEMU_ACCEL             QEMU accelerator (default tcg, which any machine has)
#   QEMU_JOBS              cases booted side by side (default: the CPUs this process may use)
#   QEMU_CASES             a shell pattern: only the cases whose names match it run
#
# Cases run side by side: QEMU_JOBS workers each run this script again over the cases below
# (QEMU_WORKER set), and each case goes to the first worker that claims it at its
# case_begin; the boots of one case stay in order in one worker, and a failed boot ends its
# case. A case is written as before: case_begin, then what it puts on the ESP, then boots.
# The reports are printed in the order of the cases once all have finished.
#
# Each case runs in <build>/qemu-run/<case>/: esp/ (the FAT volume QEMU serves), vars.fd (the
# case's own copy of the variable store, kept across the boots of the case) and, per boot,
# boot<N>.log (the raw serial output) and boot<N>.qemu.log (QEMU's own messages).
# A boot passes only when the serial log holds the expected lines in order, then the
# loader's sentinel line, and QEMU exits with the code the loader sends through
# isa-debug-exit (pass: (0x10 << 1) | 1 = 33; see qemu/lib/exit.h).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <uefi-build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
timeout_s=${QEMU_TIMEOUT:-180}
accel=${QEMU_ACCEL:-tcg}
readonly PASS_EXIT=33 SENTINEL='LOADER END: PASS' FAIL_EXIT=35 FAIL_SENTINEL='LOADER END: FAIL'

die() { echo "qemu: $*" >&2; exit 1; }
. "$(dirname "$0")/lib/screens.sh"
. "$(dirname "$0")/lib/pages.sh"

# Firmware: both files or neither, so a code image never runs with a store of another size.
if [ -n "${OVMF_CODE:-}${OVMF_VARS:-}" ]; then
  [ -n "${OVMF_CODE:-}" ] && [ -n "${OVMF_VARS:-}" ] || die "set both OVMF_CODE and OVMF_VARS, or neither"
  ovmf_code=$OVMF_CODE ovmf_vars=$OVMF_VARS
elif [ -f /usr/share/OVMF/OVMF_CODE_4M.fd ] && [ -f /usr/share/OVMF/OVMF_VARS_4M.fd ]; then
  ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
else
  ovmf_code=/usr/share/OVMF/OVMF_CODE.fd ovmf_vars=/usr/share/OVMF/OVMF_VARS.fd
fi
[ -f "$ovmf_code" ] || die "no OVMF code image at $ovmf_code (Debian package ovmf, or set OVMF_CODE)"
[ -f "$ovmf_vars" ] || die "no OVMF variable store at $ovmf_vars (Debian package ovmf, or set OVMF_VARS)"
command -v qemu-system-x86_64 >/dev/null || die "qemu-system-x86_64 missing (Debian package qemu-system-x86)"

loader=$build/qemu/HarnessLoader.efi
platform_efi=$build/qemu/HarnessPlatform.efi
companion_efi=$build/qemu/CompanionUpdater.efi
for f in "$loader" "$platform_efi" "$build/qemu/HarnessSetup.efi" "$companion_efi" "$build/CamCtlrFwUpdate.efi" "$build/ZvSetup.efi"; do
  [ -f "$f" ] || die "$f missing: build the uefi preset first (cmake --build --preset uefi)"
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${HOST_BUILD:-}" ]; then
  host_build=$(cd "$HOST_BUILD" && pwd)
elif [ -d "$build/../asan/tools" ]; then
  host_build=$(cd "$build/../asan" && pwd)
else
  host_build=$(cd "$build/../host" 2>/dev/null && pwd) || die "no host build beside $build: build the asan or host preset (or set HOST_BUILD)"
fi
capsule_tool=$host_build/tools/capsule/capsule
camera_image_tool=$host_build/tools/camera_image/camera_image
catalogue_tool=$host_build/tools/config_catalogue/config_catalogue
callback_tool=$host_build/tools/callback_record/callback_record
page_tool=$host_build/tools/page_record/page_record
for f in "$capsule_tool" "$camera_image_tool" "$catalogue_tool" "$callback_tool" "$page_tool"; do
  [ -x "$f" ] || die "$f missing: build the host tools (cmake --build --preset asan)"
done
. "$(dirname "$0")/lib/camera_usb.sh"

run_root=$build/qemu-run
# QEMU splits its options at commas (and fat: paths at colons).
case $run_root in *,* | *:*) die "the build path $run_root must hold no ',' or ':' for QEMU's options";; esac
case_dir= case_name= boot_count=0 qemu_extra=() case_start=0
claims=$run_root/claims worker=${QEMU_WORKER:-} case_index=0 case_owned=0 case_failed=0

# case_end: the verdict of the worker's current case, in <case>/status, and its wall time.
case_end() {
  [ "$case_owned" = 1 ] || return 0
  local ms=$((($(date +%s%N) - case_start) / 1000000))
  printf 'qemu: case %s: %d boots in %d.%03d s\n' "$case_name" "$boot_count" $((ms / 1000)) $((ms % 1000))
  [ "$case_failed" = 1 ] || echo pass >"$case_dir/status"
  case_owned=0
}

# case_begin <name>: a fresh ESP with the loader as the removable-media boot file, a
# fresh copy of the variable store and a blank USB stick. A case another worker claimed
# gets a scratch folder instead, and its boots do nothing here.
case_begin() {
  case_end
  case_name=$1 boot_count=0 case_failed=0 case_index=$((case_index + 1)) qemu_extra=() case_start=$(date +%s%N)
  # shellcheck disable=SC2053  # QEMU_CASES is a pattern
  if [[ $case_name == ${QEMU_CASES:-*} ]] && mkdir "$claims/$(printf '%04d' "$case_index")-$case_name" 2>/dev/null; then
    case_owned=1 case_dir=$run_root/$1
    rm -rf "$case_dir"
    mkdir -p "$case_dir/esp/EFI/BOOT"
    exec >"$case_dir/report.txt" 2>&1
  else
    case_owned=0 case_dir=$run_root/.scratch/worker$worker
    exec >>"$run_root/worker$worker.log" 2>&1
    rm -rf "$case_dir"
    mkdir -p "$case_dir/esp/EFI/BOOT"
    return 0
  fi
  cp "$loader" "$case_dir/esp/EFI/BOOT/BOOTX64.EFI"
  cp "$ovmf_vars" "$case_dir/vars.fd"
  truncate -s 1M "$case_dir/usb-stick.img"
}

# The inputs of the camera cases, made once per run.
inputs=$run_root/inputs
make_inputs() {
  rm -rf "$inputs"
  mkdir -p "$inputs"
  local key=$source_dir/keys/test/private/rsa2048.pem
  "$capsule_tool" keydata --key "$key" --out "$inputs/signing-key.bin"
  # The factory flash: release 0x0100 in the first 64 KiB of the 128 KiB chip.
  "$camera_image_tool" --out "$inputs/camera-flash.bin" --vid 0x1BCF --pid 0x2B8A --release 0x0100 \
    --size 0x10000 --flash-size 0x20000
  "$camera_image_tool" --out "$inputs/camera-0105.bin" --vid 0x1BCF --pid 0x2B8A --release 0x0105 --size 0x10000
  "$capsule_tool" companion-image --out "$inputs/companion-0002.bin" --version 2 --size 512 >/dev/null
  "$capsule_tool" build --out "$inputs/update-signed.cap" --sign "$key" \
    --camera "$inputs/camera-0105.bin" --companion "$inputs/companion-0002.bin" >/dev/null
  # The same image with one bit of its signature flipped (payload byte 17, after the
  # 28-byte capsule header).
  cp "$inputs/update-signed.cap" "$inputs/update-badsig.cap"
  local byte
  byte=$(od -An -tu1 -j45 -N1 "$inputs/update-badsig.cap" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$inputs/update-badsig.cap" bs=1 seek=45 conv=notrunc status=none
  cmp -s "$inputs/update-signed.cap" "$inputs/update-badsig.cap" && die "could not make the bad-signature image"
  make_usb_inputs
  # The malformed configuration strings and what the simulated platform answers to them.
  "$catalogue_tool" "$inputs/catalogue-rows.txt" "$inputs/catalogue-sim.txt" 2>/dev/null
  # The callbacks of one scripted setup session through the simulated browser
  # (setup-callbacks replays it in the firmware's).
  "$callback_tool" "$inputs/callbacks-sim.txt" 2>/dev/null
  # The questions some forms show in the simulated browser, in two flag states (setup-pages).
  "$page_tool" "$inputs/pages-sim.txt" 2>/dev/null
  return 0
}

# esp_camera: what the platform driver reads from the ESP.
esp_camera() {
  esp_add "$platform_efi" "$companion_efi" "$build/CamCtlrFwUpdate.efi" "$inputs/signing-key.bin" \
    "$inputs/camera-flash.bin" "$inputs/update-signed.cap" "$inputs/update-badsig.cap"
}

# esp_add <file>...: puts files in the ESP root.
esp_add() { cp "$@" "$case_dir/esp/"; }

# plan <line>...: the loader's steps for the next boot (qemu/loader/plan.h).
plan() { printf '%s\n' "$@" >"$case_dir/esp/plan.txt"; }

# boot [--reset] <expected line>...: one QEMU run of the case; fails unless the serial log
# holds the expected lines in this order, then the sentinel, and QEMU exits with PASS_EXIT.
# With --reset the boot is to end in a reset of the machine instead: the expected lines,
# no loader verdict after them, and QEMU's exit code 0 (-no-reboot turns the reset into
# the end of the run). With --fail the boot is to end in the loader's failure: the expected
# lines, then the failure sentinel, and QEMU's fail exit code.
# An expected line that starts with '~' matches any line that contains the rest.
# matched_in_order LINES WANT (array names): how many of WANT's lines LINES holds in that
# order; a wanted line starting with "~" need only be contained in a line.
matched_in_order() {
  local -n got_=$1 wanted_=$2
  local i=0 line
  for line in "${got_[@]}"; do
    [ $i -lt ${#wanted_[@]} ] || break
    if [[ ${wanted_[$i]} == "~"* ]]; then
      [[ $line == *"${wanted_[$i]:1}"* ]] && i=$((i + 1))
    else
      [ "$line" = "${wanted_[$i]}" ] && i=$((i + 1))
    fi
  done
  echo $i
}

boot() {
  [ "$case_owned" = 1 ] && [ "$case_failed" = 0 ] || return 0
  local ends_in_reset=0 sentinel=$SENTINEL want_rc=$PASS_EXIT
  if [ "${1:-}" = --reset ]; then
    ends_in_reset=1
    shift
  elif [ "${1:-}" = --fail ]; then
    sentinel=$FAIL_SENTINEL want_rc=$FAIL_EXIT
    shift
  fi
  boot_count=$((boot_count + 1))
  local log=$case_dir/boot$boot_count.log qlog=$case_dir/boot$boot_count.qemu.log
  local start end rc=0
  start=$(date +%s%N)
  # The ESP is the first boot device, so the boot manager starts EFI/BOOT/BOOTX64.EFI from it
  # straight away; -no-reboot turns any reset into the end of the run.
  timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
    -machine q35 -accel "$accel" -m 256 -display none -monitor none -no-reboot -net none \
    -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
    -drive if=pflash,format=raw,file="$case_dir/vars.fd" \
    -drive if=none,id=esp,format=raw,file=fat:rw:"$case_dir/esp" \
    -device ide-hd,drive=esp,bus=ide.0,bootindex=1 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -device qemu-xhci,id=xhci,addr=0x6 -device usb-kbd,bus=xhci.0,port=1 \
    -drive if=none,id=stick,format=raw,file="$case_dir/usb-stick.img" \
    -device usb-storage,bus=xhci.0,port=2,drive=stick \
    -serial file:"$log" "${qemu_extra[@]}" \
    </dev/null >"$qlog" 2>&1 || rc=$?
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  keep_screens "$log" "$case_dir/boot$boot_count"
  printf 'qemu: %s boot %d: QEMU ran %d.%03d s, exit code %d\n' "$case_name" "$boot_count" \
    $((ms / 1000)) $((ms % 1000)) "$rc"

  # Lines as the host sees them: no CR, no terminal escapes of the firmware's console.
  local -a lines
  mapfile -t lines < <(tr -d '\r' <"$log" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g')
  local -a want=("$@")
  [ $ends_in_reset = 1 ] || want+=("$sentinel")
  local i problem=
  i=$(matched_in_order lines want)
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    problem="no verdict within ${timeout_s} s (QEMU_TIMEOUT)"
  elif [ $i -lt ${#want[@]} ]; then
    problem="missing or out of order: \"${want[$i]}\""
  elif [ $ends_in_reset = 1 ]; then
    if printf '%s\n' "${lines[@]}" | grep -q '^LOADER END'; then
      problem="the loader finished: no reset ended the boot"
    elif [ $rc -ne 0 ]; then
      problem="QEMU exit code $rc, expected 0 (the machine reset)"
    fi
  elif [ $rc -ne "$want_rc" ]; then
    problem="QEMU exit code $rc, expected $want_rc"
  fi
  if [ -n "$problem" ]; then
    echo "qemu: FAIL $case_name boot $boot_count: $problem" >&2
    echo "qemu: serial log $log:" >&2
    printf '  | %s\n' "${lines[@]}" >&2
    [ -s "$qlog" ] && { echo "qemu: QEMU said:" >&2; sed 's/^/  | /' "$qlog" >&2; }
    # The case's later boots build on this one: they are not run.
    echo "fail: boot $boot_count: $problem" >"$case_dir/status"
    case_failed=1
    return 0
  fi
  echo "$boot_count" >>"$case_dir/boots-passed"
  # What the harness reported, without the firmware's own boot messages before it.
  printf '%s\n' "${lines[@]}" | sed -n '/^LOADER START/,$p' | sed 's/^/  | /'
}

if [ -z "$worker" ]; then
  jobs=${QEMU_JOBS:-$(nproc)}
  case $jobs in '' | *[!0-9]* | 0) die "QEMU_JOBS must be a positive number, not '$jobs'";; esac
  case_count=$(grep -c '^case_begin ' "$0" || true)
  if [ -n "${QEMU_CASES:-}" ]; then
    # shellcheck disable=SC2053
    case_count=$(grep "^case_begin " "$0" | while read -r _ name _; do [[ $name != $QEMU_CASES ]] || echo; done | wc -l)
  fi
  [ "$case_count" -gt 0 ] && [ "$jobs" -gt "$case_count" ] && jobs=$case_count
  echo "qemu: firmware $ovmf_code + $ovmf_vars, accelerator $accel, $jobs cases side by side"
  suite_start=$(date +%s)
  make_inputs
  rm -rf "$claims" "$run_root/.scratch" "$run_root"/worker*.log
  mkdir -p "$claims"
  pids=()
  for ((w = 1; w <= jobs; w++)); do
    QEMU_WORKER=$w "$0" "$build" >"$run_root/worker$w.log" 2>&1 &
    pids+=($!)
  done
  workers_failed=0
  for ((w = 1; w <= jobs; w++)); do
    if ! wait "${pids[$((w - 1))]}"; then
      workers_failed=1
      echo "qemu: FAIL worker $w stopped early; its log $run_root/worker$w.log:" >&2
      sed 's/^/  | /' "$run_root/worker$w.log" >&2
    fi
  done
  failed=() cases=0 boots=0
  for claim in "$claims"/*; do
    [ -e "$claim" ] || continue
    name=${claim##*/} name=${name#*-} cases=$((cases + 1))
    [ -f "$run_root/$name/report.txt" ] && cat "$run_root/$name/report.txt"
    [ -f "$run_root/$name/boots-passed" ] && boots=$((boots + $(wc -l <"$run_root/$name/boots-passed")))
    verdict=$(cat "$run_root/$name/status" 2>/dev/null || echo "fail: no verdict (the worker stopped in this case)")
    [ "$verdict" = pass ] || failed+=("$name ($verdict)")
  done
  elapsed=$(($(date +%s) - suite_start))
  if [ ${#failed[@]} -gt 0 ] || [ $workers_failed = 1 ] || [ $cases = 0 ]; then
    [ $cases = 0 ] && echo "qemu: FAIL no case ran" >&2
    for f in "${failed[@]}"; do echo "qemu: FAIL $f" >&2; done
    echo "qemu: $((cases - ${#failed[@]})) of $cases cases passed ($boots boots passed) in $elapsed s" >&2
    exit 1
  fi
  echo "qemu: all $cases cases passed ($boots boots) in $elapsed s"
  exit 0
fi

# A worker: the cases, each run by the worker that claims it first.
trap 'rc=$?; if [ "$case_owned" = 1 ] && [ $rc != 0 ] && [ "$case_failed" = 0 ]; then echo "fail: the script stopped (exit code $rc)" >"$case_dir/status"; case_owned=0; fi; case_end' EXIT

# Both drivers' entry points on real boot services.
case_begin drivers-start
esp_add "$build/CamCtlrFwUpdate.efi" "$build/ZvSetup.efi"
plan "start CamCtlrFwUpdate.efi" "start ZvSetup.efi"
boot "LOAD CamCtlrFwUpdate.efi: Success" "START CamCtlrFwUpdate.efi: Success" \
     "LOAD ZvSetup.efi: Success" "START ZvSetup.efi: Success"

# The camera driver from its volume, before the update service and the scan trigger.
camera_boot_plan() {
  plan "start HarnessPlatform.efi" "platform setup $1" "platform load-camera-driver" "platform service" \
       "platform scan-trigger" "${@:2}"
}
readonly CAMERA_LINES=("START HarnessPlatform.efi: Success" "CAMERA DRIVER LOAD: Success"
  "CAMERA DRIVER DEVICE: harness volume" "CAMERA DRIVER START: Success" "SERVICE INSTALL: Success")

# First boot, second boot, the update, the bad signature, the boot after the update.
case_begin camera-update
esp_camera
camera_boot_plan camera-on "platform variable" "platform save-flash"
boot "CAMERA 1BCF:2B8A release 0x0100, on the bus: yes" "${CAMERA_LINES[@]}" \
     "REGISTRATIONS: 0" "VERSION UNKNOWN MARKER: yes" \
     "USB IO HANDLES: 4, camera 2" "SCAN TRIGGER INSTALL: Success" \
     "CAMERA DESCRIPTOR READS: video control 1, video streaming 1" \
     "REGISTRATIONS: 1" "REGISTER Camera version=0x0100 kind=2 flags=0xD" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0100" "CAMERA FLASH SAVE: Success"

camera_boot_plan camera-on "platform deliver update-badsig.cap" "platform deliver update-signed.cap" \
  "platform camera" "platform variable" "platform save-flash"
boot "CAMERA 1BCF:2B8A release 0x0100, on the bus: yes" "${CAMERA_LINES[@]}" \
     "REGISTRATIONS: 1" "REGISTER Camera version=0x0100 kind=2 flags=0xD" "VERSION UNKNOWN MARKER: no" \
     "SCAN TRIGGER INSTALL: Success" "CAMERA DESCRIPTOR READS: video control 0, video streaming 0" \
     "REGISTRATIONS: 1" \
     "DELIVER update-badsig.cap: handler returned Success" "SIGNATURE CHECK: Security Violation" \
     "RECORDS: 0 attempts, 0 progress reports" "UPDATE DONE SIGNALS: 0" \
     "CAMERA FLASH: 0 sector erases, 0 page programs" "CRYPTO CONTEXTS LEFT: 0" \
     "DELIVER update-signed.cap: handler returned Success" "SIGNATURE CHECK: Success" \
     "ATTEMPT version=0x0105 status=1 installed=0x0100" "ATTEMPT version=0x0105 status=0 installed=0x0105" \
     "ATTEMPT version=0x0002 status=1 installed=0x0000" "ATTEMPT version=0x0002 status=0 installed=0x0002" \
     "PROGRESS 10 -> 15, string 2: from 0% to 100%" "PROGRESS 00 -> 02, string 2: from 25% to 100%" \
     "UPDATE DONE SIGNALS: 2" "CAMERA FLASH: 16 sector erases, 257 page programs" "CRYPTO CONTEXTS LEFT: 0" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0105" "CAMERA FLASH SAVE: Success"

# The boot after the update registers the camera under the release it now runs.
camera_boot_plan camera-on "platform camera" "platform variable"
boot "CAMERA 1BCF:2B8A release 0x0105, on the bus: yes" "${CAMERA_LINES[@]}" \
     "REGISTRATIONS: 1" "REGISTER Camera version=0x0105 kind=2 flags=0xD" "VERSION UNKNOWN MARKER: no" \
     "CAMERA DESCRIPTOR READS: video control 0, video streaming 0" \
     "CAMERA 1BCF:2B8A release 0x0105, on the bus: yes" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0105"

# The camera switched off in setup: neither registration nor scan.
case_begin camera-disabled
esp_camera
camera_boot_plan camera-off "platform variable"
boot "START HarnessPlatform.efi: Success" "SETUP CommonBuiltInDevsConfig camera=0: Success, FwUpdateCmdSts=1: Success" \
     "${CAMERA_LINES[@]:1}" \
     "REGISTRATIONS: 0" "VERSION UNKNOWN MARKER: no" "SCAN TRIGGER INSTALL: Success" \
     "CAMERA DESCRIPTOR READS: video control 0, video streaming 0" "REGISTRATIONS: 0" \
     "VARIABLE Camera: Not Found"

# The embedded-controller step on a machine without an EC: it gives up within its bound
# (the PM timer at 0x1808 does not move either) and the camera is still registered.
case_begin camera-no-ec
esp_camera
plan "start HarnessPlatform.efi" "platform setup camera-on-ec" "platform load-camera-driver" \
     "platform ec-ready" "platform service" "platform scan-trigger"
boot "START HarnessPlatform.efi: Success" "SETUP CommonBuiltInDevsConfig camera=1: Success, FwUpdateCmdSts=absent: Success" \
     "CAMERA DRIVER START: Success" "EC READY INSTALL: Success" "SERVICE INSTALL: Success" \
     "VERSION UNKNOWN MARKER: yes" "CAMERA DESCRIPTOR READS: video control 1, video streaming 1" \
     "REGISTER Camera version=0x0100 kind=2 flags=0xD"

# The camera as a device on QEMU's xHCI (qemu/lib/camera_usb.sh): every request of the
# driver goes through OVMF's xHCI and USB bus drivers, the device leaves and rejoins the bus
# when the controller restarts, and its flash is kept by the host across the case's boots.
readonly USB_CAMERA_LINES=("START HarnessPlatform.efi: Success" "CAMERA DRIVER LOAD: Success"
  "CAMERA DRIVER START: Success" "SERVICE INSTALL: Success")

# Kind 'k', the full-size image: the first boot's scan through the real USB I/O handles
# (two interfaces on one port: one record) and the bad-signature image (no request reaches
# the controller), the update from the record, the new release after the reboot.
case_begin camera-usb-plain
esp_usb_camera
usb_camera "$inputs/camera-flash.bin" --kind k
camera_boot_plan camera-on "platform camera" "platform variable" "platform deliver update-badsig.cap"
usb_boot "CAMERA 1BCF:2B8A release 0x0100, on the bus: yes" "~CAMERA PATH PciRoot(0x0)/Pci(0x6,0x0)/USB(" \
     "${USB_CAMERA_LINES[@]}" "REGISTRATIONS: 0" "VERSION UNKNOWN MARKER: yes" \
     "USB IO HANDLES: 4, camera 2" "SCAN TRIGGER INSTALL: Success" \
     "REGISTRATIONS: 1" "REGISTER Camera version=0x0100 kind=2 flags=0xD" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0100" \
     "DELIVER update-badsig.cap: handler returned Success" "SIGNATURE CHECK: Security Violation" \
     "RECORDS: 0 attempts, 0 progress reports" "UPDATE DONE SIGNALS: 0"
device_lines "DEVICE CONNECT 1: 1BCF:2B8A release 0x0100" "~(6 standard, 0 class)" \
     "DEVICE ANSWERS: 0 stalled, 0 never answered, 0 cancelled by the host"
usb_expect=(--expect "$inputs/camera-0105-as-flashed.bin@0")
camera_boot_plan camera-on "platform deliver update-signed.cap" "platform camera" "platform variable"
usb_boot "${USB_CAMERA_LINES[@]}" "REGISTER Camera version=0x0100 kind=2 flags=0xD" "VERSION UNKNOWN MARKER: no" \
     "DELIVER update-signed.cap: handler returned Success" "SIGNATURE CHECK: Success" \
     "ATTEMPT version=0x0105 status=1 installed=0x0100" "ATTEMPT version=0x0105 status=0 installed=0x0105" \
     "ATTEMPT version=0x0002 status=1 installed=0x0000" "ATTEMPT version=0x0002 status=0 installed=0x0002" \
     "UPDATE DONE SIGNALS: 2" "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0105"
device_lines "DEVICE FLASH: 16 sector erases, 257 page programs, 256 page reads" \
     "DEVICE FLASH COMPARE: 65536 bytes at 0x0 equal"
usb_timing
camera_boot_plan camera-on "platform camera"
usb_boot "CAMERA 1BCF:2B8A release 0x0105, on the bus: yes" "${USB_CAMERA_LINES[@]}" \
     "REGISTER Camera version=0x0105 kind=2 flags=0xD" "CAMERA 1BCF:2B8A release 0x0105, on the bus: yes"
device_lines "DEVICE CONNECT 1: 1BCF:2B8A release 0x0105"

# Kind 'n' with two banks, through the mode switch: the controller leaves the bus and
# comes back in its update mode (1BCF:0B12), where the driver finds it again; the next
# boot runs bank 1's new release.
case_begin camera-usb-two-bank
esp_usb_camera
usb_camera "$inputs/twobank-flash.bin" --kind n --register 0x20D9=0x80 --register 0x20DD=3
usb_expect=(--expect "$inputs/twobank-0120.bin@0x8000")
camera_boot_plan camera-on "platform deliver update-twobank.cap" "platform camera" "platform variable"
usb_boot "CAMERA 1BCF:0B15 release 0x0110, on the bus: yes" "${USB_CAMERA_LINES[@]}" \
     "REGISTER Camera version=0x0110 kind=2 flags=0xD" \
     "DELIVER update-twobank.cap: handler returned Success" \
     "ATTEMPT version=0x0120 status=1 installed=0x0110" "ATTEMPT version=0x0120 status=0 installed=0x0120" \
     "UPDATE DONE SIGNALS: 1" "CAMERA 1BCF:0B12 release 0x0110, on the bus: yes" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0120"
device_lines "DEVICE CONNECT 1: 1BCF:0B15 release 0x0110" "DEVICE CONNECT 2: 1BCF:0B12 release 0x0110" \
     "DEVICE WIRE: 2 connects, 1 disconnects, 1 controller restarts" "DEVICE FLASH COMPARE: 12288 bytes at 0x8000 equal"
usb_timing
camera_boot_plan camera-on "platform camera"
usb_boot "CAMERA 1BCF:0B15 release 0x0120, on the bus: yes" "${USB_CAMERA_LINES[@]}" \
     "REGISTER Camera version=0x0120 kind=2 flags=0xD"
device_lines "DEVICE CONNECT 1: 1BCF:0B15 release 0x0120"

# Kind 'p', the signed staged update on a flash without a bank header: the loader and bank
# header written, the restart into the controller's update mode (off the bus, back as
# 1BCF:0B19, found again by its path), bank 0 written with the digest handed over and the
# handshake, and the closing restart after which the controller runs the new bank.
case_begin camera-usb-staged
esp_usb_camera
usb_camera "$inputs/staged-flash.bin" --kind p
usb_expect=(--expect "$inputs/staged-0215-bank.bin@0x4000")
camera_boot_plan camera-on "platform deliver update-staged.cap" "platform camera" "platform variable"
usb_boot "CAMERA 1BCF:2B8A release 0x0101, on the bus: yes" "${USB_CAMERA_LINES[@]}" \
     "REGISTER Camera version=0x0101 kind=2 flags=0xD" \
     "DELIVER update-staged.cap: handler returned Success" \
     "ATTEMPT version=0x0215 status=1 installed=0x0101" "ATTEMPT version=0x0215 status=0 installed=0x0215" \
     "UPDATE DONE SIGNALS: 1" "CAMERA 1BCF:2B8A release 0x0215, on the bus: yes" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0215"
device_lines "DEVICE CONNECT 1: 1BCF:2B8A release 0x0101" "DEVICE CONNECT 2: 1BCF:0B19 release 0x0000" \
     "DEVICE CONNECT 3: 1BCF:2B8A release 0x0215" "DEVICE WIRE: 3 connects, 2 disconnects, 2 controller restarts" \
     "DEVICE FLASH COMPARE: 8192 bytes at 0x4000 equal"
usb_timing
camera_boot_plan camera-on "platform camera"
usb_boot "CAMERA 1BCF:2B8A release 0x0215, on the bus: yes" "${USB_CAMERA_LINES[@]}" \
     "REGISTER Camera version=0x0215 kind=2 flags=0xD"

# A camera without the register-access unit: found by its class and registered, but the
# update finds no controller (on each of its two interfaces both units' length queries
# stall; then each interface's device descriptor is read once per update-mode identity it
# looks for) and records nothing.
case_begin camera-usb-no-unit
esp_usb_camera
usb_camera "$inputs/camera-flash.bin" --kind k --unit3 none
camera_boot_plan camera-on "platform deliver update-small.cap"
usb_boot "REGISTER Camera version=0x0100 kind=2 flags=0xD" "DELIVER update-small.cap: handler returned Success" \
     "RECORDS: 0 attempts, 0 progress reports" "UPDATE DONE SIGNALS: 0"
device_lines "~(12 standard, 4 class)" "DEVICE ANSWERS: 4 stalled, 0 never answered, 0 cancelled by the host"

# Faults on the wire, with the small plain image (kind 'k').
# Unplugged in the middle of the page programs: the attempt is recorded as started and
# never as done; the next boot (the device back on the bus) completes the update. This
# controller has the wrong-length unit at 3 and its register unit at 4.
case_begin camera-usb-unplug
esp_usb_camera
usb_camera "$inputs/camera-flash.bin" --kind k --unit3 wrong --unit4 registers
usb_fault=(--fault unplug:300)
camera_boot_plan camera-on "platform deliver update-small.cap" "platform camera" "platform variable"
usb_boot "REGISTER Camera version=0x0100 kind=2 flags=0xD" "DELIVER update-small.cap: handler returned Success" \
     "ATTEMPT version=0x0106 status=1 installed=0x0100" "UPDATE DONE SIGNALS: 0" "CAMERA: not on the bus" \
     "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0100"
device_lines "DEVICE ANSWERS: 0 stalled, 1 never answered, 0 cancelled by the host" \
     "DEVICE NOW 1BCF:2B8A release 0x0100, on the bus: no"
usb_expect=(--expect "$inputs/camera-small-0106-as-flashed.bin@0")
camera_boot_plan camera-on "platform deliver update-small.cap" "platform variable"
usb_boot "REGISTER Camera version=0x0100 kind=2 flags=0xD" "DELIVER update-small.cap: handler returned Success" \
     "ATTEMPT version=0x0106 status=1 installed=0x0100" "ATTEMPT version=0x0106 status=0 installed=0x0106" \
     "UPDATE DONE SIGNALS: 1" "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0106"
device_lines "DEVICE FLASH COMPARE: 12288 bytes at 0x0 equal"

# A request never answered (the controller's read of its family register): the host
# controller's time-out ends it, the update ends with an error, the boot goes on.
case_begin camera-usb-hang
esp_usb_camera
usb_camera "$inputs/camera-flash.bin" --kind k
usb_fault=(--fault hang:6)
camera_boot_plan camera-on "platform deliver update-small.cap" "platform variable"
usb_boot "DELIVER update-small.cap: handler returned Success" "ATTEMPT version=0x0106 status=1 installed=0x0100" \
     "UPDATE DONE SIGNALS: 0" "VARIABLE Camera: 12 bytes, attributes 0x7, version 0x0100"
device_lines "DEVICE ANSWERS: 0 stalled, 1 never answered, 1 cancelled by the host"

# A stalled request (the flash address of a page program): the page program fails with
# the transfer's EFI_DEVICE_ERROR, the plain route's one repeat of it carries the update,
# and the update completes with the flash as it should be.
case_begin camera-usb-stall
esp_usb_camera
usb_camera "$inputs/camera-flash.bin" --kind k
usb_fault=(--fault stall:200)
usb_expect=(--expect "$inputs/camera-small-0106-as-flashed.bin@0")
camera_boot_plan camera-on "platform deliver update-small.cap" "platform variable"
usb_boot "DELIVER update-small.cap: handler returned Success" "ATTEMPT version=0x0106 status=1 installed=0x0100" \
     "ATTEMPT version=0x0106 status=0 installed=0x0106" "UPDATE DONE SIGNALS: 1"
device_lines "DEVICE ANSWERS: 1 stalled, 0 never answered, 0 cancelled by the host" \
     "DEVICE FLASH COMPARE: 12288 bytes at 0x0 equal"

# The setup driver loaded from the setup harness's volume, inside the firmware's own HII.
setup_efi=$build/qemu/HarnessSetup.efi
case_begin setup-start
esp_add "$setup_efi" "$build/ZvSetup.efi"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup hii" "setup locators" "setup flag-variables" \
     "setup end-of-dxe" "setup flag-variables"
readonly PLATFORM_SUPPORT_AT_START=070800000000000901020003040005060A0B0C0D0E0F10111213145A15161700191A1B1D1E1F01
boot "START HarnessSetup.efi: Success" "SETUP DRIVER LOAD: Success" "SETUP DRIVER DEVICE: harness volume" \
     "SETUP DRIVER START: Success" \
     "HII LIST 23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9: 1029367 bytes, 1 form, 15 string, 1 other packages" \
     "HII HANDLE PATH VenHw(23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9), configuration access: yes" \
     "HII LIST 61F90F18-922D-4F5A-BA21-5D11ED8DD1D5: 1046205 bytes, 1 form, 15 string, 1 other packages" \
     "HII HANDLE PATH VenHw(61F90F18-922D-4F5A-BA21-5D11ED8DD1D5), configuration access: yes" \
     "HII LIST D6E5D4DD-1537-4680-B804-676FB7E36DB5: 1035489 bytes, 1 form, 15 string, 1 other packages" \
     "HII HANDLE PATH VenHw(D6E5D4DD-1537-4680-B804-676FB7E36DB5), configuration access: yes" \
     "HII LIST 4D2B0B66-3C1E-4115-B810-30EF8669EB08: 1035714 bytes, 1 form, 15 string, 1 other packages" \
     "HII HANDLE PATH VenHw(4D2B0B66-3C1E-4115-B810-30EF8669EB08), configuration access: yes" \
     "~HII LIST A0A3FEC9-FE9D-4CE7-8DB4-9C54F3F19E5A: " \
     "LOCATORS: form sets Success, strings Success" "FORM SET uefi-drivers: its package list" \
     "FORM SET advanced: its package list" "FORM SET security: its package list" "FORM SET main: its package list" \
     "FORM SET unknown: none" "SETUP ITEM 8: Success, string 895, Main package list" \
     "SETUP ITEM 23: Success, string 1215, message-string list" \
     "SETUP ITEM 133: Invalid Parameter" "SETUP ITEM 126: Not Found" \
     "VARIABLE PlatformSupport: 39 bytes, attributes 0x6, $PLATFORM_SUPPORT_AT_START" \
     "VARIABLE SetupMiscMemFlags: 6 bytes, attributes 0x6, 000000000000" \
     "VARIABLE SetupMemFlags: 5 bytes, attributes 0x6, 0000000000" \
     "VARIABLE SecurityMemFlags: 11 bytes, attributes 0x6, 0000000000000001000100" \
     "VARIABLE MudAndSysIdsDisplay: 2 bytes, attributes 0x6, 0000" \
     "VARIABLE RestoreApplyDisplay: 4 bytes, attributes 0x6, 00000000" \
     "VARIABLE PwDisplay: 2 bytes, attributes 0x6, 0000" \
     "VARIABLE SecurePlatformManagementDisplay: 3 bytes, attributes 0x6, 000000" \
     "END OF DXE: Success" \
     "VARIABLE PlatformSupport: 39 bytes, attributes 0x6, ${PLATFORM_SUPPORT_AT_START:0:62}18${PLATFORM_SUPPORT_AT_START:64}"

# The firmware's own form browser shows each form set's first form (screens kept as files).
# Then a script that does not leave the form: the keyboard tells the browser waits on after
# its last key, and the boot fails at once (seconds, not QEMU_TIMEOUT).
case_begin setup-browser
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf 'esc\n' >"$case_dir/esp/leave.keys"
printf 'down\n' >"$case_dir/esp/stays.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup sendform-main leave.keys" \
     "setup sendform-advanced leave.keys" "setup sendform-security leave.keys" "setup sendform-uefi-drivers leave.keys" \
     "setup sendform-main stays.keys"
boot --fail "SETUP DRIVER START: Success" \
     "~|                                    Main   " "SCREEN|  > System Information" \
     "SCREEN|  > Apply Factory Defaults and Exit" "SENDFORM main: Success, action request 0, keys used 1 of 1" \
     "~|                                  Advanced   " "SCREEN|  > Built-In Device Options" \
     "SENDFORM advanced: Success, action request 0, keys used 1 of 1" \
     "~|                              Password Settings   " "SCREEN|    BIOS Administrator Password" \
     "SENDFORM security: Success, action request 0, keys used 1 of 1" \
     "~|                                UEFI Drivers   " "SCREEN|  > 3rd Party Option ROM Management" \
     "SENDFORM uefi-drivers: Success, action request 0, keys used 1 of 1" \
     "~ before key 1 (down)" "~ after the last key" "KEYS RAN OUT: the browser waits for more"

# Another language chosen in "PlatformLang": the browser shows that language's texts.
case_begin setup-languages
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf 'esc\n' >"$case_dir/esp/leave.keys"
plan "start HarnessSetup.efi" "setup language de-DE" "setup load-setup-driver" "setup sendform-main leave.keys" \
     "setup language ja-JA" "setup sendform-advanced leave.keys"
boot "LANGUAGE de-DE: Success" "SETUP DRIVER START: Success" \
     "~|                                  Hauptmenü   " "SCREEN|  > Systeminformationen" \
     "SENDFORM main: Success, action request 0, keys used 1 of 1" "LANGUAGE ja-JA: Success" \
     "~|                                     詳細   " "~SCREEN|    詳細設定   " \
     "SENDFORM advanced: Success, action request 0, keys used 1 of 1"

# The firmware's configuration routing reaches our stores: a request and a change with the
# "Advanced" PATH, the change in the variable, the export. Then the malformed-string catalogue,
# straight to our driver and through the firmware's routing: the simulated platform's line for
# each row, except where qemu/catalogue_firmware.txt records (and explains) what OVMF answers.
case_begin setup-routing
esp_add "$setup_efi" "$build/ZvSetup.efi" "$inputs/catalogue-rows.txt"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup variable LegacyPortOptions" \
     "setup routing-extract LegacyPortOptions" "setup routing-route LegacyPortOptions-0-00" \
     "setup variable LegacyPortOptions" "setup routing-extract LegacyPortOptions" "setup routing-export" \
     "setup catalogue catalogue-rows.txt"
mapfile -t catalogue_lines < <(awk 'NR == FNR { if ($1 == "CATALOGUE") fw[$2] = $0; next }
                                   { print ($2 in fw) ? fw[$2] : $0 }' \
                                   "$source_dir/qemu/catalogue_firmware.txt" "$inputs/catalogue-sim.txt")
[ ${#catalogue_lines[@]} -ge 200 ] || die "the catalogue has ${#catalogue_lines[@]} rows"
boot "SETUP DRIVER START: Success" "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 010101010101" \
     "ROUTING EXTRACT LegacyPortOptions: Success, progress end" \
     "ROUTING RESULTS: 1097 characters, header ours, 2 default sections, blocks &OFFSET=0000&WIDTH=0001&VALUE=01&OFFSET=0001&WIDTH=0001&VALUE=01&OFFSET=0002&WIDTH=0001&VALUE=01&OFFSET=0003&WIDTH=0001&..." \
     "ROUTING ROUTE LegacyPortOptions-0-00: Success, progress end" \
     "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 000101010101" \
     "ROUTING EXTRACT LegacyPortOptions: Success, progress end" \
     "ROUTING RESULTS: 1097 characters, header ours, 2 default sections, blocks &OFFSET=0000&WIDTH=0001&VALUE=00&OFFSET=0001&WIDTH=0001&VALUE=01&OFFSET=0002&WIDTH=0001&VALUE=01&OFFSET=0003&WIDTH=0001&..." \
     "EXPORT STORE LegacyPortOptions: 6 bytes" "EXPORT STORE PlatformSupport: 39 bytes" \
     "EXPORT STORE CommonBuiltInDevsConfig: 4 bytes" "ROUTING EXPORT: Success, 163 stores, 86 of \"Advanced\"" \
     "${catalogue_lines[@]}" "CATALOGUE: ${#catalogue_lines[@]} rows, 0 malformed"

# What an attacker could hand the configuration access, straight and through the firmware's
# routing: a 2-byte "BuildId" and "FactoryConfig" (the text sent to SMM ends inside it: "B"
# stored with nothing behind it, and a feature byte that fails the check stored not at all),
# a flag byte that would open the locked questions (taken, not written), a password
# minimum length outside its range (refused) and one inside it; the password policy is a
# store without runtime access. (Blocks that the firmware's lax reading would wrap are rows
# of the catalogue of setup-routing.)
case_begin setup-hostile
esp_add "$setup_efi" "$build/ZvSetup.efi"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup short-manufacturing BuildId" \
     "setup short-manufacturing FactoryConfig" "setup routing-route SetupMiscMemFlags-0-01" \
     "setup variable SetupMiscMemFlags" "setup routing-route ZV_SecurityOptions-0-01" \
     "setup routing-route ZV_SecurityOptions-0-08" "setup variable ZV_SecurityOptions"
# The refused route is a failed step: the loader ends with its failure verdict.
boot --fail "SETUP DRIVER START: Success" \
     "SHORT BuildId direct: Success, variable 112 bytes, 4200, 0 non-zero bytes behind the text" \
     "SHORT BuildId routed: Success, variable 112 bytes, 4200, 0 non-zero bytes behind the text" \
     "SHORT FactoryConfig direct: CRC Error, variable 2 bytes, 4100, 0 non-zero bytes behind the text" \
     "SHORT FactoryConfig routed: CRC Error, variable 2 bytes, 4100, 0 non-zero bytes behind the text" \
     "ROUTING ROUTE SetupMiscMemFlags-0-01: Success, progress end" \
     "VARIABLE SetupMiscMemFlags: 6 bytes, attributes 0x6, 000000000000" \
     "ROUTING ROUTE ZV_SecurityOptions-0-01: Invalid Parameter, progress 169" \
     "ROUTING ROUTE ZV_SecurityOptions-0-08: Success, progress end" \
     "VARIABLE ZV_SecurityOptions: 16 bytes, attributes 0x3, 08000000000000000000000000000000"

# Every top-level link of "Main" and "Security" opened and left through the firmware's browser
# ("Update System BIOS" is grayed, the browser does not open it); the registry shows the
# handler look-ups the sessions made (other drivers' questions are looked up on every action;
# our rows only on their own), and the machine was not reset (the run would have ended).
case_begin setup-forms
esp_add "$setup_efi" "$build/ZvSetup.efi"
# Main opens with nothing highlighted: the first "down" reaches "System Information";
# "System Diagnostics" (an action) is passed over with a second one.
printf '%s\n' "down enter esc down down enter esc" "down enter esc down enter esc down enter esc down enter esc" \
  "down enter esc down enter esc down enter esc down enter esc esc" >"$case_dir/esp/main-links.keys"
printf '%s\n' "down down down down enter esc down enter esc esc" >"$case_dir/esp/security-links.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup sendform-main main-links.keys" \
     "setup sendform-security security-links.keys" "setup handlers"
boot "SETUP DRIVER START: Success" \
     "~|                             System Information   " "~|                               BIOS Event Log   " \
     "~|                            Change Date And Time   " "~|                           Set Machine Unique Data   " \
     "~|                                 System IDs   " "~|                              Replicated Setup   " \
     "~|                            Save Custom Defaults   " "~|                       Apply Custom Defaults and Exit   " \
     "~|                       Apply Factory Defaults and Exit   " "~|                           Ignore Changes and Exit   " \
     "SENDFORM main: Success, action request 0, keys used 32 of 32" \
     "~|                           Zv Firmware Protection   " "~|                      Secure Platform Management (SPM)   " \
     "SENDFORM security: Success, action request 0, keys used 10 of 10" \
     "HANDLER REGISTRY: 25 registrations, 70 look-ups, last question 0x3012"

# "System Diagnostics" in "Main": the handler launches the platform's diagnostics
# application from the harness volume (it counts its runs in a volatile variable).
case_begin setup-diagnostics
esp_add "$setup_efi" "$build/ZvSetup.efi" "$build/qemu/Diagnostics.efi"
printf '%s\n' "down down enter esc" >"$case_dir/esp/diagnostics.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup diagnostics-runs" \
     "setup sendform-main diagnostics.keys" "setup diagnostics-runs" "setup handlers"
boot "SETUP DRIVER START: Success" "DIAGNOSTICS RUNS: Success, 0" \
     "SENDFORM main: Success, action request 0, keys used 4 of 4" "DIAGNOSTICS RUNS: Success, 1" \
     "HANDLER REGISTRY: 25 registrations, 13 look-ups, last question 0x1001"

# A check box of "Advanced" ("Serial Port A" in "Port Options") cleared and saved with F10,
# the firmware's confirmation answered; after a reboot the variable holds it and the browser
# shows it.
case_begin setup-save
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down down down down down enter  # to Port Options" \
  "down enter  # Serial Port A" "f10 'y' esc esc" >"$case_dir/esp/toggle.keys"
printf '%s\n' "down down down down down down enter esc esc" >"$case_dir/esp/look.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup variable LegacyPortOptions" \
     "setup sendform-advanced toggle.keys" "setup variable LegacyPortOptions"
boot "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 010101010101" "~|                                Port Options   " \
     "SCREEN|    Serial Port A              [ ]" "~Save configuration changes?" \
     "SENDFORM advanced: Success, action request 0, keys used 13 of 13" \
     "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 000101010101"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup variable LegacyPortOptions" \
     "setup sendform-advanced look.keys"
boot "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 000101010101" "~|                                Port Options   " \
     "SCREEN|    Serial Port A              [ ]" "SCREEN|    Serial Port B              [X]" \
     "SENDFORM advanced: Success, action request 0, keys used 9 of 9"

# QEMU's SMBIOS records (types 0, 1, 2, 3, 4, 17) reach the system-information filler through
# the firmware's SMBIOS protocol; "Main"'s System Information page shows them.
case_begin setup-sysinfo
esp_add "$setup_efi" "$build/ZvSetup.efi"
qemu_extra=(-smbios type=0,vendor=ZvTest,version=Z71.0123,date=11/02/2026,release=1.23
  -smbios type=1,manufacturer=ZvMaker,product=ZvBook-840,version=G7,serial=ZVSER0042,uuid=6a1c2f4e-8b3d-4e5f-9a7b-1c2d3e4f5a6b,sku=ZV1234,family=ZvBook
  -smbios type=2,manufacturer=ZvMaker,product=8549,version=KBC-1.2,serial=BRD0042,asset=ATN-77
  -smbios type=3,manufacturer=ZvMaker,version=C1,serial=CHS0042,asset=ASSET-0042
  -smbios type=4,sock_pfx=CPU,manufacturer=ZvChips,version=ZvCore-i7-8650,max-speed=4200,current-speed=1900
  -smbios type=17,loc_pfx=DIMM,bank=BANK,manufacturer=ZvMem,serial=MEM0042,part=ZM-8G-2400,speed=2400)
printf '%s\n' "down enter esc esc" >"$case_dir/esp/info.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready" "setup sendform-main info.keys"
boot "SETUP DRIVER START: Success" "SYSTEM INFO READY: Success" "~|                             System Information   " \
     "SCREEN|    Product Name               ZvBook-840" "SCREEN|    Processor 1                ZvCore-i7-8650" \
     "SCREEN|    Memory Size                256 MB" "SCREEN|    System BIOS                Z71.0123  11/02/2026" \
     "SCREEN|    Serial Number              ZVSER0042" "SCREEN|    SKU Number                 ZV1234" \
     "SCREEN|    UUID (standard format)     6A1C2F4E-8B3D-4E5F-9A7B-1C" \
     "SENDFORM main: Success, action request 0, keys used 4 of 4"

# The administrator password through the firmware's browser: created in the platform's
# pop-ups ("Security" opens on its description; the first "down" reaches the password's
# title line, the second "Create BIOS Administrator Password"), entries echoed as '*'; after
# a reboot the item reads "Change ...", the old password authenticates the change and only
# the new one is accepted afterwards. The passwords stay in files: no log holds them.
case_begin setup-password
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down enter  # Create BIOS Administrator Password" "\"Zv-Admin7\" enter \"Zv-Admin7\" enter" \
  "esc" >"$case_dir/esp/create.keys"
printf '%s\n' "down down enter  # Change BIOS Administrator Password" "\"Zv-Admin7\" enter  # the old one" \
  "\"Zv-Admin8x\" enter \"Zv-Admin8x\" enter" "esc" >"$case_dir/esp/change.keys"
printf 'Zv-Admin7\n' >"$case_dir/esp/first.pw"
printf 'Zv-Admin8x\n' >"$case_dir/esp/second.pw"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup password-flags" \
     "setup sendform-security create.keys" "setup password-flags" "setup admin-password-check first.pw"
boot "SETUP DRIVER START: Success" "PASSWORD FLAGS: Success, administrator none, power-on none" \
     "SCREEN|    Create BIOS Administrator Password" "~| Enter BIOS Administrator Password  |" \
     "~| *********_" "~| Please re-enter your password to confirm |" "~| *********_" \
     "SENDFORM security: Success, action request 0, keys used 24 of 24" \
     "PASSWORD FLAGS: Success, administrator set, power-on none" "ADMIN PASSWORD CHECK first.pw: accepted"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup password-flags" \
     "setup sendform-security change.keys" "setup admin-password-check first.pw" "setup admin-password-check second.pw"
boot "SETUP DRIVER START: Success" "PASSWORD FLAGS: Success, administrator set, power-on none" \
     "~SCREEN|    Change BIOS Administrator Password" "~| Please type in your old password   |" "~| *********_" \
     "~| Please type in your new password   |" "~| **********_" \
     "~| Please re-enter your password to confirm |" "~| **********_" \
     "SENDFORM security: Success, action request 0, keys used 36 of 36" \
     "ADMIN PASSWORD CHECK first.pw: refused" "ADMIN PASSWORD CHECK second.pw: accepted"
if [ "$case_owned" = 1 ] && [ "$case_failed" = 0 ] && grep -aq 'Zv-Admin' "$case_dir"/boot*.log; then
  echo "qemu: FAIL setup-password: a password in the serial log" >&2
  echo "fail: a password in the serial log" >"$case_dir/status"
  case_failed=1
fi

# "Apply Factory Defaults and Exit" through the firmware's browser: a saved change first
# ("Serial Port A" cleared, as in setup-save), then the action in "Main" ("Yes" in its
# confirmation form): the machine resets, which ends the run (-no-reboot); the next boot
# finds the factory value in the variable and the browser shows it.
case_begin setup-defaults
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down down down down down enter  # to Port Options" \
  "down enter  # Serial Port A" "f10 'y' esc esc" >"$case_dir/esp/toggle.keys"
printf '%s\n' "down down down down down down down down down down enter  # Apply Factory Defaults and Exit" \
  "down enter  # Yes" >"$case_dir/esp/factory.keys"
printf '%s\n' "down down down down down down enter esc esc" >"$case_dir/esp/look.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup sendform-advanced toggle.keys" \
     "setup variable LegacyPortOptions" "setup sendform-main factory.keys"
boot --reset "SENDFORM advanced: Success, action request 0, keys used 13 of 13" \
     "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 000101010101" \
     "~|                       Apply Factory Defaults and Exit   " "SCREEN|    Yes"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup variable LegacyPortOptions" \
     "setup sendform-advanced look.keys"
boot "VARIABLE LegacyPortOptions: 6 bytes, attributes 0x7, 010101010101" "~|                                Port Options   " \
     "SCREEN|    Serial Port A              [X]" "SENDFORM advanced: Success, action request 0, keys used 9 of 9"

# What both drivers cost a boot (qemu/boot-cost.sh takes the medians of several boots): the
# probes run once here and the setup driver's phases must not export a package list of its
# own, nor any other on this machine, where all the lists it looks up are its own.
case_begin boot-cost
esp_camera
esp_add "$setup_efi" "$build/ZvSetup.efi"
plan "start HarnessPlatform.efi" "platform setup camera-on" "platform camera-cost" \
     "start HarnessSetup.efi" "setup boot-cost"
boot "CAMERA COST start Success, service Success, scan trigger Success, bare install Success" \
     "~CAMERA COST entry: " "~CAMERA COST service-ready: " "~BOOT COST floor (NewPackageList of the five lists): " \
     "BOOT COST setup driver start: Success" "~BOOT COST entry: " \
     "~BOOT COST entry HII: exports 0 (0 bytes), own-list exports 0 (0 bytes)" \
     "~BOOT COST end-of-dxe HII: exports 0 (0 bytes), own-list exports 0 (0 bytes)" \
     "~BOOT COST filler HII: exports 0 (0 bytes), own-list exports 0 (0 bytes)" "~BOOT COST setup total: "

# "Save Custom Defaults" -> "Yes" (a link: the browser calls back with CHANGING alone) in
# the firmware's browser: 1: "Native OS Firmware Update Service" ("Update System BIOS",
# opened by what the setup entry writes into "SetupMiscMemFlags") cleared and saved, the
# custom defaults saved: the driver's copy for the boot (boot services only) and the
# defaults service's lasting one; 2: the box set again and saved, then "Apply Custom
# Defaults and Exit" -> "Yes": the machine resets; 3: the saved value is back.
case_begin setup-custom-defaults
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down down down enter  # Update System BIOS" "down down down down down enter  # the box" \
  "f10 'y' esc" "down down down down down enter  # Save Custom Defaults" "down enter  # Yes" "esc" \
  >"$case_dir/esp/save.keys"
printf '%s\n' "down down down down enter" "down down down down down enter" "f10 'y' esc esc" >"$case_dir/esp/toggle.keys"
printf '%s\n' "down down down down down down down down down down enter  # Apply Custom Defaults and Exit" \
  "down enter  # Yes" >"$case_dir/esp/apply.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready" "setup password-flags" \
     "setup sendform-main save.keys" "setup variable ZV_FwUpdate" "setup variable ZV_FwUpdate_CUSTOM_BS" \
     "setup variable ZV_FwUpdate_CUSTOM_NV"
boot "SETUP DRIVER START: Success" "~|                            Save Custom Defaults   " \
     "SENDFORM main: Success, action request 0, keys used 23 of 23" \
     "VARIABLE ZV_FwUpdate: 1 bytes, attributes 0x7, 00" "VARIABLE ZV_FwUpdate_CUSTOM_BS: 1 bytes, attributes 0x2, 00" \
     "VARIABLE ZV_FwUpdate_CUSTOM_NV: 1 bytes, attributes 0x3, 00"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready" "setup password-flags" "setup watch-reset" \
     "setup sendform-main toggle.keys" "setup variable ZV_FwUpdate" "setup sendform-main apply.keys"
boot --reset "SENDFORM main: Success, action request 0, keys used 15 of 15" \
     "VARIABLE ZV_FwUpdate: 1 bytes, attributes 0x7, 01" "~|                       Apply Custom Defaults and Exit   " \
     "~RESET cold"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup variable ZV_FwUpdate"
boot "SETUP DRIVER START: Success" "VARIABLE ZV_FwUpdate: 1 bytes, attributes 0x7, 00"

# "3rd Party Option ROM Management" (a link) with the platform allowing it: the handler runs
# on the CHANGING the browser sends, asks the exit policy, arms the request and resets.
# (q35 decodes no CMOS bank at 0x72/0x73: the bytes read back as FF.)
case_begin setup-option-rom
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf 'down enter\n' >"$case_dir/esp/rom.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup exit-policy option-rom" "setup record-callbacks" \
     "setup watch-reset" "setup sendform-uefi-drivers rom.keys"
boot --reset "EXIT POLICY option-rom: Success" "RECORD CALLBACKS: 4 form sets" \
     "~|                                UEFI Drivers   " "CALLBACK CHANGING 0xF001 type 12" \
     "~RESET cold, CMOS 6C=FF 6D=FF 6E=FF, exit policy asked: reset 0, option ROM 1"

# "Save Changes and Exit" with the exit policy asking for a reset: 1: after a change (the
# box of setup-custom-defaults), saved (SUBMITTED), then the reset; 2: the change kept, and
# with nothing changed (no SUBMITTED: the reset follows the leaving's FORM_CLOSE) a reset too.
case_begin setup-save-exit
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down down down enter  # Update System BIOS" "down down down down down enter  # the box" "esc" \
  "down down down down down down down down down enter  # Save Changes and Exit" >"$case_dir/esp/change.keys"
printf '%s\n' "down down down down down down down down down down down down down enter  # Save Changes and Exit" \
  >"$case_dir/esp/nochange.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready" "setup password-flags" "setup record-callbacks" \
     "setup watch-reset" "setup sendform-main change.keys"
boot --reset "RECORD CALLBACKS: 4 form sets" "CALLBACK CHANGING 0x1007 type 10" "CALLBACK CHANGED 0x1007 type 10" \
     "~CALLBACK SUBMITTED " "~RESET cold"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready" "setup password-flags" "setup record-callbacks" \
     "setup watch-reset" "setup variable ZV_FwUpdate" "setup sendform-main nochange.keys"
boot --reset "VARIABLE ZV_FwUpdate: 1 bytes, attributes 0x7, 00" "CALLBACK CHANGING 0x1007 type 10" \
     "CALLBACK CHANGED 0x1007 type 10" "CALLBACK FORM_CLOSE 0x1001 type 10" "~RESET cold"
if [ "$case_owned" = 1 ] && [ "$case_failed" = 0 ] && grep -aq 'CALLBACK SUBMITTED' "$case_dir/boot2.log"; then
  echo "qemu: FAIL setup-save-exit: the browser sent SUBMITTED with nothing to save" >&2
  echo "fail: SUBMITTED with nothing changed" >"$case_dir/status"
  case_failed=1
fi

# The differential of the two form browsers: one scripted session (tools/callback_record
# names its steps: "Advanced" with a one-of, a check box, a save, a change, a load of the
# defaults, another driver's link and a leaving without saving; "UEFI Drivers" with our
# link; "Main" with an action, our link and "Save Changes and Exit", which resets) through
# the firmware's browser with a recording Callback in front of the driver's. Every CALLBACK
# line the firmware's browser caused, in order, and the reset, must be the simulated
# browser's for the same session, line for line.
case_begin setup-callbacks
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down enter  # Boot Options" "down enter down enter  # Startup Delay (sec.): 5" \
  "down enter  # Fast Boot" "f10 'y'" "up enter down enter  # Startup Delay (sec.): 10" "f9 'y'" "esc" \
  "down down down down down down down enter  # MAC Address Pass Through" "esc" "esc 'n'  # leave, discard" \
  >"$case_dir/esp/advanced.keys"
printf '%s\n' "down enter  # 3rd Party Option ROM Management" "esc" >"$case_dir/esp/drivers.keys"
printf '%s\n' "down down enter  # System Diagnostics" "down down down down down down down enter  # Save Custom Defaults" \
  "down enter  # Yes" "down down down down enter  # Save Changes and Exit" >"$case_dir/esp/main.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup password-flags" "setup record-callbacks" \
     "setup watch-reset" "setup sendform-advanced advanced.keys" "setup sendform-uefi-drivers drivers.keys" \
     "setup sendform-main main.keys"
boot --reset "RECORD CALLBACKS: 4 form sets" "SENDFORM advanced: Success, action request 0, keys used 29 of 29" \
     "SENDFORM uefi-drivers: Success, action request 0, keys used 3 of 3" "~RESET cold"
if [ "$case_owned" = 1 ] && [ "$case_failed" = 0 ]; then
  tr -d '\r' <"$case_dir/boot1.log" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' | grep -E '^(CALLBACK|RESET) ' |
    sed 's/^RESET cold.*/RESET cold/' >"$case_dir/callbacks-firmware.txt"
  if ! diff "$inputs/callbacks-sim.txt" "$case_dir/callbacks-firmware.txt" >"$case_dir/callbacks.diff"; then
    echo "qemu: FAIL setup-callbacks: the browsers' callbacks differ (< simulated, > firmware):" >&2
    sed 's/^/  | /' "$case_dir/callbacks.diff" >&2
    echo "fail: the callbacks differ" >"$case_dir/status"
    case_failed=1
  else
    echo "  | callbacks: $(wc -l <"$case_dir/callbacks-firmware.txt") lines, the same in both browsers"
  fi
fi

# The pages themselves: every form of the four form sets that a key script can reach in the
# firmware's browser (nested links too), each paged down to its end, with "SetupMiscMemFlags"
# byte 0 at 0 (boot 1: as the driver leaves it) and at 1 (boot 2: what password-flags
# writes). The questions each shows, in order, open or grayed out (qemu/lib/pages.sh reads
# them from the screens) must be the simulated browser's (tools/page_record, which the setup
# viewer's check matches in turn), but for the differences qemu/pages_firmware.txt lists and
# explains; the forms reached in each state must be the ones listed here (the others' links
# are hidden or grayed, or no link leads to them: qemu/pages_firmware.txt says which).
# The browser highlights the first text or question of a form (subtitles and grayed rows are
# passed over; "Main" opens with nothing highlighted) and, back from a link, the link.
case_begin setup-pages
esp_add "$setup_efi" "$build/ZvSetup.efi"
# key_count <keys file>: the keys of a script (comments left out).
key_count() { sed 's/#.*//' "$case_dir/esp/$1" | wc -w; }
# A form that fits one screen is seen whole on entry; a longer one is paged down to its end
# (three screens at most, but "Advanced System Information").
pg="pgdn pgdn pgdn"
look="$pg esc"
# Advanced: the same links in both states.
{
  echo "enter esc  # Display Language"
  echo "down enter $look  # Scheduled Power-On"
  echo "down enter $pg pgdn esc  # Boot Options"
  for form in "Secure Boot Configuration" "System Options"; do echo "down enter $look  # $form"; done
  echo "down enter $pg pgdn esc  # Built-In Device Options"
  echo "down enter $look  # Port Options"
  for form in "Option ROM Launch Policy" "Power Management Options" "MAC Address Pass Through"; do
    echo "down enter esc  # $form"
  done
  echo "down enter $look  # Remote Diagnostics Settings"
  echo "esc"
} >"$case_dir/esp/advanced.keys"
printf 'esc\n' >"$case_dir/esp/drivers.keys"
# Main: "Update System BIOS" (and its two links) only when byte 0 is 1.
main_keys() {
  echo "down enter $pg enter $pg $pg $pg $pg esc esc  # System Information, Advanced System Information"
  echo "down down enter down enter esc esc  # BIOS Event Log, View BIOS Event Log (past System Diagnostics)"
  # From the bottom of "Update System BIOS" (its last row an action), up to its two links.
  [ "$1" = 1 ] && echo "down enter $pg up enter $look up enter esc esc  # Update System BIOS, its two links"
  for form in "Change Date And Time" "Set Machine Unique Data" "System IDs" "Replicated Setup" "Save Custom Defaults" \
    "Apply Custom Defaults and Exit" "Apply Factory Defaults and Exit" "Ignore Changes and Exit"; do
    echo "down enter esc  # $form"
  done
  echo "esc"
}
# Security: the administrator's create item, "TPM Embedded Security", "Physical Presence
# Interface" and "System Management Command" are open only when byte 0 is 1.
security_keys() {
  if [ "$1" = 1 ]; then
    echo "down down down down down enter esc  # TPM Embedded Security"
    echo "down enter $look  # Zv Firmware Protection"
  else
    echo "down down down down enter $look  # Zv Firmware Protection"
  fi
  echo "down enter esc  # Secure Platform Management (SPM)"
  # Counted from the bottom: a "down" towards a row below the screen scrolls first.
  echo "$pg enter esc  # Restore Security Settings to Factory Defaults"
  if [ "$1" = 1 ]; then echo "up up enter  # Hard Drive Utilities"; else echo "up enter  # Hard Drive Utilities"; fi
  echo "down enter esc down enter esc esc  # its two Select a Drive"
  echo "esc"
}
pages=("advanced:Advanced=advanced/1" "advanced:Display Language=advanced/13" "advanced:Scheduled Power-On=advanced/12"
       "advanced:Boot Options=advanced/2" "advanced:Secure Boot Configuration=advanced/11" "advanced:System Options=advanced/5"
       "advanced:Built-In Device Options=advanced/6" "advanced:Port Options=advanced/7"
       "advanced:Option ROM Launch Policy=advanced/8" "advanced:Power Management Options=advanced/40704"
       "advanced:MAC Address Pass Through=advanced/50186" "advanced:Remote Diagnostics Settings=advanced/32788"
       "uefi-drivers:UEFI Drivers=uefi-drivers/1"
       "main:Main=main/1" "main:System Information=main/2" "main:ADVANCED SYSTEM INFORMATION=main/3"
       "main:BIOS Event Log=main/13" "main:View BIOS Event Log=main/14" "main:Update System BIOS=main/10"
       "main:BIOS Update Preferences=main/32785" "main:Network Configuration Settings=main/32787"
       "main:Change Date And Time=main/12" "main:Set Machine Unique Data=main/7" "main:System IDs=main/8"
       "main:Replicated Setup=main/9" "main:Save Custom Defaults=main/11" "main:Apply Custom Defaults and Exit=main/6"
       "main:Apply Factory Defaults and Exit=main/5" "main:Ignore Changes and Exit=main/4"
       "security:Password Settings=security/1" "security:TPM Embedded Security=security/3"
       "security:Zv Firmware Protection=security/11" "security:Secure Platform Management (SPM)=security/13"
       "security:Hard Drive Utilities=security/12" "security:Select a Drive=security/8,security/10"
       "security:Restore Security Settings to Factory Defaults=security/7")
for flags in 0 1; do
  main_keys $flags >"$case_dir/esp/main$flags.keys"
  security_keys $flags >"$case_dir/esp/security$flags.keys"
  steps=("start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready")
  [ $flags = 1 ] && steps+=("setup password-flags")
  plan "${steps[@]}" "setup sendform-advanced advanced.keys" "setup sendform-uefi-drivers drivers.keys" \
       "setup sendform-main main$flags.keys" "setup sendform-security security$flags.keys"
  boot "SENDFORM advanced: Success, action request 0, keys used $(key_count advanced.keys) of $(key_count advanced.keys)" \
       "SENDFORM uefi-drivers: Success, action request 0, keys used 1 of 1" \
       "SENDFORM main: Success, action request 0, keys used $(key_count main$flags.keys) of $(key_count main$flags.keys)" \
       "SENDFORM security: Success, action request 0, keys used $(key_count security$flags.keys) of $(key_count security$flags.keys)"
done
if [ "$case_owned" = 1 ] && [ "$case_failed" = 0 ]; then
  : >"$case_dir/pages-firmware.txt"
  : >"$case_dir/pages-reached.txt"
  for flags in 0 1; do
    log=$case_dir/boot$((flags + 1)).log
    page_questions "$log" $flags "${pages[@]}" >>"$case_dir/pages-firmware.txt"
    pages_reached "$log" $flags "${pages[@]}" | sed "s/^/flags$flags /" >>"$case_dir/pages-reached.txt"
  done
  # The simulated browser's lines of the forms the firmware's reached (which must be the listed ones).
  grep -F -f <(awk '{ print "PAGE " $2 " " $1 ":" }' "$case_dir/pages-reached.txt") "$inputs/pages-sim.txt" \
    >"$case_dir/pages-sim-reached.txt" || true
  pages_compare "$case_dir/pages-sim-reached.txt" "$case_dir/pages-firmware.txt" >"$case_dir/pages.diff"
  want_reached=$(grep "^REACHED " "$source_dir/qemu/pages_firmware.txt" | cut -d" " -f2- || true)
  if [ "$want_reached" != "$(cat "$case_dir/pages-reached.txt")" ]; then
    echo "qemu: FAIL setup-pages: the forms reached differ from qemu/pages_firmware.txt's REACHED lines:" >&2
    diff <(printf '%s\n' "$want_reached") "$case_dir/pages-reached.txt" | sed 's/^/  | /' >&2  || true
    echo "fail: other forms reached" >"$case_dir/status"
    case_failed=1
  elif ! diff <(grep -v '^#' "$source_dir/qemu/pages_firmware.txt" | grep -v '^REACHED ') "$case_dir/pages.diff" >/dev/null; then
    echo "qemu: FAIL setup-pages: the pages differ otherwise than qemu/pages_firmware.txt lists:" >&2
    diff <(grep -v '^#' "$source_dir/qemu/pages_firmware.txt" | grep -v '^REACHED ') "$case_dir/pages.diff" | sed 's/^/  | /' >&2  || true
    echo "fail: the pages differ" >"$case_dir/status"
    case_failed=1
  else
    echo "  | pages: $(wc -l <"$case_dir/pages-reached.txt") forms reached in two states ($(cut -d' ' -f2 "$case_dir/pages-reached.txt" | sort -u | wc -l) different), $(wc -l <"$case_dir/pages-firmware.txt") questions, $(grep -c '^[<>]' "$case_dir/pages.diff") listed differences"
  fi
fi

# "Reset to Defaults" (F9) in the firmware's browser for a question with the callback flag
# that no handler serves ("Startup Delay (sec.)", one-of without a default option: the first,
# 0): the driver answers the default action with EFI_UNSUPPORTED, so the browser takes the
# form's default; had it answered EFI_SUCCESS, the browser would keep the value handed in
# (5 s, measured) as the "default".
case_begin setup-load-defaults
esp_add "$setup_efi" "$build/ZvSetup.efi"
printf '%s\n' "down down enter  # Boot Options" "down enter down enter  # Startup Delay (sec.): 5" "f10 'y'" \
  "f9 'y' f10 'y'" "esc esc" >"$case_dir/esp/defaults.keys"
plan "start HarnessSetup.efi" "setup load-setup-driver" "setup password-flags" "setup sendform-advanced defaults.keys" \
     "setup variable ZV_BootOptions"
boot "SENDFORM advanced: Success, action request 0, keys used 15 of 15" \
     "VARIABLE ZV_BootOptions: 6 bytes, attributes 0x7, 010000000101"
