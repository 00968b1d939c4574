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
  path->Length[0] = 20;
  path->Length[1] = 0;
  path->Guid = Guid;
  path->EndType = END_DEVICE_PATH_TYPE;
  path->EndSubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path->EndLength[0] = 4;
  path->EndLength[1] = 0;
  return path;
}

// The five package lists all begin with the same megabyte of strings. One buffer serves
// them all: the string block is copied into it once, and each list then writes only its
// header, its form package and the END package behind the strings, the very bytes the
// list would have on its own (the database keeps its own copy of what it is given).
// Without the buffer each list is built on its own, as AddStringPackages does.
struct SharedListBuffer {
  UINT8 *Data;
  UINT32 StringsEnd;  // offset just past the string packages
  UINT32 Capacity;
};
SharedListBuffer gShared;

constexpr UINT32 kArrayPrefix = sizeof(UINT32);

// The package bytes of a length-prefixed array (0 for one that holds none).
UINT32 PackageBytes(const UINT8 *Array) {
  if (Array == nullptr) return 0;
  UINT32 length;
  MemCopy(&length, Array, sizeof(length));  // arrays need not be aligned
  return length > kArrayPrefix ? length - kArrayPrefix : 0;
}

VOID PrepareSharedBuffer() {
  UINT64 largestForm = 0;
  for (UINTN i = 0; i < kSetupFormSetCount; ++i)
    if (PackageBytes(kSetupFormSets[i].FormPackage) > largestForm) largestForm = PackageBytes(kSetupFormSets[i].FormPackage);
  UINT64 strings = PackageBytes(SetupStringPackages);
  UINT64 capacity = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + strings + largestForm + sizeof(EFI_HII_PACKAGE_HEADER);
  if (strings == 0 || capacity > 0xFFFFFFFFull) return;
  gShared.Data = (UINT8 *)PoolAlloc((UINTN)capacity);
  if (gShared.Data == nullptr) return;
  gShared.Capacity = (UINT32)capacity;
  gShared.StringsEnd = (UINT32)(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + strings);
  MemCopy(gShared.Data + sizeof(EFI_HII_PACKAGE_LIST_HEADER), SetupStringPackages + kArrayPrefix, (UINTN)strings);
}

VOID ReleaseSharedBuffer() {
  if (gShared.Data != nullptr) PoolFree(gShared.Data);
  gShared = SharedListBuffer{};
}

// The list of the shared strings and FormPackage (NULL: none) under Guid.
EFI_HII_HANDLE AddSetupPackageList(const EFI_GUID *Guid, EFI_HANDLE DeviceHandle, const UINT8 *FormPackage) {
  UINT32 form = PackageBytes(FormPackage);
  if (gShared.Data == nullptr || gShared.StringsEnd + (UINT64)form + sizeof(EFI_HII_PACKAGE_HEADER) > gShared.Capacity)
    return AddStringPackages(gSetup.HiiDatabase, Guid, DeviceHandle, SetupStringPackages, FormPackage, nullptr);
  if (gSetup.HiiDatabase == nullptr) return nullptr;
  EFI_HII_PACKAGE_LIST_HEADER header;
  header.PackageListGuid = *Guid;
  header.PackageLength = gShared.StringsEnd + form + (UINT32)sizeof(EFI_HII_PACKAGE_HEADER);
  MemCopy(gShared.Data, &header, sizeof(header));
  UINT8 *at = gShared.Data + gShared.StringsEnd;
  if (form != 0) MemCopy(at, FormPackage + kArrayPrefix, form);
  EFI_HII_PACKAGE_HEADER end;
  end.Length = sizeof(EFI_HII_PACKAGE_HEADER);
  end.Type = EFI_HII_PACKAGE_END;
  MemCopy(at + form, &end, sizeof(end));
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status = gSetup.HiiDatabase->NewPackageList(
      gSetup.HiiDatabase, (const EFI_HII_PACKAGE_LIST_HEADER *)gShared.Data, DeviceHandle, &handle);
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
  PrepareSharedBuffer();  // kept until the strings-only list is published
  for (UINTN i = 0; i < kSetupFormSetCount; ++i) {
    EFI_STATUS status = PublishFormSet(gSetup.FormSets[i], kSetupFormSets[i]);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

VOID PublishMessageStrings() {
  gSetup.MessageStrings = AddSetupPackageList(&MessageStringListGuid, nullptr, nullptr);
  ReleaseSharedBuffer();
}

}  // namespace setup
