// SMBIOS strings as UCS-2 pool texts.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/smbios.h"

namespace setup {

// A pool UCS-2 copy of string Number of the set starting at Strings (each byte widened).
// Number 0 gives an empty string; a number beyond the set gives NULL (the set's closing
// NUL ends the search, so nothing past it is read).
CHAR16 *SmbiosStringToWide(const CHAR8 *Strings, UINTN Number);

// The string that the 1-byte string field at Offset of Record names; NULL when the field
// is beyond the record's Length or names no string of the set.
CHAR16 *SmbiosFieldString(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset);

}  // namespace setup
