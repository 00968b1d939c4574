// EFI_HII_STRING_PROTOCOL.
#pragma once

#include "uefi/base.h"
#include "uefi/protocol/hii_font.h"

// Adds, reads and replaces the strings of an HII package list by id and language. NewString
// returns an id, which then names the same text in the other languages too: SetString supplies a
// translation and GetString picks one by language tag. GetLanguages tells which tags a package
// list can answer for.
inline constexpr EFI_GUID EfiHiiStringProtocolGuid = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

struct EFI_HII_STRING_PROTOCOL {
  // StringId is an output. A null StringFontInfo leaves the string in the system default font.
  EFI_STATUS(EFIAPI *NewString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID *StringId, const CHAR8 *Language,
                                const CHAR16 *LanguageName, const EFI_STRING String,
                                const EFI_FONT_INFO *StringFontInfo);
  // StringSize is in bytes, including the terminating NUL.
  EFI_STATUS(EFIAPI *GetString)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS(EFIAPI *SetString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8 *Language, const EFI_STRING String,
                                const EFI_FONT_INFO *StringFontInfo);
  // Languages: ASCII tags separated by ';', NUL-terminated; LanguagesSize in bytes.
  EFI_STATUS(EFIAPI *GetLanguages)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                   CHAR8 *Languages, UINTN *LanguagesSize);
  // SecondaryLanguagesSize is the buffer size in bytes on entry. If it is too small,
  // EFI_BUFFER_TOO_SMALL comes back with the needed size in it, so a caller can ask once, allocate
  // and repeat.
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL *This,
                                            EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                            CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 0x18);
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 0x28);
