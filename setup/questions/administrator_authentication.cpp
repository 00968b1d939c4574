#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/core/popup.h"
#include "setup/core/setup_state.h"
#include "setup/hii/languages.h"
#include "setup/questions/password_flows.h"
#include "uefi/platform/audio_alert.h"
#include "uefi/platform/local_user_authentication.h"
#include "uefi/platform/password_service.h"

namespace setup {

namespace {

constexpr EFI_STRING_ID kStrOk = 833, kStrAdminPassword = 1037, kStrEnterAdmin = 1043;
constexpr EFI_STRING_ID kStrCredentialsTitle = 1055, kStrInvalidCredentials = 1056;

PasswordServiceProtocol *gLocalUserService;  // the local-user test's cached lookup
AUDIO_ALERT_PROTOCOL *gAudioAlert;
// Both bytes must be non-zero for a sound to be played.
UINT8 gAudioAlertSetting[2];
// Stays FALSE after a failed read or a wrong size, so the next alert tries again.
BOOLEAN gAudioAlertSettingRead;

VOID InvalidCredentials() { ShowMessage(kStrCredentialsTitle, kStrOk, 1, (UINTN)kStrInvalidCredentials); }

// Plays the success or failure sound if the platform offers one. A missing protocol, setting or
// callback only means silence and does not affect the authentication result.
VOID SoundAlert(BOOLEAN Verified) {
  if (gAudioAlert == nullptr &&
      (gBS->LocateProtocol(&AudioAlertProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gAudioAlert)) != EFI_SUCCESS))
    gAudioAlert = nullptr;
  // Once read, the setting is kept: a later change of the variable is not noticed before
  // ResetPasswordFlows.
  if (!gAudioAlertSettingRead) {
    UINTN size = sizeof(gAudioAlertSetting);
    gAudioAlertSettingRead = gRT->GetVariable(u"ZV_AudioAlert", &SetupVariableGuid, nullptr, &size,
                                              gAudioAlertSetting) == EFI_SUCCESS &&
                             size == sizeof(gAudioAlertSetting);
  }
  if (gAudioAlert == nullptr || !gAudioAlertSettingRead) return;
  if (gAudioAlertSetting[0] == 0 || gAudioAlertSetting[1] == 0) return;
  if (Verified && gAudioAlert->SuccessAlert != nullptr) gAudioAlert->SuccessAlert();
  if (!Verified && gAudioAlert->FailureAlert != nullptr) gAudioAlert->FailureAlert();
}

// "SmcInProgress" lets the administrator through only as the platform itself leaves it:
// a boot-services variable, volatile or not. One that the OS could have written (runtime
// access) does not.
BOOLEAN RemoteManagementInProgress() {
  UINT8 value = 0;
  UINTN size = sizeof(value);
  UINT32 attributes = 0;
  return gRT->GetVariable(u"SmcInProgress", &SetupVariableGuid, &attributes, &size, &value) == EFI_SUCCESS &&
         size == sizeof(value) && value != 0 && (attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0;
}

// Looks up a credential by name. State is preset to absent and info zeroed, so both outputs are
// defined before the service is called; callers still have to check the status before relying on
// them.
EFI_STATUS CredentialState(PasswordServiceProtocol *Service, const CHAR16 *Name, UINT64 *Id, UINT64 *State) {
  PASSWORD_CREDENTIAL_INFO info = {};
  UINTN size = sizeof(info);
  *State = kCredentialStateAbsent;
  EFI_STATUS status = Service->GetCredentialInfo(Name, u"", &size, &info, State);
  *Id = info.CredentialId;
  return status;
}

}  // namespace

// Needs both a successful lookup and the state "set"; without the password service the answer is
// FALSE. A failed search for the service is not remembered and is repeated on the next call.
BOOLEAN IsLocalUserEnrolled() {
  if (gLocalUserService == nullptr &&
      gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(&gLocalUserService)) !=
          EFI_SUCCESS)
    gLocalUserService = nullptr;
  if (gLocalUserService == nullptr) return FALSE;
  UINT64 id = 0, state = 0;
  return CredentialState(gLocalUserService, u"VizuLocalUser1", &id, &state) == EFI_SUCCESS &&
         state == kCredentialStateSet;
}

BOOLEAN AuthenticateAdministrator(CHAR16 **Password, UINT16 *Size) {
  if (Password == nullptr || Size == nullptr) return FALSE;
  *Password = nullptr;
  *Size = 0;
  if (RemoteManagementInProgress()) return TRUE;

  CHAR16 *title = GetStringBestLanguage(gSetup.MessageStrings, kStrAdminPassword, nullptr);
  CHAR16 *prompt = GetStringBestLanguage(gSetup.MessageStrings, kStrEnterAdmin, nullptr);
  BOOLEAN result = FALSE;
  PasswordServiceProtocol *service = nullptr;
  UINT64 id = 0, state = 0;
  if (gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(&service)) != EFI_SUCCESS ||
      service == nullptr) {
    result = TRUE;  // no credential can be set
  } else if (CredentialState(service, u"VizuLocalUser1", &id, &state) == EFI_SUCCESS) {
    LOCAL_USER_AUTHENTICATION_PROTOCOL *local = nullptr;
    EFI_STATUS status =
        gBS->LocateProtocol(&LocalUserAuthenticationProtocolGuid, nullptr, reinterpret_cast<VOID **>(&local));
    // An enrolled local user who cannot be asked is not authenticated.
    if (status == EFI_SUCCESS && (local == nullptr || local->AuthenticateLocalUser == nullptr)) status = EFI_NOT_FOUND;
    if (status == EFI_SUCCESS) status = local->AuthenticateLocalUser(1);
    result = status == EFI_SUCCESS;
    if (!result && status != EFI_ABORTED) InvalidCredentials();
  } else {
    EFI_STATUS status = CredentialState(service, u"AdminPW", &id, &state);
    if (status == EFI_NOT_FOUND || (status == EFI_SUCCESS && state != kCredentialStateSet)) {
      result = TRUE;  // no administrator password is set
    } else if (status == EFI_SUCCESS) {
      PASSWORD_DIALOG_PROTOCOL *dialog = nullptr;
      if (gBS->LocateProtocol(&PasswordDialogProtocolGuid, nullptr, reinterpret_cast<VOID **>(&dialog)) ==
              EFI_SUCCESS &&
          dialog != nullptr) {
        const CHAR16 *lines[1] = {prompt != nullptr ? prompt : u""};
        UINT16 length = 0;
        CHAR16 *entry = nullptr;
        status = dialog->PromptPassword(title, 1, lines, 1, kPasswordDialogMaxCharacters, &length, &entry);
        if (status == EFI_SUCCESS) {
          if (length > kPasswordDialogMaxCharacters) length = kPasswordDialogMaxCharacters;
          UINT16 bytes = (UINT16)(length * sizeof(CHAR16));
          result = entry != nullptr && service->VerifyPassword(id, kPasswordKindText, nullptr, entry, bytes);
          SoundAlert(result);
          if (result) {
            *Password = entry;
            *Size = bytes;
            entry = nullptr;
          } else {
            InvalidCredentials();
          }
        } else if (status != EFI_ABORTED) {
          InvalidCredentials();
        }
        WipePasswordEntry(&entry, length);
      }
    }
  }
  PoolFree(title);
  PoolFree(prompt);
  return result;
}

// Drops the cached protocol pointers and the setting, so the next use looks them up again instead
// of calling into an earlier platform's tables.
VOID ResetPasswordFlows() {
  gLocalUserService = nullptr;
  gAudioAlert = nullptr;
  gAudioAlertSettingRead = FALSE;
  gAudioAlertSetting[0] = gAudioAlertSetting[1] = 0;
}

}  // namespace setup
