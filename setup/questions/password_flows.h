// The password questions of the "Security" form set: the clear-password-jumper check,
// creating and changing "AdminPW" and "PowerOnPW", the password-policy pop-up, and the
// administrator authentication that the security restore uses. The driver stores no
// password: the platform's password service does. Every entry taken from the password
// dialog is wiped over its own size (the characters the dialog reports and the
// terminator) and freed before the flow returns, on every path.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/password_dialog.h"

namespace setup {

inline constexpr EFI_STRING_ID kStrPolicyCharacters = 1230;  // "characters" after the minimum length

// Sub-function 1 of the platform-state message: EFI_INVALID_PARAMETER (after the jumper
// pop-up) when the jumper is removed and honoured, or when the browser copy of
// "ZV_SecurityOptions" cannot be read; else EFI_SUCCESS.
EFI_STATUS CheckClearPasswordJumper();

// Name: u"AdminPW" or u"PowerOnPW".
EFI_STATUS CreatePassword(const CHAR16 *Name);
EFI_STATUS ChangePasswordFlow(const CHAR16 *Name);

// The policy pop-up from the saved "ZV_SecurityOptions"; nothing is shown when the
// message strings, the variable or the line array are missing.
VOID ShowPasswordPolicy(PASSWORD_DIALOG_PROTOCOL *Dialog);

// TRUE when the administrator is authenticated or no administrator password can exist or
// is set. On TRUE after a typed password, *Password is that entry (the dialog's buffer)
// and *Size its length in bytes as the dialog handed it back: the caller wipes and frees
// it (WipePasswordEntry with *Size / 2). On FALSE, or without a typed password, *Password is NULL and
// *Size 0: nothing is left to wipe.
BOOLEAN AuthenticateAdministrator(CHAR16 **Password, UINT16 *Size);

BOOLEAN IsLocalUserEnrolled();

// Wipes a dialog entry over its own size (the Length characters the dialog handed back,
// at most kPasswordDialogMaxCharacters, and the terminator), frees it and clears the
// pointer.
VOID WipePasswordEntry(CHAR16 **Entry, UINT16 Length);

// Forgets the cached services and the "ZV_AudioAlert" copy (a new boot starts here).
VOID ResetPasswordFlows();

}  // namespace setup
