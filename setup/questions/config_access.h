// The configuration-access members every setup form set installs.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {

// The configuration path's driver-wide state back to its state at load: handlers not
// registered, no cached registry, pop-up service or form browser, no pending notice.
VOID ResetConfigurationPath();

// Serves a request only for a buffer store the called form set declares, whose PATH is
// the form set's device path; a NULL request or a bare ConfigHdr returns whole stores. A
// store whose variable does not exist yet reads as the forms' standard defaults.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results);
// Writes a changed store back to its variable, creating it non-volatile when it does not
// exist yet; "FactoryConfig" and "BuildId" go to SMM, "FactoryConfigFlags" is never
// written. A success hands a pending security notice to the password service.
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                              EFI_STRING *Progress);
// Hands the callback to the question handlers (callback_dispatch.cpp).
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

}  // namespace setup
