// ZvSetup entry point: bind the services, publish the form sets, the message strings and
// the two lookup services, write the flag variables, and wait for the system-information
// data and the end of DXE.
#include "common/globals.h"
#include "setup/core/bindings.h"
#include "setup/core/flag_variables.h"
#include "setup/core/locators.h"
#include "setup/core/registration.h"
#include "setup/core/setup_state.h"
#include "setup/sysinfo/system_information.h"
#include "uefi/platform/system_info_ready.h"

namespace setup {

static EFI_STATUS InitializeDriver() {
  EFI_STATUS published = PublishFormSets();
  // Whatever became of the form sets, the strings, services and variables follow.
  PublishMessageStrings();
  InstallSetupLocators();
  WritePlatformSupport();
  WriteFlagVariables();
  if (EFI_ERROR(published)) return published;

  RegisterSetupNotification(&SystemInfoReadyProtocolGuid, FillSystemInformation, gSetup.FormSets, nullptr);
  EFI_EVENT endOfDxe = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshPlatformSupport, nullptr,
                            &EfiEndOfDxeEventGroupGuid, &endOfDxe);
}

}  // namespace setup

extern "C" EFI_STATUS EFIAPI ZvSetupEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  setup::BindSetupServices(ImageHandle, SystemTable);
  return setup::InitializeDriver();
}
