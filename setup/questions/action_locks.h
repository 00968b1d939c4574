// The locks the forms put on actions: a question grayed out while a flag byte says so. A
// browser does not send the callback of a grayed action, but anything that can reach
// the configuration access can; the handlers of these actions check the same lock first.
#pragma once

#include "uefi/format/ifr.h"
#include "uefi/uefi.h"

namespace setup {

// TRUE when the forms gray out the action of that question now, as their condition reads
// the flag variable ("SetupMiscMemFlags" byte 0 for the local-media update,
// "RestoreApplyDisplay" bytes 1 to 3 for saving and applying custom and factory
// defaults). A flag variable that cannot be read reads as 0, as the browser reads a store
// it does not have. FALSE for any other question.
BOOLEAN ActionLocked(EFI_QUESTION_ID QuestionId);

}  // namespace setup
