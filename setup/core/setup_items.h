// The setup-item table behind LocateSetupString: item numbers 0 to 125, each once.
#pragma once

#include "uefi/base.h"

namespace setup {

inline constexpr UINT8 kItemAdvanced = 1;  // form-set table indexes
inline constexpr UINT8 kItemSecurity = 2;
inline constexpr UINT8 kItemMain = 3;
inline constexpr UINT8 kItemNoFormSet = 0xFF;

struct SetupItem {
  UINT32 ItemNumber;
  UINT8 FormSet;  // index into the form-set table, or kItemNoFormSet
  EFI_STRING_ID StringId;
};

inline constexpr UINTN kSetupItemCount = 126;
extern const SetupItem kSetupItems[kSetupItemCount];

}  // namespace setup
