// Browser callbacks handed to question handlers through the platform's registry, into
// which the driver enters its handler table on the first callback that finds it.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/question_handler_registry.h"

namespace setup {

// Handlers run for one callback at most; a registry still answering EFI_VOLUME_FULL
// after that many is taken as broken.
inline constexpr UINTN kMaxHandlersPerCallback = 64;

struct QuestionDispatchState {
  UINT8 HandlersRegistered;
  QuestionHandlerRegistryProtocol *Registry;  // NULL until first looked up
};

extern QuestionDispatchState gQuestionDispatch;

// Back to the state at load (a new boot starts here).
VOID ResetQuestionDispatch();

// Callback (config_access.h) runs the handlers of the question ID only for the browser
// action of its handler-table row (any other action: EFI_UNSUPPORTED, no handler run); a
// question ID without a row reaches whatever other drivers entered for it on every
// action. The result is the last handler's status, EFI_SUCCESS when there is none, except
// that a default action no handler answered is EFI_UNSUPPORTED (the form's default
// stands), and a chain cut at the bound is EFI_ABORTED.

}  // namespace setup
