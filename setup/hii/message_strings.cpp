#include "setup/hii/message_strings.h"

#include "common/pool.h"
#include "setup/core/setup_state.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/languages.h"

namespace setup {

CHAR16 *AppendCustomSuffix(const CHAR16 *Name, UINTN NameSize, UINTN SuffixSize) {
  if (Name == nullptr || NameSize == 0 || SuffixSize == 0) return nullptr;
  UINTN total = NameSize + SuffixSize;
  CHAR16 *buffer = static_cast<CHAR16 *>(PoolAllocZero(total));
  if (buffer == nullptr) return nullptr;
  UINTN bound = total / 2;
  if (WideStrCopy(buffer, bound, Name) != EFI_SUCCESS || WideStrAppend(buffer, bound, u"_CUSTOM_BS") != EFI_SUCCESS) {
    PoolFree(buffer);
    return nullptr;
  }
  return buffer;
}

CHAR16 *GetStringWithFallback(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId) {
  CHAR16 *text = GetStringBestLanguage(HiiHandle, StringId, nullptr);
  if (text == nullptr) text = GetStringBestLanguage(HiiHandle, StringId, "en-US");
  return text;
}

CHAR16 *GetMessageString(EFI_STRING_ID StringId) {
  // Start-up keeps the list's handle: looking it up by GUID would export every package
  // list of the database on each call.
  if (gSetup.MessageStrings == nullptr) return nullptr;
  return GetStringWithFallback(gSetup.MessageStrings, StringId);
}

}  // namespace setup
