// Bounded reads of SMBIOS record fields: a field counts only when it lies wholly inside the
// record's formatted area (its Length), so a record of an older, shorter version simply
// lacks the later fields.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/smbios.h"

namespace setup {

inline BOOLEAN SmbiosHasField(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, UINTN Size) {
  return Record != nullptr && Offset + Size <= Record->Length;
}

inline UINT64 SmbiosReadLe(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, UINTN Size) {
  const UINT8 *At = reinterpret_cast<const UINT8 *>(Record) + Offset;
  UINT64 Value = 0;
  for (UINTN i = Size; i > 0; --i) Value = (Value << 8) | At[i - 1];
  return Value;
}

// FALSE, and *Value untouched, when the field is beyond Length.
template <class T>
inline BOOLEAN SmbiosField(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset, T *Value) {
  if (!SmbiosHasField(Record, Offset, sizeof(T))) return FALSE;
  *Value = (T)SmbiosReadLe(Record, Offset, sizeof(T));
  return TRUE;
}

// The string set, right after the formatted area.
inline const CHAR8 *SmbiosStrings(const EFI_SMBIOS_TABLE_HEADER *Record) {
  return reinterpret_cast<const CHAR8 *>(Record) + Record->Length;
}

}  // namespace setup
