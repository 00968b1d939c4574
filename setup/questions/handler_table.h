// The driver's 25 (question ID, handler) pairs, entered into the platform registry in
// this order on the first callback, each with the one browser action it runs for.
#pragma once

#include "uefi/platform/question_handler_registry.h"

namespace setup {

struct QuestionHandlerRow {
  UINT64 QuestionId;
  QuestionHandler Handler;
  // The action with which a browser delivers the user's choice for the question's kind:
  // CHANGED for an action, a check box or a one-of (after the browser took the value),
  // CHANGING for a link (a browser sends no CHANGED for one). The handler runs once.
  EFI_BROWSER_ACTION DispatchAction;
};

inline constexpr UINTN kQuestionHandlerRowCount = 25;
extern const QuestionHandlerRow kQuestionHandlerTable[kQuestionHandlerRowCount];

// The row of the question ID, or NULL when the driver has no handler for it.
const QuestionHandlerRow *FindQuestionHandlerRow(UINT64 QuestionId);

}  // namespace setup
