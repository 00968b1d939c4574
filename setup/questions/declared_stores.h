// The buffer variable stores that the driver's compiled form sets declare, and their
// default contents: what the configuration access serves and checks. The driver creates
// no store; the platform's variable defaults do (platform/store_defaults).
#pragma once

#include "uefi/uefi.h"

namespace setup {

struct DeclaredStore {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  const UINT8 *Name;  // ASCII, NUL-terminated inside the form package
};

// The Index-th store that the form package (32-bit total length, then the package)
// declares; FALSE past the last one or at a malformed op-code.
BOOLEAN DeclaredStoreAt(const UINT8 *FormPackage, UINTN Index, DeclaredStore *Store);

// The form package's store of that GUID and name; FALSE when it declares none.
BOOLEAN FindDeclaredStore(const UINT8 *FormPackage, const EFI_GUID *Guid, const CHAR16 *Name, DeclaredStore *Store);

// Checks a route's change of the store of that GUID and name (Size bytes, Before and
// After) against the checkbox, one-of and numeric questions of all four compiled form
// sets that store into it: *Refused is the first changed byte that such a question covers
// and none of the questions covering it accepts (a checkbox 0 or 1, a one-of one of its
// options, a numeric within its minimum and maximum; the value read over the question's
// width), or Size when there is none. Bytes no such question covers are not judged.
// EFI_OUT_OF_RESOURCES when the check cannot be made.
EFI_STATUS FirstRefusedChange(const EFI_GUID *Guid, const CHAR16 *Name, const UINT8 *Before, const UINT8 *After,
                              UINTN Size, UINTN *Refused);

// Fills Buffer (Size bytes, zeroed first) with the standard defaults that the questions
// of all four compiled form sets give the store of that GUID and name.
VOID FillStoreDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINT8 *Buffer, UINTN Size);

}  // namespace setup
