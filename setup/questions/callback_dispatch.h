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
// action of its handler-table row; a question ID without a row reaches whatever other
// drivers entered for it on CHANGING and CHANGED. Every other action is EFI_UNSUPPORTED
// without a handler run. The first failing handler's status is the result; the handlers
// after it still run.

}  // namespace setup
