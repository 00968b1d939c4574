// Small bindings every part of the camera driver relies on.
#pragma once

#include "uefi/uefi.h"

struct PCD_PROTOCOL;

namespace camera {

// Runs Handler once, at TPL_CALLBACK, for the first installation of Protocol after this
// call; the handler closes its own event.
EFI_STATUS RegisterProtocolNotification(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Handler);

EFI_TPL GetCurrentTpl();
// Moves to NewTpl and returns the level that was current; pass it back to return there.
EFI_TPL SetTpl(EFI_TPL NewTpl);

PCD_PROTOCOL *GetPcdProtocol();

// Installs and at once uninstalls FwUpdateDoneProtocol: a signal to whoever listens.
VOID SignalUpdateDone();

}  // namespace camera
