#include "platform/local_user/local_user_authentication.h"

#include "common/globals.h"
#include "common/pool.h"
#include "platform/password_service/credential_digest.h"
#include "platform/password_service/password_service.h"
#include "uefi/platform/password_dialog.h"

namespace platform {

static LocalUserAuthentication gLocalUser;

LocalUserAuthentication &LocalUserAuthenticationInstance() { return gLocalUser; }

namespace {

EFI_STATUS Authenticate(UINT8 Interactive) {
  if (Interactive != 1) return EFI_UNSUPPORTED;  // the secret can only be asked for
  if (FindCredential(kLocalUserCredential) == nullptr) return EFI_NOT_FOUND;
  PASSWORD_DIALOG_PROTOCOL *dialog = nullptr;
  if (gBS->LocateProtocol(&PasswordDialogProtocolGuid, nullptr, reinterpret_cast<VOID **>(&dialog)) != EFI_SUCCESS ||
      dialog == nullptr)
    return EFI_NOT_READY;
  const CHAR16 *prompt = u"Enter the local user's secret";
  UINT16 length = 0;
  CHAR16 *entry = nullptr;
  EFI_STATUS status = dialog->PromptPassword(u"Local User Authentication", 1, &prompt, 1,
                                             kPasswordDialogMaxCharacters, &length, &entry);
  if (status == EFI_SUCCESS)
    status = entry != nullptr && CredentialMatches(kLocalUserCredential, entry) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  if (entry != nullptr) {
    WipeBytes(entry, ((length < kPasswordDialogMaxCharacters ? length : kPasswordDialogMaxCharacters) + 1) * sizeof(CHAR16));
    PoolFree(entry);
  }
  return status;
}

EFI_STATUS EFIAPI AuthenticateLocalUser(UINT8 Interactive) {
  // Counted before any check, so refused calls raise Attempts too.
  gLocalUser.Attempts++;
  EFI_STATUS status = Authenticate(Interactive);
  if (status == EFI_SUCCESS) {
    gLocalUser.Successes++;
    PasswordServiceAuthorizeLocalUser();
  }
  gLocalUser.LastStatus = status;
  return status;
}

}  // namespace

VOID ResetLocalUserAuthentication() {
  // Handle becomes null as well, so the next install creates a new handle.
  gLocalUser = LocalUserAuthentication{};
  gLocalUser.Protocol.AuthenticateLocalUser = AuthenticateLocalUser;
}

EFI_STATUS InstallLocalUserAuthentication() {
  ResetLocalUserAuthentication();
  return gBS->InstallProtocolInterface(&gLocalUser.Handle, &LocalUserAuthenticationProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &gLocalUser.Protocol);
}

EFI_STATUS EnrollLocalUser(const CHAR16 *Secret) {
  UINT64 id = kPasswordNewCredential;
  return PasswordServiceInstance().Protocol.SetPassword(kLocalUserCredential, Secret, &id);
}

}  // namespace platform
