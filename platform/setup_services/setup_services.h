// Stand-ins for four small platform services the setup driver calls: the audio alerts,
// the password-change notification, the exit policy and the local-media update. Each
// records what it was told and answers from settings a test or the harness chooses.
// Freestanding; uses gBS.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/audio_alert.h"
#include "uefi/platform/exit_policy.h"
#include "uefi/platform/local_media_update.h"
#include "uefi/platform/password_change_notify.h"

namespace platform {

struct AudioAlerts {
  static constexpr UINTN kMaxLog = 32;
  AUDIO_ALERT_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINTN Failures;
  UINTN Successes;
  CHAR8 Log[kMaxLog + 1];  // 'F' and 'S' in the order played (the first kMaxLog)
};

struct PasswordChangeRecord {
  CHAR16 Name[32];
  UINT8 SetOrCleared;
};

struct PasswordChangeNotify {
  static constexpr UINTN kMaxRecords = 32;
  PASSWORD_CHANGE_NOTIFY_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  PasswordChangeRecord Records[kMaxRecords];
  UINTN Count;
};

struct ExitPolicy {
  EXIT_POLICY_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  BOOLEAN ResetAfterSave;              // default TRUE
  BOOLEAN OptionRomManagementAllowed;  // default FALSE
  UINTN ResetQueries;
  UINTN ForeignThis;                   // ResetAfterSave called with another This
  UINTN OptionRomQueries;
};

struct LocalMediaUpdate {
  LOCAL_MEDIA_UPDATE_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  EFI_STATUS Result;  // default EFI_NOT_FOUND: no update on any local medium
  UINTN Starts;
};

AudioAlerts &AudioAlertsInstance();
PasswordChangeNotify &PasswordChangeNotifyInstance();
ExitPolicy &ExitPolicyInstance();
LocalMediaUpdate &LocalMediaUpdateInstance();

VOID ResetAudioAlerts();
VOID ResetPasswordChangeNotify();
VOID ResetExitPolicy();
VOID ResetLocalMediaUpdate();

EFI_STATUS InstallAudioAlerts();
EFI_STATUS InstallPasswordChangeNotify();
EFI_STATUS InstallExitPolicy();
EFI_STATUS InstallLocalMediaUpdate();

}  // namespace platform
