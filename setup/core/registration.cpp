/*
 * Publishes each form set in two steps: first a driver handle with a device path and configuration
 * access, then a package list tied to that handle. The results go into the instance table in
 * gSetup, where the form-set lookup later reads them. The message strings go into a separate list
 * without a driver handle or forms.
 */
#include "setup/core/registration.h"

#include "common/globals.h"
#include "common/hii_packages.h"
#include "common/pool.h"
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

EFI_STATUS PublishFormSet(SetupFormSetInstance &Instance, const SetupFormSetEntry &Entry) {
  SetupFormSetDevicePath *path = NewDevicePath(*Entry.Guid);
  if (path == nullptr) return EFI_OUT_OF_RESOURCES;
  Instance.Signature = kSetupFormSetSignature;
  Instance.ConfigAccess.ExtractConfig = ExtractConfig;
  Instance.ConfigAccess.RouteConfig = RouteConfig;
  Instance.ConfigAccess.Callback = Callback;
  Instance.FormSetGuid = *Entry.Guid;
  // DriverHandle is still null from the zeroed table, so a new handle is created. The instance is
  // filled in beforehand because its ConfigAccess becomes reachable by others as soon as this
  // succeeds.
  EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&Instance.DriverHandle, &EfiDevicePathProtocolGuid, path,
                                                             &EfiHiiConfigAccessProtocolGuid, &Instance.ConfigAccess,
                                                             nullptr);
  if (EFI_ERROR(status)) {
    PoolFree(path);  // not installed, so nobody holds it
    return status;
  }
  // Comes after the installation because the list needs the new DriverHandle. From here on the
  // path belongs to that handle and is not freed, even when this step fails.
  Instance.HiiHandle = AddStringPackages(gSetup.HiiDatabase, Entry.Guid, Instance.DriverHandle, SetupStringPackages,
                                         Entry.FormPackage, nullptr);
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
  gSetup.MessageStrings =
      AddStringPackages(gSetup.HiiDatabase, &MessageStringListGuid, nullptr, SetupStringPackages, nullptr);
}

}  // namespace setup
