/*
 * Holds four independent services, each a static object with its protocol table, counters and
 * scripted answers. The protocol functions record the call in their object and return what its
 * settings say. Each Install function resets its service first, so settings made before installing
 * are lost and have to be chosen afterwards. Installing goes through gBS, which must be set by
 * then.
 */
#include "platform/setup_services/setup_services.h"

#include "common/globals.h"

namespace platform {

static AudioAlerts gAudio;
static PasswordChangeNotify gNotify;
static ExitPolicy gExit;
static LocalMediaUpdate gMedia;

AudioAlerts &AudioAlertsInstance() { return gAudio; }
PasswordChangeNotify &PasswordChangeNotifyInstance() { return gNotify; }
ExitPolicy &ExitPolicyInstance() { return gExit; }
LocalMediaUpdate &LocalMediaUpdateInstance() { return gMedia; }

namespace {

VOID LogAlert(CHAR8 Kind) {
  // The alerts played so far give the next log index, so callers must log before they raise their
  // counter. The log's extra last element is never written and stays zero, which keeps it a
  // terminated string.
  UINTN n = gAudio.Failures + gAudio.Successes;
  if (n < AudioAlerts::kMaxLog) gAudio.Log[n] = Kind;
}

EFI_STATUS EFIAPI FailureAlert() {
  LogAlert('F');
  gAudio.Failures++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SuccessAlert() {
  LogAlert('S');
  gAudio.Successes++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NotifyPasswordChange(const CHAR16 *Name, UINT8 SetOrCleared) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  if (gNotify.Count < PasswordChangeNotify::kMaxRecords) {
    PasswordChangeRecord &r = gNotify.Records[gNotify.Count];
    r = PasswordChangeRecord{};
    // Keeps at most 31 characters; the cleared record supplies the terminator.
    for (UINTN i = 0; i + 1 < 32 && Name[i] != 0; ++i) r.Name[i] = Name[i];
    r.SetOrCleared = SetOrCleared;
  }
  // Goes on counting past kMaxRecords, so check it against that limit before using it to index
  // Records.
  gNotify.Count++;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI ResetAfterSave(EXIT_POLICY_PROTOCOL *This) {
  gExit.ResetQueries++;
  // Counts calls made with a wrong This pointer but answers them all the same, so a test can
  // detect the mistake afterwards.
  if (This != &gExit.Protocol) gExit.ForeignThis++;
  return gExit.ResetAfterSave;
}

BOOLEAN EFIAPI OptionRomManagementAllowed() {
  gExit.OptionRomQueries++;
  return gExit.OptionRomManagementAllowed;
}

EFI_STATUS EFIAPI StartUpdate() {
  gMedia.Starts++;
  return gMedia.Result;
}

EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  *Handle = nullptr;
  return gBS->InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

}  // namespace

VOID ResetAudioAlerts() {
  gAudio = AudioAlerts{};
  gAudio.Protocol.FailureAlert = FailureAlert;
  gAudio.Protocol.SuccessAlert = SuccessAlert;
}

VOID ResetPasswordChangeNotify() {
  gNotify = PasswordChangeNotify{};
  gNotify.Protocol.NotifyPasswordChange = NotifyPasswordChange;
}

VOID ResetExitPolicy() {
  gExit = ExitPolicy{};
  gExit.Protocol.ResetAfterSave = ResetAfterSave;
  gExit.Protocol.OptionRomManagementAllowed = OptionRomManagementAllowed;
  gExit.ResetAfterSave = TRUE;
}

VOID ResetLocalMediaUpdate() {
  gMedia = LocalMediaUpdate{};
  gMedia.Protocol.StartUpdate = StartUpdate;
  gMedia.Result = EFI_NOT_FOUND;
}

EFI_STATUS InstallAudioAlerts() {
  ResetAudioAlerts();
  return Install(&gAudio.Handle, AudioAlertProtocolGuid, &gAudio.Protocol);
}

EFI_STATUS InstallPasswordChangeNotify() {
  ResetPasswordChangeNotify();
  return Install(&gNotify.Handle, PasswordChangeNotifyProtocolGuid, &gNotify.Protocol);
}

EFI_STATUS InstallExitPolicy() {
  ResetExitPolicy();
  return Install(&gExit.Handle, ExitPolicyProtocolGuid, &gExit.Protocol);
}

EFI_STATUS InstallLocalMediaUpdate() {
  ResetLocalMediaUpdate();
  return Install(&gMedia.Handle, LocalMediaUpdateProtocolGuid, &gMedia.Protocol);
}

}  // namespace platform
