#include "setup/questions/password_flows.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/core/popup.h"
#include "setup/core/setup_state.h"
#include "setup/core/smm_channel.h"
#include "setup/hii/browser_data.h"
#include "setup/hii/message_strings.h"
#include "setup/questions/security_change.h"
#include "uefi/platform/local_user_authentication.h"
#include "uefi/platform/password_change_notify.h"
#include "uefi/platform/password_service.h"

namespace setup {

namespace {

constexpr EFI_STRING_ID kStrOk = 833;
constexpr EFI_STRING_ID kStrAdminPassword = 1037, kStrPowerOnPassword = 1038;
constexpr EFI_STRING_ID kStrChangeAdmin = 1040, kStrChangePowerOn = 1042;
constexpr EFI_STRING_ID kStrEnterAdmin = 1043, kStrEnterPowerOn = 1044;
constexpr EFI_STRING_ID kStrReenter = 1045, kStrNotSame = 1046, kStrMustContain = 1047;
constexpr EFI_STRING_ID kStrTypeOld = 1048, kStrTypeNew = 1049, kStrInvalidPassword = 1050;
constexpr EFI_STRING_ID kStrJumperRemoved = 1210, kStrJumperReplace = 1211, kStrJumperBlank = 1212;
constexpr EFI_STRING_ID kStrJumperTitle = 1213, kStrConfirm = 1214;
constexpr EFI_STRING_ID kStrOperationFailed = 683;  // "The operation failed."

constexpr UINTN kSecurityOptionsSize = 16;
// An index into the options block, so it must stay below kSecurityOptionsSize.
constexpr UINTN kJumperHonouredByte = 11;

// The loop stops at the first difference, so a shorter name ends at its own terminator and is not
// read past it. The last test rejects longer names such as "AdminPW2". The flows treat any name
// that is not an exact match as the power-on password.
BOOLEAN IsAdmin(const CHAR16 *Name) {
  const CHAR16 *admin = u"AdminPW";
  UINTN i = 0;
  for (; admin[i] != 0; ++i)
    if (Name[i] != admin[i]) return FALSE;
  return Name[i] == 0;
}

// Neither pointer may be null; the flows test for that first. The bound is inclusive to cover the
// terminator after a full-length entry. "abc" and "abcd" differ at index 3, where 0 meets 'd'.
BOOLEAN SameEntry(const CHAR16 *A, const CHAR16 *B) {
  for (UINTN i = 0; i <= kPasswordDialogMaxCharacters; ++i) {
    if (A[i] != B[i]) return FALSE;
    if (A[i] == 0) return TRUE;
  }
  return TRUE;  // both fill the whole buffer alike
}

// The services one flow needs, looked up at its start.
struct FlowServices {
  PasswordServiceProtocol *Service;
  PASSWORD_DIALOG_PROTOCOL *Dialog;
};

// On EFI_SUCCESS both pointers are usable without further tests, because a lookup that succeeds
// with a null interface is turned into EFI_NOT_FOUND.
EFI_STATUS LocateFlowServices(FlowServices *S) {
  *S = FlowServices{};
  EFI_STATUS status = gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, reinterpret_cast<VOID **>(&S->Service));
  if (status != EFI_SUCCESS) return status;
  if (S->Service == nullptr) return EFI_NOT_FOUND;
  status = gBS->LocateProtocol(&PasswordDialogProtocolGuid, nullptr, reinterpret_cast<VOID **>(&S->Dialog));
  if (status != EFI_SUCCESS) return status;
  if (S->Dialog == nullptr) return EFI_NOT_FOUND;
  // The lock is asked for here, before any prompt, so nobody types a password that cannot be
  // stored. EFI_ALREADY_STARTED counts as permission too; other answers become
  // EFI_WRITE_PROTECTED.
  EFI_STATUS edit = S->Service->CheckPasswordEdit();
  return edit == EFI_SUCCESS || edit == EFI_ALREADY_STARTED ? EFI_SUCCESS : EFI_WRITE_PROTECTED;
}

// *Length: the entry's length in characters as the dialog handed it back.
EFI_STATUS Prompt(PASSWORD_DIALOG_PROTOCOL *Dialog, const CHAR16 *Title, EFI_STRING_ID PromptId, CHAR16 **Entry,
                  UINT16 *Length) {
  CHAR16 *text = GetStringWithFallback(gSetup.MessageStrings, PromptId);
  const CHAR16 *prompt = text != nullptr ? text : u"";
  *Length = 0;
  *Entry = nullptr;
  EFI_STATUS status = Dialog->PromptPassword(Title, 1, &prompt, 1, kPasswordDialogMaxCharacters, Length, Entry);
  PoolFree(text);
  return status;
}

// The service's answer for the credential; *Set: EFI_SUCCESS with State 1, *Absent:
// EFI_NOT_FOUND with State 0 (the two answers the flows rely on).
EFI_STATUS CredentialOf(PasswordServiceProtocol *Service, const CHAR16 *Name, UINT64 *Id, BOOLEAN *Set,
                        BOOLEAN *Absent = nullptr) {
  // Zeroed so that *Id is 0 when the service fills nothing in. The state starts as absent, so
  // EFI_NOT_FOUND without a written state still counts as absent. Another error makes neither *Set
  // nor *Absent true.
  PASSWORD_CREDENTIAL_INFO info = {};
  UINTN size = sizeof(info);
  UINT64 state = kCredentialStateAbsent;
  EFI_STATUS status = Service->GetCredentialInfo(Name, u"", &size, &info, &state);
  *Set = status == EFI_SUCCESS && state == kCredentialStateSet;
  if (Absent != nullptr) *Absent = status == EFI_NOT_FOUND && state == kCredentialStateAbsent;
  *Id = info.CredentialId;
  return status;
}

// The notification is optional: the password has already been stored or cleared by now, so a
// platform without the protocol is passed over silently.
VOID NotifyChange(const CHAR16 *Name, UINT8 SetOrCleared) {
  PASSWORD_CHANGE_NOTIFY_PROTOCOL *notify = nullptr;
  if (gBS->LocateProtocol(&PasswordChangeNotifyProtocolGuid, nullptr, reinterpret_cast<VOID **>(&notify)) ==
          EFI_SUCCESS &&
      notify != nullptr && notify->NotifyPasswordChange != nullptr)
    notify->NotifyPasswordChange(Name, SetOrCleared);
}

VOID Message(EFI_STRING_ID Title, EFI_STRING_ID Line) { ShowMessage(Title, kStrOk, 1, (UINTN)Line); }

}  // namespace

VOID WipePasswordEntry(CHAR16 **Entry, UINT16 Length) {
  if (*Entry == nullptr) return;
  UINTN characters = Length < kPasswordDialogMaxCharacters ? Length : kPasswordDialogMaxCharacters;
  volatile UINT8 *p = reinterpret_cast<volatile UINT8 *>(*Entry);
  for (UINTN i = 0; i < (characters + 1) * sizeof(CHAR16); ++i) p[i] = 0;
  PoolFree(*Entry);
  *Entry = nullptr;
}

EFI_STATUS CheckClearPasswordJumper() {
  UINT8 options[kSecurityOptionsSize] = {};
  BOOLEAN read = GetBrowserBlock(&SetupVariableGuid, u"ZV_SecurityOptions", sizeof(options), options);
  // The second byte is read back as the answer. It starts at 0, so a message that nobody answers
  // counts as a jumper still in place.
  UINT8 message[2] = {kPlatformStateClearPwJumper, 0};
  SendPlatformStateMessage(message);
  // A removed jumper stops the flow only when the option byte is 1. If the options could not be
  // read there is no pop-up, and the last return reports the error.
  if (message[1] != 0 && read && options[kJumperHonouredByte] == 1) {
    ShowMessage(kStrJumperTitle, kStrConfirm, 3, (UINTN)kStrJumperRemoved, (UINTN)kStrJumperReplace,
                (UINTN)kStrJumperBlank);
    return EFI_INVALID_PARAMETER;
  }
  return read ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CreatePassword(const CHAR16 *Name) {
  FlowServices s;
  EFI_STATUS status = LocateFlowServices(&s);
  if (status != EFI_SUCCESS) return status;
  BOOLEAN admin = IsAdmin(Name);
  EFI_STRING_ID titleId = admin ? kStrAdminPassword : kStrPowerOnPassword;
  UINT64 id = 0;
  BOOLEAN set = FALSE, absent = FALSE;
  // Creation is only for a password that does not exist yet.
  CredentialOf(s.Service, Name, &id, &set, &absent);
  if (!absent) return EFI_ALREADY_STARTED;
  if (IsLocalUserEnrolled()) {
    LOCAL_USER_AUTHENTICATION_PROTOCOL *local = nullptr;
    status = gBS->LocateProtocol(&LocalUserAuthenticationProtocolGuid, nullptr, reinterpret_cast<VOID **>(&local));
    if (status == EFI_SUCCESS && local == nullptr) status = EFI_NOT_FOUND;
    if (status != EFI_SUCCESS) return status;
    status = local->AuthenticateLocalUser(1);
    if (status != EFI_SUCCESS) return status;
  }

  CHAR16 *title = GetStringWithFallback(gSetup.MessageStrings, titleId);
  CHAR16 *entry = nullptr, *confirmation = nullptr;
  UINT16 entryLength = 0, confirmationLength = 0;
  status = Prompt(s.Dialog, title, admin ? kStrEnterAdmin : kStrEnterPowerOn, &entry, &entryLength);
  if (status == EFI_SUCCESS) status = Prompt(s.Dialog, title, kStrReenter, &confirmation, &confirmationLength);
  if (status == EFI_SUCCESS) {
    if (entry == nullptr || confirmation == nullptr) {
      Message(titleId, kStrMustContain);
    } else if (!SameEntry(entry, confirmation)) {
      Message(titleId, kStrNotSame);
    } else {
      UINT64 newId = kPasswordNewCredential;
      status = s.Service->SetPassword(Name, entry, &newId);
      if (status == EFI_SECURITY_VIOLATION) {
        ShowPasswordPolicy(s.Dialog);
      } else if (status == EFI_SUCCESS) {
        gPendingSecurityNotice = 1;
        NotifyChange(Name, kPasswordNotifySet);
      }
    }
  }
  WipePasswordEntry(&entry, entryLength);
  WipePasswordEntry(&confirmation, confirmationLength);
  PoolFree(title);
  return status;
}

EFI_STATUS ChangePasswordFlow(const CHAR16 *Name) {
  FlowServices s;
  EFI_STATUS status = LocateFlowServices(&s);
  if (status != EFI_SUCCESS) return status;
  BOOLEAN admin = IsAdmin(Name);
  EFI_STRING_ID titleId = admin ? kStrChangeAdmin : kStrChangePowerOn;
  CHAR16 *title = GetStringWithFallback(gSetup.MessageStrings, titleId);
  CHAR16 *old = nullptr, *entry = nullptr, *confirmation = nullptr;
  UINT16 oldLength = 0, entryLength = 0, confirmationLength = 0;
  UINT64 id = 0;
  BOOLEAN set = FALSE;
  BOOLEAN authenticated = FALSE, locally = FALSE;

  if (IsLocalUserEnrolled() && admin) {
    LOCAL_USER_AUTHENTICATION_PROTOCOL *local = nullptr;
    status = gBS->LocateProtocol(&LocalUserAuthenticationProtocolGuid, nullptr, reinterpret_cast<VOID **>(&local));
    if (status == EFI_SUCCESS && local == nullptr) status = EFI_NOT_FOUND;
    if (status == EFI_SUCCESS) status = CredentialOf(s.Service, Name, &id, &set);
    if (status == EFI_SUCCESS && !set) Message(titleId, kStrInvalidPassword);
    if (status == EFI_SUCCESS && set) {
      status = local->AuthenticateLocalUser(1);
      authenticated = locally = status == EFI_SUCCESS;
    }
  } else {
    status = Prompt(s.Dialog, title, kStrTypeOld, &old, &oldLength);
    if (status == EFI_SUCCESS) status = CredentialOf(s.Service, Name, &id, &set);
    if (status == EFI_SUCCESS && !set) Message(titleId, kStrInvalidPassword);
    if (status == EFI_SUCCESS && set) {
      UINTN chars = StrLenBounded(old, kPasswordDialogMaxCharacters);
      authenticated = s.Service->VerifyPassword(id, kPasswordKindText, nullptr, old, chars * sizeof(CHAR16));
      if (!authenticated) Message(titleId, kStrInvalidPassword);
    }
  }

  if (authenticated) {
    status = Prompt(s.Dialog, title, kStrTypeNew, &entry, &entryLength);
    if (status == EFI_SUCCESS) status = Prompt(s.Dialog, title, kStrReenter, &confirmation, &confirmationLength);
  }
  if (authenticated && status == EFI_SUCCESS) {
    if (entry == nullptr) {
      if (confirmation != nullptr) {
        Message(titleId, kStrNotSame);
      } else if (s.Service->ClearPassword(id)) {
        gPendingSecurityNotice = 1;
        NotifyChange(Name, kPasswordNotifyCleared);
      } else {
        Message(titleId, kStrOperationFailed);  // the password is still set: say so
      }
    } else if (confirmation == nullptr || !SameEntry(entry, confirmation)) {
      Message(titleId, kStrNotSame);
    } else {
      // Locally authenticated, there is no old password: the new entry goes in its place.
      status = s.Service->ChangePassword(id, kPasswordKindText, locally ? entry : old, entry);
      if (status == EFI_SECURITY_VIOLATION) {
        ShowPasswordPolicy(s.Dialog);
      } else if (status == EFI_ACCESS_DENIED) {
        Message(titleId, kStrInvalidPassword);
      } else if (status == EFI_SUCCESS) {
        gPendingSecurityNotice = 1;
        NotifyChange(Name, kPasswordNotifySet);
      } else {
        // A change that did not happen: no notice, no notification, the status returned.
        Message(titleId, kStrOperationFailed);
      }
    }
  }
  WipePasswordEntry(&confirmation, confirmationLength);
  WipePasswordEntry(&entry, entryLength);
  WipePasswordEntry(&old, oldLength);
  PoolFree(title);
  return status;
}

}  // namespace setup
