/*
 * Forwards one defaults action to the platform's defaults service: locates the service, picks its
 * member for the action, fills the shared gDefaultsItem and calls the member with a one-item
 * request.
 */
#include "setup/questions/defaults_request.h"

#include "common/globals.h"

namespace setup {

DEFAULTS_ITEM gDefaultsItem;

EFI_STATUS RequestDefaults(DefaultsAction Action, VOID *Data) {
  DEFAULTS_SERVICE_PROTOCOL *service = nullptr;
  if (gBS->LocateProtocol(&DefaultsServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(&service)) !=
          EFI_SUCCESS ||
      service == nullptr)
    return EFI_NOT_FOUND;
  // Security has no test of its own: it is what remains after the other three.
  DEFAULTS_ACTION member = Action == DefaultsAction::Factory  ? service->ApplyFactoryDefaults
                           : Action == DefaultsAction::Custom ? service->ApplyCustomDefaults
                           : Action == DefaultsAction::Save   ? service->SaveCustomDefaults
                                                              : service->RestoreSecurityDefaults;
  // Returns before the shared item is touched.
  if (member == nullptr) return EFI_UNSUPPORTED;
  gDefaultsItem.Kind = kDefaultsItemKind;
  gDefaultsItem.Reserved = 0;
  gDefaultsItem.Data = Data;
  DEFAULTS_REQUEST request = {};
  request.Count = 1;
  request.Item = &gDefaultsItem;
  EFI_STATUS status = member(&request);
  gDefaultsItem.Data = nullptr;
  return status;
}

}  // namespace setup
