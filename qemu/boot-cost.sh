#!/usr/bin/env bash
# What both drivers cost a boot without an update, in OVMF under QEMU: BOOTS boots (default
# 5) one after another (never side by side, so they do not compete for the host), then the
# median of each figure the probes print.
#
# Usage: qemu/boot-cost.sh <uefi-build-dir> [<ZvSetup.efi> <CamCtlrFwUpdate.efi>]
#
# The two optional images replace the build's own (to measure a kept earlier build with
# today's harness). A first boot lets the camera driver scan and write its "Camera" record
# (and the setup filler its "BiosInstallDate");
# each measured boot then finds the record, as almost every boot does: the camera probe
# (`platform camera-cost`) times the driver's start and its two notifications, the setup
# probe (`setup boot-cost`) the floor of publishing the setup packages, the setup driver's
# start, end-of-DXE refresh and system-information filler, with the HII calls of each.
# Needs the host tools of build/asan (or HOST_BUILD) for the signing-key data and the flash.
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 3 ] || { echo "usage: $0 <uefi-build-dir> [<ZvSetup.efi> <CamCtlrFwUpdate.efi>]" >&2; exit 2; }
build=$(cd "$1" && pwd)
setup_efi=${2:-$build/ZvSetup.efi} camera_efi=${3:-$build/CamCtlrFwUpdate.efi}
boots=${BOOTS:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
host_build=${HOST_BUILD:-$build/../asan}
[ -d "$host_build/tools" ] || host_build=$build/../host
ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
[ -f "$ovmf_code" ] || ovmf_code=/usr/share/OVMF/OVMF_CODE.fd ovmf_vars=/usr/share/OVMF/OVMF_VARS.fd

dir=$build/qemu-boot-cost
rm -rf "$dir" && mkdir -p "$dir/esp/EFI/BOOT"
esp=$dir/esp
cp "$build/qemu/HarnessLoader.efi" "$esp/EFI/BOOT/BOOTX64.EFI"
cp "$build/qemu/HarnessPlatform.efi" "$build/qemu/CompanionUpdater.efi" "$build/qemu/HarnessSetup.efi" "$esp/"
cp "$setup_efi" "$esp/ZvSetup.efi"
cp "$camera_efi" "$esp/CamCtlrFwUpdate.efi"
cp "$ovmf_vars" "$dir/vars.fd"
"$host_build/tools/capsule/capsule" keydata --key "$source_dir/keys/test/private/rsa2048.pem" --out "$esp/signing-key.bin"
"$host_build/tools/camera_image/camera_image" --out "$esp/camera-flash.bin" --vid 0x1BCF --pid 0x2B8A \
  --release 0x0100 --size 0x10000 --flash-size 0x20000

# The SMBIOS records of the setup-sysinfo case, so that the filler has the lines to fill.
smbios=(-smbios type=0,vendor=ZvTest,version=Z71.0123,date=11/02/2026,release=1.23
  -smbios type=1,manufacturer=ZvMaker,product=ZvBook-840,version=G7,serial=ZVSER0042,uuid=6a1c2f4e-8b3d-4e5f-9a7b-1c2d3e4f5a6b,sku=ZV1234,family=ZvBook
  -smbios type=2,manufacturer=ZvMaker,product=8549,version=KBC-1.2,serial=BRD0042,asset=ATN-77
  -smbios type=3,manufacturer=ZvMaker,version=C1,serial=CHS0042,asset=ASSET-0042
  -smbios type=4,sock_pfx=CPU,manufacturer=ZvChips,version=ZvCore-i7-8650,max-speed=4200,current-speed=1900
  -smbios type=17,loc_pfx=DIMM,bank=BANK,manufacturer=ZvMem,serial=MEM0042,part=ZM-8G-2400,speed=2400)

run_boot() {  # <log> <plan line>...
  printf '%s\n' "${@:2}" >"$esp/plan.txt"
  timeout --kill-after=10 180 qemu-system-x86_64 \
    -machine q35 -accel "${QEMU_ACCEL:-tcg}" -m 256 -display none -monitor none -no-reboot -net none \
    -drive if=pflash,format=raw,readonly=on,file="$ovmf_code" \
    -drive if=pflash,format=raw,file="$dir/vars.fd" \
    -drive if=none,id=esp,format=raw,file=fat:rw:"$esp" \
    -device ide-hd,drive=esp,bus=ide.0,bootindex=1 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -device qemu-xhci,id=xhci,addr=0x6 -device usb-kbd,bus=xhci.0,port=1 \
    -serial file:"$1" "${smbios[@]}" </dev/null >"$1.qemu" 2>&1 || true
  tr -d '\r' <"$1" | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' >"$1.txt"
  grep -q '^LOADER END: PASS' "$1.txt" || { echo "boot-cost: boot $1 did not pass:" >&2; sed 's/^/  | /' "$1.txt" >&2; exit 1; }
}

# The first boot also lets the filler create "BiosInstallDate", which a boot does once.
run_boot "$dir/scan.log" "start HarnessPlatform.efi" "platform setup camera-on" "platform load-camera-driver" \
  "platform service" "platform scan-trigger" "start HarnessSetup.efi" "setup load-setup-driver" "setup system-info-ready"
for ((b = 1; b <= boots; b++)); do
  run_boot "$dir/boot$b.log" "start HarnessPlatform.efi" "platform setup camera-on" "platform camera-cost" \
    "start HarnessSetup.efi" "setup boot-cost"
  grep -E '^(BOOT|CAMERA) COST' "$dir/boot$b.log.txt" >"$dir/boot$b.cost"
done

# The median of each number over the boots, per line (every boot prints the same lines).
python3 - "$dir" "$boots" <<'PY'
import re, statistics, sys
d, n = sys.argv[1], int(sys.argv[2])
runs = [open(f"{d}/boot{b}.cost").read().splitlines() for b in range(1, n + 1)]
num = re.compile(r"\d+(?:\.\d+)?")
for lines in zip(*runs):
    parts = [num.split(l) for l in lines]
    values = [[float(v) for v in num.findall(l)] for l in lines]
    if any(len(v) != len(values[0]) for v in values):
        print(lines[0]); continue
    med = [statistics.median(col) for col in zip(*values)]
    out, text = "", parts[0]
    for i, piece in enumerate(text):
        out += piece
        if i < len(med):
            digits = num.findall(lines[0])[i]
            out += f"{med[i]:.{len(digits.split('.')[1]) if '.' in digits else 0}f}"
    print(out)
PY
