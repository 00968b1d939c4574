// The buffer variable stores that the driver's compiled form sets declare, and their
// default contents: what the configuration access serves, and how a store that does not
// exist yet reads and is created.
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

// Fills Buffer (Size bytes, zeroed first) with the standard defaults that the questions
// of all four compiled form sets give the store of that GUID and name.
VOID FillStoreDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINT8 *Buffer, UINTN Size);

}  // namespace setup
