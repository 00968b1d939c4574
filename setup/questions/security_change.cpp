/*
 * Passes a security-setting change to the password service and, when the mode drops from 1 to 0,
 * refreshes the browser's copy of the options from the variable.
 */
#include "setup/questions/security_change.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/variable.h"
#include "setup/core/platform_queries.h"
#include "setup/hii/browser_data.h"
#include "uefi/platform/password_service.h"

namespace setup {

UINT8 gPendingSecurityNotice;

VOID ApplySecuritySettingChange(UINT8 Value) {
  VOID *iface = nullptr;
  if (gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, &iface) != EFI_SUCCESS || iface == nullptr) return;
  auto *service = static_cast<PasswordServiceProtocol *>(iface);
  // Read before the call below, because ApplySecurityChange can itself change the mode that the
  // second query returns.
  UINT8 before = QuerySecurityMode();
  if (service->ApplySecurityChange != nullptr) service->ApplySecurityChange(Value);
  // Other outcomes, such as 1 staying 1, leave the browser's copy alone.
  if (before != 1 || QuerySecurityMode() != 0) return;
  VOID *options = nullptr;
  UINTN size = 0;
  GetVariableAlloc(u"ZV_SecurityOptions", &SetupVariableGuid, &options, &size);
  // The browser's copy is 16 bytes; a shorter variable is not read past its end.
  if (options != nullptr && size >= 16) SetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", 16, static_cast<UINT8 *>(options));
  PoolFree(options);
}

}  // namespace setup
