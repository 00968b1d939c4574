# The camera as a USB device on QEMU's xHCI: run-tests.sh sources this. The host serves
# the camera controller model (tools/camera_usbredir) over a Unix socket that QEMU's
# usb-redir device connects to, so every request of the camera driver goes through OVMF's
# xHCI and USB bus drivers. The platform driver installs no camera of its own on such a
# case's ESP (camera-on-usb.txt).
#
#   usb_camera <flash file> <device options>...   after case_begin: the camera of this case;
#                                                 its flash (a copy) is kept across the boots
#   usb_fault=(--fault KIND:N)                    faults of the next boot only
#   usb_expect=(--expect FILE@OFFSET)             a flash comparison of the next boot only
#   usb_boot <boot arguments>                     one boot (as boot) with the device served;
#        then device_lines <line>...              lines its report must hold, in order
#
# Per boot the case folder keeps boot<N>.device.txt (the device's report) and
# boot<N>.requests.log (every request with its answer; watch it with tail -f).

usbredir_tool=$host_build/tools/camera_usbredir/camera_usbredir
usb_device_args=() usb_fault=() usb_expect=() usb_boot_ok=0

usb_camera() {
  [ "$case_owned" = 1 ] || return 0
  [ -x "$usbredir_tool" ] || die "$usbredir_tool missing: build the host tools (needs libusbredirparser-dev)"
  cp "$1" "$case_dir/device-flash.bin"
  : >"$case_dir/esp/camera-on-usb.txt"
  usb_device_args=("${@:2}")
}

usb_boot() {
  usb_boot_ok=0
  if [ "$case_owned" != 1 ] || [ "$case_failed" != 0 ]; then
    usb_fault=() usb_expect=()
    return 0
  fi
  local n=$((boot_count + 1)) sockdir
  sockdir=$(mktemp -d "${TMPDIR:-/tmp}/camusb.XXXXXX")  # a short path: sun_path holds 107 bytes
  local sock=$sockdir/camera.sock
  "$usbredir_tool" --socket "$sock" --flash "$case_dir/device-flash.bin" "${usb_device_args[@]}" \
    "${usb_fault[@]}" "${usb_expect[@]}" --report "$case_dir/boot$n.device.txt" \
    --log "$case_dir/boot$n.requests.log" >"$case_dir/boot$n.device.log" 2>&1 &
  local device=$! i
  for ((i = 0; i < 100; i++)); do
    [ -S "$sock" ] && break
    sleep 0.05
  done
  local saved_extra=("${qemu_extra[@]}")
  qemu_extra+=(-chardev socket,id=camusb,path="$sock" -device usb-redir,chardev=camusb,bus=xhci.0,port=3)
  boot "$@"
  qemu_extra=("${saved_extra[@]}")
  # QEMU has gone: the device saves its flash and reports; it never outlives the boot long.
  for ((i = 0; i < 100; i++)); do
    kill -0 "$device" 2>/dev/null || break
    sleep 0.1
  done
  kill "$device" 2>/dev/null || true
  wait "$device" 2>/dev/null || true
  rm -rf "$sockdir"
  usb_fault=() usb_expect=()
  [ "$case_failed" = 0 ] && usb_boot_ok=1
  return 0
}

# device_lines <line>...: the last usb_boot's device report holds these lines in order.
device_lines() {
  [ "$usb_boot_ok" = 1 ] || return 0
  local report=$case_dir/boot$boot_count.device.txt
  local -a lines want=("$@")
  mapfile -t lines <"$report" 2>/dev/null || lines=()
  local i
  i=$(matched_in_order lines want)
  printf '%s\n' "${lines[@]}" | sed 's/^/  device| /'
  if [ $i -lt ${#want[@]} ]; then
    echo "qemu: FAIL $case_name boot $boot_count: the device's report lacks \"${want[$i]}\"" >&2
    echo "fail: boot $boot_count: device report lacks \"${want[$i]}\"" >"$case_dir/status"
    case_failed=1
    return 0
  fi
}

# usb_timing: the handler's wall time (q35's PM timer, inside the guest) against the waits
# the protocol itself asks for (the driver's Stall calls, at TPL_APPLICATION), and how
# long requests went over the wire, from the last boot's logs. Printed, never expected.
usb_timing() {
  [ "$usb_boot_ok" = 1 ] || return 0
  local span stalled wall log=$case_dir/boot$boot_count.log
  span=$(sed -n 's/^DEVICE CLASS SPAN: \([0-9]*\) ms$/\1/p' "$case_dir/boot$boot_count.device.txt")
  stalled=$(tr -d '\r' <"$log" | sed -n 's/^STALLED AT TPL_APPLICATION: [0-9]* calls, \([0-9]*\) ms$/\1/p' | tail -1)
  wall=$(tr -d '\r' <"$log" | sed -n 's/^DELIVER WALL: \([0-9]*\) ms$/\1/p' | tail -1)
  [ -n "$span" ] && [ -n "$stalled" ] && [ -n "$wall" ] && [ "$stalled" -gt 0 ] || return 0
  printf 'qemu: %s boot %d: update %d ms, protocol waits %d ms, ratio %d.%02d; requests on the wire for %d ms\n' \
    "$case_name" "$boot_count" "$wall" "$stalled" $((wall / stalled)) $((wall * 100 / stalled % 100)) "$span"
}

# The inputs of the USB camera cases, in $inputs beside the others (make_inputs calls it).
make_usb_inputs() {
  local key=$source_dir/keys/test/private/rsa2048.pem
  # Kind 'k' takes the full-size image of the in-firmware case; its flash holds it with the
  # controller's patch byte at offset 2 (the entry of the chip's command-set type 0).
  cp "$inputs/camera-0105.bin" "$inputs/camera-0105-as-flashed.bin"
  printf '\x04' | dd of="$inputs/camera-0105-as-flashed.bin" bs=1 seek=2 conv=notrunc status=none
  # A small plain image for the fault cases (12 KiB: three sectors).
  "$camera_image_tool" --out "$inputs/camera-small-0106.bin" --vid 0x1BCF --pid 0x2B8A --release 0x0106 --size 0x3000
  cp "$inputs/camera-small-0106.bin" "$inputs/camera-small-0106-as-flashed.bin"
  printf '\x04' | dd of="$inputs/camera-small-0106-as-flashed.bin" bs=1 seek=2 conv=notrunc status=none
  "$capsule_tool" build --out "$inputs/update-small.cap" --sign "$key" --camera "$inputs/camera-small-0106.bin" >/dev/null
  # Kind 'n' with two banks: the factory flash runs bank 1 (release 0x0110); the update
  # is a class-'W' image of release 0x0120.
  "$camera_image_tool" --out "$inputs/twobank-flash.bin" --vid 0x1BCF --pid 0x0B15 --release 0x0110 --size 0x3000 \
    --flash-size 0x20000 --layout two-bank
  "$camera_image_tool" --out "$inputs/twobank-0120.bin" --vid 0x1BCF --pid 0x0B15 --release 0x0120 --size 0x3000 \
    --layout two-bank
  "$capsule_tool" build --out "$inputs/update-twobank.cap" --sign "$key" --camera "$inputs/twobank-0120.bin" >/dev/null
  # Kind 'p': the factory flash holds a signed image of release 0x0101 without a bank
  # header; the signed staged image of release 0x0215 brings the loader and its bank.
  "$camera_image_tool" --out "$inputs/staged-flash.bin" --vid 0x1BCF --pid 0x2B8A --release 0x0101 --size 0x2000 \
    --flash-size 0x20000 --layout signed-plain
  "$camera_image_tool" --out "$inputs/staged-0215.bin" --vid 0x1BCF --pid 0x2B8A --release 0x0215 --size 0x2000 \
    --layout staged
  "$capsule_tool" build --out "$inputs/update-staged.cap" --sign "$key" --camera "$inputs/staged-0215.bin" >/dev/null
  # What the new bank must hold afterwards: the bank image (after the 0x3000 bytes of
  # loader area, without the 160-byte signature area).
  local size
  size=$(stat -c %s "$inputs/staged-0215.bin")
  dd if="$inputs/staged-0215.bin" of="$inputs/staged-0215-bank.bin" bs=1 skip=$((0x3000)) \
    count=$((size - 0x3000 - 160)) status=none
}

# esp_usb_camera: what the platform driver reads from the ESP, and the update images.
esp_usb_camera() {
  esp_add "$platform_efi" "$companion_efi" "$build/CamCtlrFwUpdate.efi" "$inputs/signing-key.bin" \
    "$inputs/update-signed.cap" "$inputs/update-badsig.cap" "$inputs/update-small.cap" "$inputs/update-twobank.cap" "$inputs/update-staged.cap"
}
