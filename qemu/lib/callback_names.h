// The names of the form browser's callback actions as the recorded sessions write them:
// the firmware's recorder and the simulated browser's must spell them alike, or the
// differential of the two compares spellings. NULL for an action outside the list.
#pragma once

#include "uefi/protocol/hii_config_access.h"

inline const char *CallbackActionName(EFI_BROWSER_ACTION Action) {
  switch (Action) {
    case EFI_BROWSER_ACTION_CHANGING: return "CHANGING";
    case EFI_BROWSER_ACTION_CHANGED: return "CHANGED";
    case EFI_BROWSER_ACTION_RETRIEVE: return "RETRIEVE";
    case EFI_BROWSER_ACTION_FORM_OPEN: return "FORM_OPEN";
    case EFI_BROWSER_ACTION_FORM_CLOSE: return "FORM_CLOSE";
    case EFI_BROWSER_ACTION_SUBMITTED: return "SUBMITTED";
    case EFI_BROWSER_ACTION_DEFAULT_STANDARD: return "DEFAULT_STANDARD";
    case EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING: return "DEFAULT_MANUFACTURING";
    default: return nullptr;
  }
}
