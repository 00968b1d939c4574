// Language choice and per-language strings through the HII string protocol bound at
// start. Every returned buffer is pool memory that the caller frees.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// RFC 4646 choice: candidates in order (empty ones skipped), each up to its first ';',
// shortened at its last '-' until an entry of the ';'-separated list begins with it; a
// pool copy of that whole entry, or NULL. The candidate list ends with NULL.
CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *LanguageList, ...);

// The package list's language list, always NUL-terminated, or NULL.
CHAR8 *GetPackageLanguages(EFI_HII_HANDLE HiiHandle);

// The string in the requested language, else in "PlatformLang", else in the list's first
// language; NULL when it cannot be read. Language may be NULL.
CHAR16 *GetStringBestLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// Puts Text under StringId in every display language of the package list (tags beginning
// with "x-UEFI" are left out), creating the string first when StringId is 0. The
// identifier used, or 0 when a call failed or no language took the text.
EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *Text);

}  // namespace setup
