#include "setup/questions/action_locks.h"

#include "common/globals.h"
#include "common/setup_variables.h"

namespace setup {

namespace {

struct ActionLock {
  EFI_QUESTION_ID QuestionId;
  const CHAR16 *Variable;
  UINT8 Byte;
  UINT8 LockedWhen;  // the byte's value under which the forms gray the action out
};

// Each row is the grayoutif in front of the action (or of the only link to its form).
constexpr ActionLock kActionLocks[] = {
    {0x1002, u"SetupMiscMemFlags", 0, 0},    // "Update System BIOS"
    {0x1003, u"RestoreApplyDisplay", 1, 1},  // "Save Custom Defaults"
    {0x1004, u"RestoreApplyDisplay", 2, 1},  // "Apply Custom Defaults and Exit"
    {0x1005, u"RestoreApplyDisplay", 3, 1},  // "Apply Factory Defaults and Exit"
};

}  // namespace

BOOLEAN ActionLocked(EFI_QUESTION_ID QuestionId) {
  for (const ActionLock &lock : kActionLocks) {
    if (lock.QuestionId != QuestionId) continue;
    UINT8 bytes[8] = {};
    UINTN size = sizeof bytes;
    // A variable larger than the bytes read is read as not there, which is 0 too.
    if (gRT->GetVariable(const_cast<CHAR16 *>(lock.Variable), &SetupVariableGuid, nullptr, &size, bytes) != EFI_SUCCESS ||
        size <= lock.Byte)
      bytes[lock.Byte] = 0;
    return bytes[lock.Byte] == lock.LockedWhen;
  }
  return FALSE;
}

}  // namespace setup
