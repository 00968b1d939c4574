// The configuration-access members every setup form set installs.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                              EFI_STRING *Progress);
EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

}  // namespace setup
