// The platform's audio alerts (beeps for a failed and a passed authentication). Its
// entries take no arguments; what they return is not used by setup.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID AudioAlertProtocolGuid = {
    0xb4e3e727, 0xa140, 0x4f8e, {0xbc, 0xd5, 0x2d, 0x71, 0xd3, 0xdd, 0x52, 0x41}};

typedef EFI_STATUS(EFIAPI *AUDIO_ALERT)(VOID);

struct AUDIO_ALERT_PROTOCOL {
  AUDIO_ALERT FailureAlert;
  AUDIO_ALERT SuccessAlert;
};
