// Defaults and exit actions, the diagnostics application and the local-media update.
// Every reset is a cold one.
#include "setup/questions/defaults_and_exit.h"

#include "common/device_path.h"
#include "common/globals.h"
#include "common/list.h"
#include "common/pool.h"
#include "common/strings.h"
#include "setup/core/popup.h"
#include "setup/core/setup_state.h"
#include "setup/hii/browser_data.h"
#include "setup/hii/form_set_ifr.h"
#include "setup/hii/message_strings.h"
#include "setup/questions/action_locks.h"
#include "setup/questions/defaults_request.h"
#include "setup/questions/handlers.h"
#include "setup/questions/security_change.h"
#include "uefi/platform/diagnostics_application.h"
#include "uefi/platform/exit_policy.h"
#include "uefi/platform/local_media_update.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/loaded_image.h"

namespace setup {

namespace {

constexpr EFI_STRING_ID kOkString = 833;
constexpr EFI_STRING_ID kSaveCustomDefaultsTitle = 765;
constexpr EFI_STRING_ID kCustomDefaultsNotSavedString = 561;

BOOLEAN gResetAfterSubmit;

[[noreturn]] VOID ColdReset() {
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  for (;;) {
  }
}

BOOLEAN IsQuestion(const SetupCallbackRecord *Record, EFI_QUESTION_ID Id) {
  return Record != nullptr && Record->QuestionId == Id;
}

// A copy of one store's current settings: the stored variable, with the browser's
// uncommitted bytes over it. FALSE when the browser holds no data for the store.
BOOLEAN SaveCustomCopy(const StorageListEntry &Store, BOOLEAN *Failed) {
  UINT8 *data = static_cast<UINT8 *>(PoolAllocZero(Store.VarStoreSize ? Store.VarStoreSize : 1));
  if (data == nullptr) {
    *Failed = TRUE;
    return FALSE;
  }
  // The browser's text covers only what its questions show; the rest of the copy must
  // be what is stored, not zeros that applying the copy would write back.
  UINTN size = Store.VarStoreSize;
  EFI_GUID guid = Store.VarStoreGuid;
  if (gRT->GetVariable(Store.VarStoreName, &guid, nullptr, &size, data) != EFI_SUCCESS) MemZero(data, Store.VarStoreSize);
  BOOLEAN held = GetBrowserBlock(&Store.VarStoreGuid, Store.VarStoreName, Store.VarStoreSize, data);
  if (held) {
    UINTN nameSize = (StrLenBounded(Store.VarStoreName, kStorageNameMaxChars) + 1) * sizeof(CHAR16);
    CHAR16 *name = AppendCustomSuffix(Store.VarStoreName, nameSize, sizeof(u"_CUSTOM_BS"));
    if (name == nullptr ||
        gRT->SetVariable(name, &guid, kCustomDefaultsAttributes, Store.VarStoreSize, data) != EFI_SUCCESS)
      *Failed = TRUE;
    PoolFree(name);
  }
  PoolFree(data);
  return held;
}

}  // namespace

VOID ResetExitActions() {
  gResetAfterSubmit = FALSE;
}

VOID FollowSaveAndExit(EFI_BROWSER_ACTION Action) {
  if (!gResetAfterSubmit) return;
  if (Action == EFI_BROWSER_ACTION_SUBMITTED || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    gResetAfterSubmit = FALSE;
    ColdReset();
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING || Action == EFI_BROWSER_ACTION_CHANGED) gResetAfterSubmit = FALSE;
}

EFI_STATUS EFIAPI LaunchDiagnosticsHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1001)) return EFI_INVALID_PARAMETER;
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  if (gBS->HandleProtocol(gSetup.ImageHandle, &EfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&loaded)) !=
          EFI_SUCCESS ||
      loaded == nullptr)
    return EFI_SUCCESS;
#pragma pack(push, 1)
  struct {
    EFI_DEVICE_PATH_PROTOCOL Header;
    EFI_GUID File;
  } node = {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {0x14, 0x00}}, DiagnosticsApplicationFileGuid};
#pragma pack(pop)
  static_assert(sizeof node == 0x14);
  EFI_DEVICE_PATH_PROTOCOL *path =
      PathAppendNode(PathOfHandle(loaded->DeviceHandle), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&node));
  if (path == nullptr) return EFI_SUCCESS;
  EFI_HANDLE image = nullptr;
  if (gBS->LoadImage(TRUE, gSetup.ImageHandle, path, nullptr, 0, &image) == EFI_SUCCESS)
    gBS->StartImage(image, nullptr, nullptr);
  PoolFree(path);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocalMediaUpdateHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1002)) return EFI_INVALID_PARAMETER;
  if (ActionLocked(0x1002)) return EFI_SUCCESS;  // grayed out: a direct callback does nothing
  VOID *iface = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&LocalMediaUpdateProtocolGuid, nullptr, &iface);
  if (status != EFI_SUCCESS) return status;
  auto *update = static_cast<LOCAL_MEDIA_UPDATE_PROTOCOL *>(iface);
  if (update == nullptr || update->StartUpdate == nullptr) return EFI_NOT_FOUND;
  return update->StartUpdate();
}

EFI_STATUS EFIAPI SaveCustomDefaultsHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1003)) return EFI_INVALID_PARAMETER;
  if (ActionLocked(0x1003)) return EFI_SUCCESS;  // grayed out: a direct callback does nothing
  BOOLEAN failed = FALSE;
  LIST_ENTRY *list = CollectFormSetStorages();
  if (list == nullptr) {
    failed = TRUE;
  } else {
    // A bounded walk: the list is ours, but a broken link must not spin.
    UINTN steps = 0;
    for (LIST_ENTRY *l = list->ForwardLink; l != list && steps < 0x10000; l = l->ForwardLink, ++steps) {
      auto *e = reinterpret_cast<StorageListEntry *>(reinterpret_cast<UINT8 *>(l) - offsetof(StorageListEntry, Link));
      if (e->VarStoreName != nullptr && e->VarStoreSize != 0) SaveCustomCopy(*e, &failed);
    }
    FreeStorageList(list);
  }
  RequestDefaults(DefaultsAction::Save, nullptr);
  // The browser stays on the form either way; the user learns that the copies are not all there.
  if (failed) ShowMessage(kSaveCustomDefaultsTitle, kOkString, 1, kCustomDefaultsNotSavedString);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyCustomDefaultsHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1004)) return EFI_INVALID_PARAMETER;
  if (ActionLocked(0x1004)) return EFI_SUCCESS;  // grayed out: a direct callback does nothing
  RequestDefaults(DefaultsAction::Custom, nullptr);  // the reset follows whatever it says
  ColdReset();
}

EFI_STATUS EFIAPI ApplyFactoryDefaultsHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1005)) return EFI_INVALID_PARAMETER;
  if (ActionLocked(0x1005)) return EFI_SUCCESS;  // grayed out: a direct callback does nothing
  RequestDefaults(DefaultsAction::Factory, nullptr);
  ColdReset();
}

EFI_STATUS EFIAPI IgnoreChangesHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1006)) return EFI_INVALID_PARAMETER;
  ApplySecuritySettingChange(0);
  ColdReset();
}

EFI_STATUS EFIAPI SaveChangesAndExitHandler(SetupCallbackRecord *Record) {
  if (!IsQuestion(Record, 0x1007)) return EFI_INVALID_PARAMETER;
  // Without an action request the browser cannot be asked to save: a reset now would
  // drop the user's changes, so nothing is done.
  if (Record->ActionRequest == nullptr) return EFI_SUCCESS;
  VOID *iface = nullptr;
  BOOLEAN reset = FALSE;
  if (gBS->LocateProtocol(&ExitPolicyProtocolGuid, nullptr, &iface) == EFI_SUCCESS && iface != nullptr) {
    auto *policy = static_cast<EXIT_POLICY_PROTOCOL *>(iface);
    reset = policy->ResetAfterSave != nullptr && policy->ResetAfterSave(policy);
  }
  gResetAfterSubmit = reset;
  *Record->ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
  return EFI_SUCCESS;
}

}  // namespace setup
