// The memory-slot rows of the "Main" pages: one prompt and one value per memory device,
// eight rows for each of the first two memory arrays.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/setup_item_string.h"
#include "uefi/protocol/smbios.h"

namespace setup {

inline constexpr UINTN kMemorySlotRows = 8;

VOID FillMemorySlotLines(SETUP_ITEM_STRING_PROTOCOL *Items);

}  // namespace setup
