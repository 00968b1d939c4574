/*
 * Implements the item-text protocol on one static service object. A call passes the argument
 * checks and the item's scripted refusal, then optionally writes the text to HII, and is recorded
 * last, so a stored text means that the earlier steps succeeded. ResetSetupItemStringService must
 * come first: it supplies the boot services and the protocol's function pointer that the rest
 * relies on.
 */
#include "platform/setup_item_string/setup_item_string_service.h"

#include "uefi/platform/setup_string_locator.h"
#include "uefi/protocol/hii_string.h"

namespace platform {

namespace {

SetupItemStringService gItems;

// Sets Text as the string in every display language of the package list ("x-UEFI" tags
// name keyword languages and are left alone).
EFI_STATUS SetInEveryLanguage(EFI_HII_STRING_PROTOCOL *Hii, EFI_HII_HANDLE List, EFI_STRING_ID Id, CHAR16 *Text) {
  EFI_BOOT_SERVICES *Bs = gItems.BootServices;
  UINTN Size = 0;
  // The first call passes no buffer and just learns the size, so EFI_BUFFER_TOO_SMALL is the
  // expected answer. Success here would mean that there is no language list to walk.
  EFI_STATUS Status = Hii->GetLanguages(Hii, List, nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status == EFI_SUCCESS ? EFI_NOT_FOUND : Status;
  CHAR8 *Languages = nullptr;
  // One byte more than reported, so the terminator written below fits whatever the list ends with.
  Status = Bs->AllocatePool(EfiBootServicesData, Size + 1, reinterpret_cast<VOID **>(&Languages));
  if (Status != EFI_SUCCESS) return Status;
  Status = Hii->GetLanguages(Hii, List, Languages, &Size);
  if (Status == EFI_SUCCESS) {
    Languages[Size] = 0;
    // Stands if the list holds no display language, so the caller doesn't take an untouched string
    // for a success.
    Status = EFI_NOT_FOUND;
    CHAR8 *Tag = Languages;
    // Cuts the semicolon-separated list in place, one tag at a time. For "en-US;x-UEFI-ns;fr-FR"
    // it makes two SetString calls, for en-US and fr-FR.
    while (*Tag != 0) {
      CHAR8 *End = Tag;
      while (*End != 0 && *End != ';') ++End;
      // Must be noted before the separator is overwritten, as afterwards both cases look like a
      // terminator.
      BOOLEAN Last = *End == 0;
      *End = 0;
      const char *Keyword = "x-UEFI";
      UINTN i = 0;
      while (i < 6 && Tag[i] == Keyword[i]) ++i;
      if (i < 6 && Tag != End) {
        gItems.HiiWrites++;
        Status = Hii->SetString(Hii, List, Id, Tag, Text, nullptr);
        // Languages written before the failure keep the new text; nothing is rolled back.
        if (Status != EFI_SUCCESS) break;
      }
      if (Last) break;
      Tag = End + 1;
    }
  }
  Bs->FreePool(Languages);
  return Status;
}

EFI_STATUS EFIAPI SetSetupItemString(UINT32 ItemNumber, CHAR16 *Text) {
  gItems.Calls++;
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  if (ItemNumber >= SetupItemStringService::kItems) return EFI_NOT_FOUND;
  // A reset zeroes this array, and zero is EFI_SUCCESS, so items accept texts until a test sets a
  // refusal.
  if (gItems.Refusal[ItemNumber] != EFI_SUCCESS) return gItems.Refusal[ItemNumber];

  if (gItems.ApplyToHii) {
    EFI_BOOT_SERVICES *Bs = gItems.BootServices;
    SETUP_STRING_LOCATOR_PROTOCOL *Locator = nullptr;
    EFI_HII_STRING_PROTOCOL *Hii = nullptr;
    if (Bs->LocateProtocol(&SetupStringLocatorProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Locator)) !=
            EFI_SUCCESS ||
        Locator == nullptr)
      return EFI_NOT_READY;
    if (Bs->LocateProtocol(&EfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Hii)) != EFI_SUCCESS ||
        Hii == nullptr)
      return EFI_NOT_READY;
    EFI_HII_HANDLE List = nullptr;
    EFI_STRING_ID Id = 0;
    EFI_STATUS Status = Locator->LocateSetupString(ItemNumber, &List, &Id);
    if (Status != EFI_SUCCESS) return Status;
    // Comes before the copy below, so a failed HII update leaves the previously accepted text and
    // its count unchanged.
    Status = SetInEveryLanguage(Hii, List, Id, Text);
    if (Status != EFI_SUCCESS) return Status;
  }

  UINTN n = 0;
  // Stores at most 255 characters plus the terminator. A text of exactly 255 ends at Text[255] and
  // isn't marked truncated; one of 300 is.
  while (Text[n] != 0 && n + 1 < SetupItemStringService::kTextCapacity) {
    gItems.Text[ItemNumber][n] = Text[n];
    ++n;
  }
  gItems.Text[ItemNumber][n] = 0;
  gItems.Truncated[ItemNumber] = Text[n] != 0;
  gItems.SetCount[ItemNumber]++;
  return EFI_SUCCESS;
}

}  // namespace

SetupItemStringService &SetupItemStringServiceInstance() { return gItems; }

VOID ResetSetupItemStringService(EFI_BOOT_SERVICES *BootServices, BOOLEAN ApplyToHii) {
  gItems = SetupItemStringService{};
  gItems.Protocol.SetSetupItemString = SetSetupItemString;
  gItems.BootServices = BootServices;
  gItems.ApplyToHii = ApplyToHii;
}

EFI_STATUS InstallSetupItemStringService(EFI_HANDLE *Handle) {
  // Null boot services mean that the service hasn't been reset yet.
  if (gItems.BootServices == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  return gItems.BootServices->InstallProtocolInterface(Handle, &SetupItemStringProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &gItems.Protocol);
}

const CHAR16 *SetupItemText(UINT32 ItemNumber) {
  // SetCount tells an accepted empty text from no text at all. The returned pointer refers to the
  // live buffer, so the next accepted text for the item changes what it shows.
  if (ItemNumber >= SetupItemStringService::kItems || gItems.SetCount[ItemNumber] == 0) return nullptr;
  return gItems.Text[ItemNumber];
}

}  // namespace platform
