// The platform's setup exit policy: whether leaving setup with saved changes needs a
// reset, and whether the option-ROM management application may be armed.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID ExitPolicyProtocolGuid = {
    0x6ca54068, 0x7482, 0x4ad6, {0xa4, 0x57, 0x54, 0x2d, 0x32, 0x7b, 0x48, 0x37}};

struct EXIT_POLICY_PROTOCOL;
typedef BOOLEAN(EFIAPI *EXIT_POLICY_RESET_AFTER_SAVE)(EXIT_POLICY_PROTOCOL *This);
typedef BOOLEAN(EFIAPI *EXIT_POLICY_OPTION_ROM_MANAGEMENT_ALLOWED)(VOID);

struct EXIT_POLICY_PROTOCOL {
  EXIT_POLICY_RESET_AFTER_SAVE ResetAfterSave;
  EXIT_POLICY_OPTION_ROM_MANAGEMENT_ALLOWED OptionRomManagementAllowed;
};
