#!/usr/bin/env bash
# Fails unless the file is a PE32+ x86-64 EFI image of the expected subsystem with base relocations.
set -euo pipefail
# An image whose code has no absolute addresses needs no fixups; min_relocs says how many
# the caller expects at least (the camera driver's protocol tables always need some).
readobj=$1 image=$2 kind=$3 min_relocs=${4:-0}
hdr=$("$readobj" --file-headers "$image")
fail() { echo "check_efi_image: $image: $*" >&2; exit 1; }
grep -q 'Machine: IMAGE_FILE_MACHINE_AMD64' <<<"$hdr" || fail "not x86-64"
grep -q 'Magic: 0x20B' <<<"$hdr" || fail "not PE32+"
case $kind in
  driver) grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER' <<<"$hdr" || fail "not a boot-service driver";;
  application) grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION' <<<"$hdr" || fail "not an EFI application";;
esac
grep -q 'IMAGE_FILE_RELOCS_STRIPPED' <<<"$hdr" && fail "relocations stripped"
grep -q 'IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE' <<<"$hdr" || fail "not relocatable"
relocs=$("$readobj" --coff-basereloc "$image" | grep -c 'Type:' || true)
[ "$relocs" -ge "$min_relocs" ] || fail "$relocs base relocations, expected at least $min_relocs"
echo "$(basename "$image"): PE32+ x86-64 EFI $kind, $relocs base relocations, $(stat -c %s "$image") bytes"
