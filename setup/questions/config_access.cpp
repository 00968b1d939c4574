// Variable stores are not routed yet: the browser is told so and keeps its defaults.
#include "setup/questions/config_access.h"

namespace setup {

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  if (Progress != nullptr) *Progress = Request;
  if (Results != nullptr) *Results = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (Progress != nullptr) *Progress = Configuration;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

}  // namespace setup
