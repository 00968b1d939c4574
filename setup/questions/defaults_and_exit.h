// The defaults and exit actions of "Main", the diagnostics launch and the local-media
// update.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"

namespace setup {

// Attributes of the custom-defaults copies ("<store>_CUSTOM_BS"): boot-services access
// only; keeping them across a restart is the defaults service's part (its save member,
// called right after the copies are written).
inline constexpr UINT32 kCustomDefaultsAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;

// "Save Changes and Exit" asks the browser to submit and leave; the exit policy's reset
// follows the save: at the SUBMITTED the browser sends when it saved a store, or at the
// FORM_CLOSE of its leaving when there was nothing to save (a browser sends no SUBMITTED
// then). A CHANGING or CHANGED first means the browser stayed (the save failed) and the
// user goes on: the reset is dropped. The configuration-access Callback hands every
// action here before its handlers run.
VOID FollowSaveAndExit(EFI_BROWSER_ACTION Action);

// Forgets a pending reset, as at load.
VOID ResetExitActions();

}  // namespace setup
