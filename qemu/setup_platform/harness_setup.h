// The setup harness's control protocol, installed by HarnessSetup.efi: the boot plan's
// "setup <step> [<argument>]" lines reach it one step at a time; each step reports on the
// serial port.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID HarnessSetupProtocolGuid = {
    0x1f6b3e72, 0x45a0, 0x4c8e, {0xb1, 0x3d, 0x7a, 0x52, 0x90, 0xc4, 0x6e, 0x1b}};

// The setup harness's volume (device path Fv(this GUID)) and the setup driver's file in it.
inline constexpr EFI_GUID HarnessSetupVolumeGuid = {
    0x8e2f4a17, 0x3c5b, 0x4d69, {0xa0, 0x7e, 0x1b, 0x92, 0xc3, 0x5d, 0x4f, 0x60}};
inline constexpr EFI_GUID ZvSetupFileGuid = {
    0x5b8c1d2e, 0x7f3a, 0x4e91, {0xb6, 0x24, 0x0d, 0x9e, 0x71, 0xa3, 0xc5, 0x82}};

struct HARNESS_SETUP_PROTOCOL {
  // FALSE when the step failed or is unknown. Argument may be empty.
  BOOLEAN(EFIAPI *RunStep)(const CHAR16 *Verb, const CHAR16 *Argument);
};
