#include "setup/core/registration.h"

#include "common/globals.h"
#include "common/hii_packages.h"
#include "common/pool.h"
#include "common/strings.h"
#include "setup/core/form_sets.h"
#include "setup/core/forms/packages.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/questions/config_access.h"
#include "uefi/format/device_path_nodes.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {
namespace {

SetupFormSetDevicePath *NewDevicePath(const EFI_GUID &Guid) {
  SetupFormSetDevicePath *path = (SetupFormSetDevicePath *)PoolAlloc(sizeof(SetupFormSetDevicePath));
  if (path == nullptr) return nullptr;
  path->Type = HARDWARE_DEVICE_PATH;
  path->SubType = HW_VENDOR_DP;
  // Node length, low byte first: 4 header bytes plus the 16-byte GUID make 20; the end node is
  // just its 4-byte header.
  path->Length[0] = 20;
  path->Length[1] = 0;
  path->Guid = Guid;
  path->EndType = END_DEVICE_PATH_TYPE;
  path->EndSubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path->EndLength[0] = 4;
  path->EndLength[1] = 0;
  return path;
}

// The five package lists all begin with the same megabyte of strings. The build leaves
// writable room around the string block (setup/core/forms/packages.h), so each list is put
// together in place: its header over the 16 bytes before the block and the block's length
// prefix, its form package and the END package behind the block. Those are the very bytes
// the list has when built on its own (the database keeps its own copy of what it is
// given); the block's prefix is put back after each list. A form package that does not
// fit the room is published the usual way, in a buffer of its own.
constexpr UINT32 kArrayPrefix = sizeof(UINT32);

// The package bytes of a length-prefixed array (0 for one that holds none).
UINT32 PackageBytes(const UINT8 *Array) {
  if (Array == nullptr) return 0;
  UINT32 length;
  MemCopy(&length, Array, sizeof(length));  // arrays need not be aligned
  return length > kArrayPrefix ? length - kArrayPrefix : 0;
}

// The list of the shared strings and FormPackage (NULL: none) under Guid.
EFI_HII_HANDLE AddSetupPackageList(const EFI_GUID *Guid, EFI_HANDLE DeviceHandle, const UINT8 *FormPackage) {
  static_assert(SetupStringPackagesRoomBefore + kArrayPrefix == sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  const UINT64 strings = PackageBytes(SetupStringPackages), form = PackageBytes(FormPackage);
  const UINT64 formAt = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + strings;
  const UINT64 total = formAt + form + sizeof(EFI_HII_PACKAGE_HEADER);
  if (strings == 0 || SetupStringPackages != SetupStringPackagesRoom + SetupStringPackagesRoomBefore ||
      total > SetupStringPackagesRoomSize)
    return AddStringPackages(gSetup.HiiDatabase, Guid, DeviceHandle, SetupStringPackages, FormPackage, nullptr);
  if (gSetup.HiiDatabase == nullptr) return nullptr;

  UINT8 *list = SetupStringPackagesRoom;
  UINT8 before[sizeof(EFI_HII_PACKAGE_LIST_HEADER)];
  MemCopy(before, list, sizeof(before));
  EFI_HII_PACKAGE_LIST_HEADER header;
  header.PackageListGuid = *Guid;
  header.PackageLength = (UINT32)total;
  MemCopy(list, &header, sizeof(header));
  if (form != 0) MemCopy(list + formAt, FormPackage + kArrayPrefix, (UINTN)form);
  EFI_HII_PACKAGE_HEADER end;
  end.Length = sizeof(EFI_HII_PACKAGE_HEADER);
  end.Type = EFI_HII_PACKAGE_END;
  MemCopy(list + formAt + form, &end, sizeof(end));
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status = gSetup.HiiDatabase->NewPackageList(
      gSetup.HiiDatabase, (const EFI_HII_PACKAGE_LIST_HEADER *)list, DeviceHandle, &handle);
  MemCopy(list, before, sizeof(before));
  return EFI_ERROR(status) ? nullptr : handle;
}

EFI_STATUS PublishFormSet(SetupFormSetInstance &Instance, const SetupFormSetEntry &Entry) {
  SetupFormSetDevicePath *path = NewDevicePath(*Entry.Guid);
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  Instance.Signature = kSetupFormSetSignature;
  Instance.ConfigAccess.ExtractConfig = ExtractConfig;
  Instance.ConfigAccess.RouteConfig = RouteConfig;
  Instance.ConfigAccess.Callback = Callback;
  Instance.FormSetGuid = *Entry.Guid;
  EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&Instance.DriverHandle, &EfiDevicePathProtocolGuid, path,
                                                             &EfiHiiConfigAccessProtocolGuid, &Instance.ConfigAccess,
                                                             nullptr);
  if (EFI_ERROR(status)) {
    PoolFree(path);  // not installed, so nobody holds it
    return status;
  }
  Instance.HiiHandle = AddSetupPackageList(Entry.Guid, Instance.DriverHandle, Entry.FormPackage);
  return Instance.HiiHandle != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS PublishFormSets() {
  gSetup.FormSets = (SetupFormSetInstance *)PoolAllocZero(kSetupFormSetCount * sizeof(SetupFormSetInstance));
  if (gSetup.FormSets == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < kSetupFormSetCount; ++i) {
    EFI_STATUS status = PublishFormSet(gSetup.FormSets[i], kSetupFormSets[i]);
    // Form sets published earlier stay in place, and the table stays in gSetup with its remaining
    // records zeroed.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

VOID PublishMessageStrings() {
  gSetup.MessageStrings = AddSetupPackageList(&MessageStringListGuid, nullptr, nullptr);
}

}  // namespace setup
