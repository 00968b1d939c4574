#include "setup/hii/hii_handles.h"

#include "common/pool.h"
#include "common/strings.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/hii/pool_helpers.h"
#include "uefi/protocol/hii_database.h"

namespace setup {
namespace {

// The GUID this driver published HiiHandle under, when it is one of its own lists.
const EFI_GUID *OwnListGuid(EFI_HII_HANDLE HiiHandle) {
  if (HiiHandle == nullptr) return nullptr;
  if (HiiHandle == gSetup.MessageStrings) return &MessageStringListGuid;
  if (gSetup.FormSets != nullptr)
    for (UINTN i = 0; i < kSetupFormSetCount; ++i)
      if (gSetup.FormSets[i].HiiHandle == HiiHandle) return &gSetup.FormSets[i].FormSetGuid;
  return nullptr;
}

}  // namespace

EFI_HII_HANDLE OwnPackageList(const EFI_GUID &Guid) {
  if (gSetup.FormSets != nullptr)
    for (UINTN i = 0; i < kSetupFormSetCount; ++i)
      if (gSetup.FormSets[i].HiiHandle != nullptr && GuidEquals(gSetup.FormSets[i].FormSetGuid, Guid))
        return gSetup.FormSets[i].HiiHandle;
  if (GuidEquals(Guid, MessageStringListGuid)) return gSetup.MessageStrings;
  return nullptr;
}

EFI_STATUS GetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid) {
  EFI_HII_DATABASE_PROTOCOL *db = gSetup.HiiDatabase;
  if (db == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  // Exporting one of our own lists (a megabyte of strings each) only to read back the
  // GUID we gave it is what made every look-up expensive.
  if (const EFI_GUID *own = OwnListGuid(HiiHandle)) {
    *Guid = *own;
    return EFI_SUCCESS;
  }
  UINTN size = 0;
  EFI_STATUS status = db->ExportPackageLists(db, HiiHandle, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  EFI_HII_PACKAGE_LIST_HEADER *list = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAlloc(size);
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  status = db->ExportPackageLists(db, HiiHandle, &size, list);
  if (!EFI_ERROR(status)) {
    // A database that answers with less than a header gives no GUID.
    if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER))
      MemCopy(Guid, &list->PackageListGuid, sizeof(EFI_GUID));
    else
      status = EFI_NOT_FOUND;
  }
  PoolFree(list);
  return status;
}

EFI_HII_HANDLE *GetHiiHandlesByGuid(const EFI_GUID *Guid) {
  EFI_HII_DATABASE_PROTOCOL *db = gSetup.HiiDatabase;
  if (db == nullptr) return nullptr;
  UINTN size = 0;
  if (db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  // The extra slot stays NULL: the terminator.
  EFI_HII_HANDLE *handles = (EFI_HII_HANDLE *)PoolAllocZero(size + sizeof(EFI_HII_HANDLE));
  if (handles == nullptr) return nullptr;
  if (EFI_ERROR(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles))) {
    PoolFree(handles);
    return nullptr;
  }
  if (Guid == nullptr) return handles;

  UINTN count = size / sizeof(EFI_HII_HANDLE), kept = 0;
  for (UINTN i = 0; i < count; ++i) {
    EFI_GUID listGuid;
    if (EFI_ERROR(GetPackageListGuid(handles[i], &listGuid)) || !GuidEquals(listGuid, *Guid)) continue;
    // kept never passes i, so this overwrites only slots that were already examined.
    handles[kept++] = handles[i];
  }
  // Clears what compaction left behind: with a1, b, a2 and matches a1 and a2, the array reads a1,
  // a2, a2 until slot 2 is cleared.
  for (UINTN i = kept; i < count; ++i) handles[i] = nullptr;
  if (kept == 0) FreeAndClear(&handles);
  return handles;
}

}  // namespace setup
