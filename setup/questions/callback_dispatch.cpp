#include "setup/questions/callback_dispatch.h"

#include "common/globals.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/questions/config_access.h"
#include "setup/questions/defaults_and_exit.h"
#include "setup/questions/handler_table.h"

namespace setup {

QuestionDispatchState gQuestionDispatch;

VOID ResetQuestionDispatch() {
  gQuestionDispatch.HandlersRegistered = 0;
  gQuestionDispatch.Registry = nullptr;
}

namespace {

VOID RegisterHandlerTable() {
  VOID *iface = nullptr;
  if (gBS->LocateProtocol(&QuestionHandlerRegistryProtocolGuid, nullptr, &iface) != EFI_SUCCESS || iface == nullptr)
    return;  // tried again on the next callback
  auto *registry = static_cast<QuestionHandlerRegistryProtocol *>(iface);
  // Set as soon as the registry is found, whatever the single registrations answer, so a later
  // callback cannot enter a row twice and run its handler twice.
  gQuestionDispatch.HandlersRegistered = 1;
  for (const QuestionHandlerRow &row : kQuestionHandlerTable) registry->RegisterQuestionHandler(row.QuestionId, row.Handler);
}

// Honoured only as the platform leaves it: a copy with runtime access may be the OS's,
// and would switch every callback, password creation and change among them, off.
BOOLEAN TextModeUefiDriver() {
  UINT8 flag = 0;
  UINTN size = sizeof flag;
  UINT32 attributes = 0;
  EFI_STATUS s =
      gRT->GetVariable(const_cast<CHAR16 *>(u"ZV_IsTextModeUefiDriver"), &SetupVariableGuid, &attributes, &size, &flag);
  return s == EFI_SUCCESS && flag != 0 && (attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0;
}

// The driver's handlers do not look at the action: each runs only on the one with which a
// browser delivers the user's choice of its question. Other drivers' questions get every
// action.
BOOLEAN DispatchedFor(EFI_QUESTION_ID QuestionId, EFI_BROWSER_ACTION Action) {
  if (const QuestionHandlerRow *row = FindQuestionHandlerRow(QuestionId)) return Action == row->DispatchAction;
  return TRUE;
}

// The default actions: the standard store and the platform, hardware and firmware ranges.
BOOLEAN IsDefaultAction(EFI_BROWSER_ACTION Action) {
  return Action >= EFI_BROWSER_ACTION_DEFAULT_STANDARD && Action <= EFI_BROWSER_ACTION_DEFAULT_FIRMWARE + 0xFFF;
}

}  // namespace

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (gQuestionDispatch.HandlersRegistered == 0) RegisterHandlerTable();
  if (TextModeUefiDriver()) return EFI_UNSUPPORTED;
  // A reset "Save Changes and Exit" left pending follows the save, or is dropped.
  FollowSaveAndExit(Action);
  // The handlers do not look at the action: opening or closing a form must not run them.
  if (!DispatchedFor(QuestionId, Action)) return EFI_UNSUPPORTED;

  SetupCallbackRecord record;
  MemZero(&record, sizeof record);
  record.This = This;
  record.Action = Action;
  record.QuestionId = QuestionId;
  record.Type = Type;
  record.Value = Value;
  record.ActionRequest = ActionRequest;

  if (gQuestionDispatch.Registry == nullptr) {
    VOID *iface = nullptr;
    EFI_STATUS s = gBS->LocateProtocol(&QuestionHandlerRegistryProtocolGuid, nullptr, &iface);
    if (s != EFI_SUCCESS) return s;
    if (iface == nullptr) return EFI_NOT_FOUND;
    gQuestionDispatch.Registry = static_cast<QuestionHandlerRegistryProtocol *>(iface);
  }

  EFI_STATUS result = EFI_SUCCESS;
  BOOLEAN ran = FALSE;
  for (UINTN n = 0; n < kMaxHandlersPerCallback; ++n) {
    QuestionHandler handler = nullptr;
    EFI_STATUS found = gQuestionDispatch.Registry->GetQuestionHandler(QuestionId, &handler);
    if (found != EFI_SUCCESS && found != EFI_VOLUME_FULL) break;
    if (handler != nullptr) {
      result = handler(&record);
      ran = TRUE;
    }
    if (found == EFI_SUCCESS) break;
    // A registry still answering EFI_VOLUME_FULL at the bound is broken.
    if (n + 1 == kMaxHandlersPerCallback) return EFI_ABORTED;
  }
  // EFI_SUCCESS to a default action would make the browser take the value handed in as
  // the question's default: with no handler to supply one, the form's default stands.
  if (!ran && IsDefaultAction(Action)) return EFI_UNSUPPORTED;
  return result;
}

}  // namespace setup
