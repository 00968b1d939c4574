/*
 * Fills gSetup with the image handle, the system tables and the protocol interfaces the driver
 * uses, then deals with a start-up service that may arrive late. If the first lookup finds
 * nothing, a protocol notification is armed, and its callback either stores the interface or
 * closes its event and arms a new one. gSetup.StartupService therefore stays null until a lookup
 * succeeds.
 */
#include "setup/core/bindings.h"

#include "common/globals.h"
#include "setup/core/setup_state.h"
#include "setup/core/smm_channel.h"
#include "setup/questions/config_access.h"
#include "uefi/platform/startup_service.h"
#include "uefi/protocol/hii_config_routing.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/hii_font.h"
#include "uefi/protocol/hii_image.h"
#include "uefi/protocol/hii_string.h"

namespace setup {
namespace {

const CHAR8 kModuleName[] = "ZvSetup";

// Turns any lookup failure into nullptr, so callers test the pointer and not a status.
VOID *Locate(const EFI_GUID &Protocol) {
  VOID *iface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&Protocol, nullptr, &iface))) return nullptr;
  return iface;
}

EFI_STATUS WaitForStartupService() {
  return RegisterSetupNotification(&StartupServiceProtocolGuid, OnStartupService, (VOID *)kModuleName, nullptr);
}

}  // namespace

EFI_STATUS RegisterSetupNotification(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Function, VOID *Context,
                                     EFI_EVENT *Event) {
  EFI_EVENT event = nullptr;
  EFI_STATUS status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, Context, &event);
  if (EFI_ERROR(status)) return status;
  VOID *registration = nullptr;
  status = gBS->RegisterProtocolNotify(Protocol, event, &registration);
  // Handed back even when the registration failed, so the caller can still close the event. If
  // CreateEvent failed, *Event is left untouched.
  if (Event != nullptr) *Event = event;
  return status;
}

VOID BindSetupServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Has to come first: gBS and gRT are copied below, and Locate calls through gBS.
  BindSystemTable(SystemTable);
  ResetSetupDriver();
  ResetSmmChannel();
  ResetConfigurationPath();
  gSetup.ImageHandle = ImageHandle;
  gSetup.SystemTable = SystemTable;
  gSetup.BootServices = gBS;
  gSetup.RuntimeServices = gRT;
  gSetup.HiiString = (EFI_HII_STRING_PROTOCOL *)Locate(EfiHiiStringProtocolGuid);
  gSetup.HiiDatabase = (EFI_HII_DATABASE_PROTOCOL *)Locate(EfiHiiDatabaseProtocolGuid);
  gSetup.HiiConfigRouting = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)Locate(EfiHiiConfigRoutingProtocolGuid);
  gSetup.HiiFont = (EFI_HII_FONT_PROTOCOL *)Locate(EfiHiiFontProtocolGuid);
  gSetup.HiiImage = (EFI_HII_IMAGE_PROTOCOL *)Locate(EfiHiiImageProtocolGuid);
  gSetup.StartupService = Locate(StartupServiceProtocolGuid);
  if (gSetup.StartupService == nullptr) WaitForStartupService();
}

VOID EFIAPI OnStartupService(EFI_EVENT Event, VOID *) {
  // The notification carries no interface pointer, so the protocol is looked up again here.
  VOID *found = Locate(StartupServiceProtocolGuid);
  if (found != nullptr) {
    gSetup.StartupService = found;
    return;
  }
  // Gone again before this ran: wait for the next installation. The event that fired is
  // closed first, or each such round would leave one more armed event behind.
  gBS->CloseEvent(Event);
  WaitForStartupService();
}

}  // namespace setup
