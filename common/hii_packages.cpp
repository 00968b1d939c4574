/*
 * Joins length-prefixed package arrays into one HII package list and registers it with the
 * caller's database. The arguments are walked twice, first to size the buffer and then to fill it,
 * so both passes must skip the same arrays or the copy would not match the allocation. The buffer
 * lives only for the call and is freed whether or not the database accepts it.
 */
#include "common/hii_packages.h"

#include "common/pool.h"
#include "common/strings.h"

namespace {

UINT32 ArrayLength(const UINT8 *array) {
  UINT32 length;
  MemCopy(&length, array, sizeof(length));  // arrays need not be aligned
  return length;
}

}  // namespace

EFI_HII_HANDLE EFIAPI AddStringPackages(const EFI_HII_DATABASE_PROTOCOL *Database, const EFI_GUID *PackageListGuid,
                                        EFI_HANDLE DeviceHandle, ...) {
  const UINT32 prefix = sizeof(UINT32);
  // The list header takes 20 bytes and the closing END package 4, so 24 bytes come on top of the
  // packages.
  const UINT32 overhead = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);

  // First pass: the packages' total size. An array shorter than its own length field
  // holds nothing; a list whose length would not fit its 32-bit field is refused.
  UINT64 sum = 0;
  EFI_VA_LIST args;
  EFI_VA_START(args, DeviceHandle);
  for (const UINT8 *array; (array = (const UINT8 *)EFI_VA_ARG(args, UINT8 *)) != nullptr;) {
    UINT32 length = ArrayLength(array);
    if (length > prefix) sum += length - prefix;
    // The 64-bit sum cannot wrap here, since the loop stops at the first length that passes the
    // limit; the same test after the loop turns that into a refusal.
    if (sum > 0xFFFFFFFFull - overhead) break;
  }
  EFI_VA_END(args);
  if (sum == 0 || sum > 0xFFFFFFFFull - overhead) return nullptr;
  if (Database == nullptr) return nullptr;

  const UINT32 total = overhead + (UINT32)sum;
  UINT8 *list = (UINT8 *)PoolAlloc(total);
  if (list == nullptr) return nullptr;

  EFI_HII_PACKAGE_LIST_HEADER header;
  header.PackageListGuid = *PackageListGuid;
  header.PackageLength = total;
  MemCopy(list, &header, sizeof(header));
  UINT8 *at = list + sizeof(header);

  EFI_VA_START(args, DeviceHandle);
  for (const UINT8 *array; (array = (const UINT8 *)EFI_VA_ARG(args, UINT8 *)) != nullptr;) {
    UINT32 length = ArrayLength(array);
    if (length <= prefix) continue;
    // An array of length 12 contributes the 8 bytes from offset 4 onwards.
    MemCopy(at, array + prefix, length - prefix);
    at += length - prefix;
  }
  EFI_VA_END(args);

  EFI_HII_PACKAGE_HEADER end;
  end.Length = sizeof(EFI_HII_PACKAGE_HEADER);
  end.Type = EFI_HII_PACKAGE_END;
  MemCopy(at, &end, sizeof(end));

  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status = Database->NewPackageList(Database, (const EFI_HII_PACKAGE_LIST_HEADER *)list, DeviceHandle,
                                               &handle);
  PoolFree(list);
  return EFI_ERROR(status) ? nullptr : handle;
}
