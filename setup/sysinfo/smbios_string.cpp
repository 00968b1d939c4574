/*
 * Finds a numbered string in a record's string set by stepping over the terminated strings before
 * it, and returns a widened pool copy that the caller frees.
 */
#include "setup/sysinfo/smbios_string.h"

#include "common/pool.h"
#include "setup/sysinfo/smbios_fields.h"

namespace setup {

CHAR16 *SmbiosStringToWide(const CHAR8 *Strings, UINTN Number) {
  if (Strings == nullptr) return nullptr;
  // Even the empty text is allocated, so callers can free every non-NULL result the same way.
  if (Number == 0) return static_cast<CHAR16 *>(PoolAllocZero(sizeof(CHAR16)));
  const CHAR8 *At = Strings;
  for (UINTN Index = 1;; ++Index) {
    if (*At == 0) return nullptr;  // the set's end: no string of that number
    UINTN Length = 0;
    while (At[Length] != 0) ++Length;
    if (Index == Number) {
      CHAR16 *Text = static_cast<CHAR16 *>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
      if (Text == nullptr) return nullptr;
      // Without the cast a signed 0xE9 would widen to 0xFFE9.
      for (UINTN i = 0; i < Length; ++i) Text[i] = (UINT8)At[i];
      Text[Length] = 0;
      return Text;
    }
    At += Length + 1;
  }
}

CHAR16 *SmbiosFieldString(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset) {
  UINT8 Number = 0;
  if (!SmbiosField(Record, Offset, &Number)) return nullptr;
  return SmbiosStringToWide(SmbiosStrings(Record), Number);
}

}  // namespace setup
