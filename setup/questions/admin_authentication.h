// Administrator authentication for the questions that need the administrator's consent.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// TRUE when the administrator is authenticated or no administrator password can exist or
// is set. When a password was typed, *Password receives the dialog's entry
// (kPasswordDialogEntryBytes bytes) and *Size its text's size in bytes; the caller wipes
// the whole entry and frees it, also when the result is FALSE.
BOOLEAN AuthenticateAdministrator(CHAR16 **Password, UINT16 *Size);

}  // namespace setup
