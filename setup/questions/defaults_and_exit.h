// The defaults and exit actions of "Main", the diagnostics launch and the local-media
// update.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Attributes of the custom-defaults copies ("<store>_CUSTOM_BS"): a saved set of
// defaults must outlive the restart that applies it.
inline constexpr UINT32 kCustomDefaultsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// "Save Changes and Exit" asks the browser to submit and leave; the exit policy's reset
// follows once the browser reports the submit done (EFI_BROWSER_ACTION_SUBMITTED), so no
// change is lost to it. The configuration-access Callback hands every SUBMITTED here.
VOID FinishSaveAndExit();

// Forgets a pending reset, as at load.
VOID ResetExitActions();

}  // namespace setup
