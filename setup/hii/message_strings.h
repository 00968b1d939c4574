// Message texts of the setup driver's string list, and the names of custom-defaults copies.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Name followed by "_CUSTOM_BS" in a new pool string; NULL when the name is NULL, a size
// is 0 or the sizes (each in bytes with its terminator) are too small for the texts.
CHAR16 *AppendCustomSuffix(const CHAR16 *Name, UINTN NameSize, UINTN SuffixSize);

// The string in the best language, else in "en-US"; a new pool string or NULL.
CHAR16 *GetStringWithFallback(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId);

// The string of the message-string list, through the handle kept at start-up.
CHAR16 *GetMessageString(EFI_STRING_ID StringId);

}  // namespace setup
