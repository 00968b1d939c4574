#include "camera/core/bindings.h"

#include "camera/core/state.h"
#include "common/globals.h"
#include "uefi/platform/camera_signals.h"
#include "uefi/protocol/pcd.h"

namespace camera {

EFI_STATUS RegisterProtocolNotification(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Handler) {
  EFI_EVENT event = nullptr;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Handler, nullptr, &event);
  VOID *registration = nullptr;
  return gBS->RegisterProtocolNotify(Protocol, event, &registration);
}

EFI_TPL GetCurrentTpl() {
  // Raising to the highest level is allowed from any level and returns the old one, which is
  // restored at once.
  EFI_TPL current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(current);
  return current;
}

EFI_TPL SetTpl(EFI_TPL NewTpl) {
  EFI_TPL current = GetCurrentTpl();
  // RestoreTPL may only lower the level and RaiseTPL only raise it; an equal level needs neither.
  if (NewTpl < current) {
    gBS->RestoreTPL(NewTpl);
  } else if (NewTpl > current) {
    gBS->RaiseTPL(NewTpl);
  }
  return current;
}

PCD_PROTOCOL *GetPcdProtocol() {
  if (!gCamera.PcdLocated) {
    VOID *pcd = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&PcdProtocolGuid, nullptr, &pcd))) gCamera.Pcd = (PCD_PROTOCOL *)pcd;
    // Set after a failed lookup too, so later calls do not search again.
    gCamera.PcdLocated = TRUE;
  }
  return gCamera.Pcd;
}

VOID SignalUpdateDone() {
  EFI_HANDLE handle = nullptr;
  gBS->InstallProtocolInterface(&handle, &FwUpdateDoneProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
  gBS->UninstallProtocolInterface(handle, &FwUpdateDoneProtocolGuid, nullptr);
}

}  // namespace camera
