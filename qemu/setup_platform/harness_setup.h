// The setup harness's control protocol, installed by HarnessSetup.efi: the boot plan's
// "setup <step> [<argument>]" lines reach it one step at a time; each step reports on the
// serial port.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID HarnessSetupProtocolGuid = {
    0x1f6b3e72, 0x45a0, 0x4c8e, {0xb1, 0x3d, 0x7a, 0x52, 0x90, 0xc4, 0x6e, 0x1b}};

struct HARNESS_SETUP_PROTOCOL {
  // FALSE when the step failed or is unknown. Argument may be empty.
  BOOLEAN(EFIAPI *RunStep)(const CHAR16 *Verb, const CHAR16 *Argument);
};
