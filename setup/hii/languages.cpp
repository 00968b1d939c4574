#include "setup/hii/languages.h"

#include "common/pool.h"
#include "common/strings.h"
#include "common/variable.h"
#include "setup/core/setup_state.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/pool_helpers.h"
#include "uefi/protocol/hii_string.h"

namespace setup {
namespace {

UINTN TagLength(const CHAR8 *Tag) {
  UINTN n = 0;
  while (n < kMaxStringCharacters && Tag[n] != 0 && Tag[n] != ';') ++n;
  return n;
}

// The first entry of List that begins with the Length characters of Candidate, or NULL;
// *EntryLength receives its length.
const CHAR8 *FindEntry(const CHAR8 *List, const CHAR8 *Candidate, UINTN Length, UINTN *EntryLength) {
  UINTN at = 0;
  for (;;) {
    while (at < kMaxStringCharacters && List[at] == ';') ++at;
    if (at >= kMaxStringCharacters || List[at] == 0) return nullptr;
    const CHAR8 *entry = List + at;
    UINTN length = TagLength(entry);
    if (length >= Length && AsciiCompareN(entry, Candidate, Length) == 0) {
      *EntryLength = length;
      return entry;
    }
    at += length;
  }
}

// A NUL-terminated pool copy of Size bytes that need not hold a NUL themselves.
CHAR8 *TerminatedCopy(const VOID *Data, UINTN Size) {
  CHAR8 *copy = (CHAR8 *)PoolAllocZero(Size + 1);
  if (copy != nullptr) MemCopy(copy, Data, Size);
  return copy;
}

}  // namespace

CHAR8 *EFIAPI PickBestLanguage(const CHAR8 *LanguageList, ...) {
  if (LanguageList == nullptr) return nullptr;
  CHAR8 *chosen = nullptr;
  EFI_VA_LIST args;
  EFI_VA_START(args, LanguageList);
  for (const CHAR8 *candidate; chosen == nullptr && (candidate = EFI_VA_ARG(args, const CHAR8 *)) != nullptr;) {
    UINTN length = TagLength(candidate);
    while (length > 0) {
      UINTN entryLength = 0;
      const CHAR8 *entry = FindEntry(LanguageList, candidate, length, &entryLength);
      if (entry != nullptr) {
        chosen = TerminatedCopy(entry, entryLength);
        break;
      }
      // Shorten at the last '-' after the first character; none left: next candidate.
      UINTN dash = length - 1;
      while (dash > 0 && candidate[dash] != '-') --dash;
      length = dash;
    }
  }
  EFI_VA_END(args);
  return chosen;
}

CHAR8 *GetPackageLanguages(EFI_HII_HANDLE HiiHandle) {
  EFI_HII_STRING_PROTOCOL *hii = gSetup.HiiString;
  if (hii == nullptr) return nullptr;
  UINTN size = 0;
  if (hii->GetLanguages(hii, HiiHandle, nullptr, &size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One byte more than asked for: the list stays terminated whatever the answer holds.
  CHAR8 *languages = (CHAR8 *)PoolAllocZero(size + 1);
  if (languages == nullptr) return nullptr;
  if (EFI_ERROR(hii->GetLanguages(hii, HiiHandle, languages, &size))) FreeAndClear(&languages);
  return languages;
}

CHAR16 *GetStringBestLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  CHAR8 *languages = GetPackageLanguages(HiiHandle);
  if (languages == nullptr) return nullptr;

  // The variable's bytes need not end in a NUL: the choice reads a terminated copy.
  VOID *value = nullptr;
  UINTN valueSize = 0;
  CHAR8 *platformLang = nullptr;
  if (!EFI_ERROR(GetVariableAlloc(u"PlatformLang", &EfiGlobalVariableGuid, &value, &valueSize)))
    platformLang = TerminatedCopy(value, valueSize);
  FreeAndClear(&value);

  CHAR8 *best = PickBestLanguage(languages, Language != nullptr ? Language : "",
                                 platformLang != nullptr ? platformLang : "", languages, (const CHAR8 *)nullptr);
  CHAR16 *text = nullptr;
  EFI_HII_STRING_PROTOCOL *hii = gSetup.HiiString;
  if (best != nullptr) {
    UINTN size = 0;
    if (hii->GetString(hii, best, HiiHandle, StringId, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      text = (CHAR16 *)PoolAllocZero(size);
      if (text != nullptr && EFI_ERROR(hii->GetString(hii, best, HiiHandle, StringId, text, &size, nullptr)))
        FreeAndClear(&text);
    }
  }
  FreeAndClear(&languages);
  FreeAndClear(&platformLang);
  FreeAndClear(&best);
  return text;
}

EFI_STRING_ID SetStringAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *Text) {
  CHAR8 *languages = GetPackageLanguages(HiiHandle);
  if (languages == nullptr) return 0;
  EFI_HII_STRING_PROTOCOL *hii = gSetup.HiiString;
  EFI_STATUS status = EFI_INVALID_PARAMETER;  // stays so when no language takes the text
  for (CHAR8 *tag = languages; *tag != 0;) {
    UINTN length = TagLength(tag);
    BOOLEAN last = tag[length] == 0;
    tag[length] = 0;
    // Empty entries (";;") name no language.
    if (length > 0 && AsciiCompareN(tag, "x-UEFI", 6) != 0) {
      if (StringId == 0)
        status = hii->NewString(hii, HiiHandle, &StringId, tag, nullptr, (EFI_STRING)Text, nullptr);
      else
        status = hii->SetString(hii, HiiHandle, StringId, tag, (EFI_STRING)Text, nullptr);
      if (EFI_ERROR(status)) break;
    }
    if (last) break;
    tag += length + 1;
  }
  FreeAndClear(&languages);
  return EFI_ERROR(status) ? 0 : StringId;
}

}  // namespace setup
