// The database queries behind the form-set walks of form_set_ifr.cpp.
#include "setup/hii/form_set_ifr.h"

#include "common/pool.h"
#include "common/strings.h"
#include "setup/core/setup_state.h"
#include "setup/hii/hii_handles.h"
#include "uefi/protocol/hii_database.h"

namespace setup {

// Exports the package list twice, first without a buffer to learn its size, then into a temporary
// one, and copies the form set out so that the result outlives it. *Size and *Ifr are written only
// on success; the copy belongs to the caller.
EFI_STATUS GetFormSetIfr(EFI_HII_HANDLE Handle, UINTN *Size, UINT8 **Ifr) {
  if (Handle == nullptr || Size == nullptr || Ifr == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HII_DATABASE_PROTOCOL *db = gSetup.HiiDatabase;
  if (db == nullptr) return EFI_NOT_FOUND;
  UINTN size = 0;
  EFI_STATUS s = db->ExportPackageLists(db, Handle, &size, nullptr);
  // Success for a zero-size buffer means there is nothing to export, so it is reported as not
  // found.
  if (s != EFI_BUFFER_TOO_SMALL) return s == EFI_SUCCESS ? EFI_NOT_FOUND : s;
  auto *list = static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(PoolAlloc(size));
  if (list == nullptr) return EFI_BUFFER_TOO_SMALL;
  UINTN exported = size;
  s = db->ExportPackageLists(db, Handle, &exported, list);
  if (s == EFI_SUCCESS) {
    UINTN offset = 0, length = 0;
    // Only the bytes the database wrote are walked.
    s = FindFormSetInPackageList(reinterpret_cast<const UINT8 *>(list), exported < size ? exported : size, &offset,
                                 &length);
    if (s == EFI_SUCCESS) {
      UINT8 *copy = static_cast<UINT8 *>(PoolAllocCopy(length, reinterpret_cast<const UINT8 *>(list) + offset));
      if (copy == nullptr) {
        s = EFI_OUT_OF_RESOURCES;
      } else {
        *Size = length;
        *Ifr = copy;
      }
    }
  }
  PoolFree(list);
  return s;
}

// NULL means only that the head could not be allocated. Without a database or handles the loop
// runs zero times and the list comes back empty.
LIST_ENTRY *CollectFormSetStorages() {
  LIST_ENTRY *head = static_cast<LIST_ENTRY *>(PoolAlloc(sizeof(LIST_ENTRY)));
  if (head == nullptr) return nullptr;
  ListInit(head);
  EFI_HII_HANDLE *handles = GetHiiHandlesByGuid(nullptr);
  for (EFI_HII_HANDLE *h = handles; h != nullptr && *h != nullptr; ++h) {
    // Reset in each round: GetFormSetIfr leaves both untouched when it fails, so a pointer kept
    // from the previous handle would be freed twice.
    UINTN size = 0;
    UINT8 *ifr = nullptr;
    if (GetFormSetIfr(*h, &size, &ifr) != EFI_SUCCESS || size == 0) {
      PoolFree(ifr);
      continue;
    }
    CollectStoragesFromIfr(ifr, size, head);
    PoolFree(ifr);
  }
  PoolFree(handles);
  return head;
}

}  // namespace setup
