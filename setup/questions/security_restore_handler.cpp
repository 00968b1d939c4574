// "Restore Security Settings to Factory Defaults" (0x201C) and its "Yes" (0x201D).
#include "common/globals.h"
#include "setup/core/popup.h"
#include "setup/questions/defaults_request.h"
#include "setup/questions/handlers.h"
#include "setup/questions/password_flows.h"
#include "setup/questions/security_change.h"

namespace setup {

namespace {

constexpr EFI_QUESTION_ID kRestoreSecurity = 0x201C, kRestoreSecurityYes = 0x201D;
constexpr EFI_STRING_ID kStrOk = 833, kStrNotRestored = 642, kStrRestoreTitle = 1089;

}  // namespace

EFI_STATUS EFIAPI RestoreSecurityDefaultsHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || (Record->QuestionId != kRestoreSecurity && Record->QuestionId != kRestoreSecurityYes))
    return EFI_INVALID_PARAMETER;
  CHAR16 *password = nullptr;
  UINT16 size = 0;
  if (!AuthenticateAdministrator(&password, &size)) return EFI_SUCCESS;
  ApplySecuritySettingChange(0);
  EFI_STATUS status = RequestDefaults(DefaultsAction::Security, password);
  WipePasswordEntry(&password, size / sizeof(CHAR16));
  if (status == EFI_SUCCESS) gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  // A restore that did not happen is said so, rather than leaving the user to guess.
  ShowMessage(kStrRestoreTitle, kStrOk, 1, (UINTN)kStrNotRestored);
  return EFI_SUCCESS;
}

}  // namespace setup
