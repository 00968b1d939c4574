// The platform's SMM handler that answers one-byte platform-state queries, reached through
// EFI_SMM_COMMUNICATION_PROTOCOL: handler GUID and message data.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SmmPlatformStateHandlerGuid = {
    0xfefb7305, 0x20a7, 0x4780, {0x88, 0x48, 0xf8, 0xac, 0xfe, 0xae, 0xb7, 0x2e}};

// Message data (MessageLength 2): the sender fills SubFunction and sends Reply as 0.
struct SMM_PLATFORM_STATE_DATA {
  UINT8 SubFunction;
  UINT8 Reply;
};
static_assert(sizeof(SMM_PLATFORM_STATE_DATA) == 2);

#define SMM_PLATFORM_STATE_QUERY 0            // reply: the platform-state byte
#define SMM_PLATFORM_STATE_CLEAR_PW_JUMPER 1  // non-zero reply: the clear-password jumper is removed
