// The IFR of a package list's form set, and every buffer variable store that the form
// sets in the HII database declare.
#pragma once

#include "uefi/uefi.h"
#include "common/list.h"

namespace setup {

#define STORAGE_LIST_ENTRY_SIGNATURE 0x47545356ull  // "VSTG"

// Longest store name taken from IFR, in characters with the terminator (an op-code holds
// at most 127 bytes).
inline constexpr UINTN kStorageNameMaxChars = 128;

struct StorageListEntry {
  UINT64 Signature;
  LIST_ENTRY Link;
  EFI_GUID VarStoreGuid;
  CHAR16 *VarStoreName;
  UINT16 VarStoreSize;
};

// A pool copy of the bytes from the first form-set op-code to the end of its forms
// package. Outputs are written only on success.
EFI_STATUS GetFormSetIfr(EFI_HII_HANDLE Handle, UINTN *Size, UINT8 **Ifr);

// Where the form set starts in an exported package list: Offset and Size of the bytes
// from the form-set op-code to the end of its forms package. EFI_NOT_FOUND when no form
// set comes before the list, a package or an op-code ends or breaks off.
EFI_STATUS FindFormSetInPackageList(const UINT8 *List, UINTN ListSize, UINTN *Offset, UINTN *Size);

// The list of distinct stores of every form set in the database, or NULL. The caller
// owns the list (FreeStorageList).
LIST_ENTRY *CollectFormSetStorages();

// Notes the stores of one form set's IFR into List, as CollectFormSetStorages does for
// each form set. FALSE when an allocation failed.
BOOLEAN CollectStoragesFromIfr(const UINT8 *Ifr, UINTN Size, LIST_ENTRY *List);

// Frees every entry, its name and the head; NULL is accepted.
VOID FreeStorageList(LIST_ENTRY *List);

}  // namespace setup
