// Security-setting changes handed to the platform's password service, and the notice a
// password flow leaves for the next successful route of a variable store.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Non-zero once a password was created or changed; consumed by the next successful
// RouteConfig, whichever store it writes.
extern UINT8 gPendingSecurityNotice;

// Hands the change to the password service's ApplySecurityChange; when that takes the
// security mode from 1 to 0, gives the browser the first 16 bytes of
// "ZV_SecurityOptions" anew. Nothing happens without the service.
VOID ApplySecuritySettingChange(UINT8 Value);

}  // namespace setup
