#include "setup/core/locators.h"

#include "common/globals.h"
#include "common/pool.h"
#include "setup/core/form_sets.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_items.h"
#include "setup/core/setup_state.h"
#include "setup/hii/hii_handles.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_string_locator.h"

namespace setup {
namespace {

// Wider than the table: items 126 to 132 pass the range check, match no entry and end as
// EFI_NOT_FOUND, while 133 is EFI_INVALID_PARAMETER.
constexpr UINT32 kLargestAcceptedItem = 132;

SETUP_FORM_SET_LOCATOR_PROTOCOL gFormSetLocator = {GetFormSetHiiHandle};
SETUP_STRING_LOCATOR_PROTOCOL gStringLocator = {LocateSetupString};

}  // namespace

EFI_HII_HANDLE EFIAPI GetFormSetHiiHandle(const EFI_GUID *FormSetGuid) {
  if (FormSetGuid == nullptr || gSetup.FormSets == nullptr) return nullptr;
  EFI_HII_HANDLE found = nullptr;
  // No early exit, so the last record with an equal GUID would win.
  for (UINTN i = 0; i < kSetupFormSetCount; ++i)
    if (GuidEquals(gSetup.FormSets[i].FormSetGuid, *FormSetGuid)) found = gSetup.FormSets[i].HiiHandle;
  return found;
}

EFI_STATUS EFIAPI LocateSetupString(UINT32 ItemNumber, EFI_HII_HANDLE *HiiHandle, EFI_STRING_ID *StringId) {
  if (HiiHandle == nullptr || StringId == nullptr || ItemNumber > kLargestAcceptedItem) return EFI_INVALID_PARAMETER;
  const SetupItem *item = nullptr;
  for (UINTN i = 0; i < kSetupItemCount && item == nullptr; ++i)
    if (kSetupItems[i].ItemNumber == ItemNumber) item = &kSetupItems[i];
  if (item == nullptr) return EFI_NOT_FOUND;

  // An item of no form set is shown through this driver's own strings-only list: every
  // list of this driver carries the same strings, while the database's first list may
  // belong to anyone.
  const EFI_GUID *guid = item->FormSet == kItemNoFormSet ? &MessageStringListGuid : kSetupFormSets[item->FormSet].Guid;
  // Every item lives in one of this driver's own lists, whose handles it keeps: asking
  // the database would list and export lists only to find them again.
  if (EFI_HII_HANDLE own = OwnPackageList(*guid)) {
    *HiiHandle = own;
    *StringId = item->StringId;
    return EFI_SUCCESS;
  }
  EFI_HII_HANDLE *handles = GetHiiHandlesByGuid(guid);
  if (handles == nullptr) return EFI_NOT_FOUND;
  *HiiHandle = handles[0];
  *StringId = item->StringId;
  PoolFree(handles);
  return *HiiHandle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS InstallSetupLocators() {
  EFI_HANDLE handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&handle, &SetupFormSetLocatorProtocolGuid, &gFormSetLocator,
                                                &SetupStringLocatorProtocolGuid, &gStringLocator, nullptr);
}

}  // namespace setup
