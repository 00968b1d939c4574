/*
 * Shared helpers for the line fillers: text reaches a setup item through the platform service that
 * the walk carries or straight into the string packages, and numbers become digits here.
 * SetupMemFlags is changed by reading all its bytes with their attributes, editing them and
 * writing both back.
 */
#include "common/globals.h"
#include "common/setup_variables.h"
#include "setup/core/locators.h"
#include "setup/hii/languages.h"
#include "setup/sysinfo/system_info_walk.h"

namespace setup {

EFI_STATUS SetItemText(const SystemInfoWalk *Walk, UINT32 Item, CHAR16 *Text) {
  if (Text == nullptr) return EFI_NOT_FOUND;
  return Walk->Items->SetSetupItemString(Item, Text);
}

BOOLEAN SetItemDirect(UINT32 Item, const CHAR16 *Text) {
  EFI_HII_HANDLE List = nullptr;
  EFI_STRING_ID Id = 0;
  if (LocateSetupString(Item, &List, &Id) != EFI_SUCCESS || List == nullptr) return FALSE;
  return SetStringAllLanguages(List, Id, Text) != 0;
}

BOOLEAN ReadSetupMemFlags(UINT8 Flags[kSetupMemFlagsSize], UINT32 *Attributes) {
  UINTN Size = kSetupMemFlagsSize;
  EFI_STATUS Status = gRT->GetVariable(u"SetupMemFlags", &SetupVariableGuid, Attributes, &Size, Flags);
  return Status == EFI_SUCCESS && Size == kSetupMemFlagsSize;
}

VOID WriteSetupMemFlags(const UINT8 Flags[kSetupMemFlagsSize], UINT32 Attributes) {
  gRT->SetVariable(u"SetupMemFlags", &SetupVariableGuid, Attributes, kSetupMemFlagsSize, Flags);
}

VOID NumberText(CHAR16 *Out, UINT64 Value, UINT32 Base, UINTN MaxDigits) {
  // 64 digits hold a UINT64 even in base 2.
  CHAR16 Digits[64];
  UINTN Count = 0;
  // Digits come out lowest first and are copied back in reverse: 0x41C in base 16 yields C, 1, 4
  // and becomes "41C". The body runs once even for 0, which gives "0".
  do {
    Digits[Count++] = u"0123456789ABCDEF"[Value % Base];
    Value /= Base;
  } while (Value != 0 && Count < 64);
  UINTN Kept = Count < MaxDigits ? Count : MaxDigits;
  for (UINTN i = 0; i < Kept; ++i) Out[i] = Digits[Count - 1 - i];
  Out[Kept] = 0;
}

}  // namespace setup
