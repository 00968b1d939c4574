/*
 * Keeps the handler table in one static object that the protocol functions reach directly, since
 * they get no This pointer. Registration appends, removal compacts, and a look-up walks the
 * matches with a cursor kept between calls. That cursor is shared by all callers, so two
 * interleaved look-ups disturb each other. ResetQuestionRegistry has to run before the protocol's
 * members are called, because it fills them in; InstallQuestionRegistry does so itself.
 */
#include "platform/question_registry/question_registry.h"

namespace platform {

static QuestionRegistry gRegistry;

QuestionRegistry &QuestionRegistryInstance() { return gRegistry; }

static EFI_STATUS EFIAPI RegisterQuestionHandler(UINT64 QuestionId, QuestionHandler Handler) {
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (gRegistry.Count >= QuestionRegistry::kMaxEntries) return EFI_OUT_OF_RESOURCES;
  gRegistry.Entries[gRegistry.Count++] = {QuestionId, Handler};
  gRegistry.Registrations++;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI UnregisterQuestionHandlers(UINT64 QuestionId) {
  UINTN kept = 0;
  // Compacts in place: kept never passes i, so no entry is overwritten before it is read, and the
  // survivors keep their registration order.
  for (UINTN i = 0; i < gRegistry.Count; ++i)
    if (gRegistry.Entries[i].QuestionId != QuestionId) gRegistry.Entries[kept++] = gRegistry.Entries[i];
  EFI_STATUS status = kept == gRegistry.Count ? EFI_NOT_FOUND : EFI_SUCCESS;
  gRegistry.Count = kept;
  // CursorNext counts matches in the old table, so a running look-up can't continue after a
  // removal.
  gRegistry.CursorActive = FALSE;
  return status;
}

// The Index-th handler of the ID in registration order, or NULL.
static QuestionHandler Nth(UINT64 QuestionId, UINTN Index, BOOLEAN *More) {
  QuestionHandler found = nullptr;
  UINTN seen = 0;
  *More = FALSE;
  for (UINTN i = 0; i < gRegistry.Count; ++i) {
    if (gRegistry.Entries[i].QuestionId != QuestionId) continue;
    // After the wanted match, the scan goes on just until one more match proves that another
    // handler follows.
    if (seen == Index) {
      found = gRegistry.Entries[i].Handler;
    } else if (seen > Index) {
      *More = TRUE;
      break;
    }
    ++seen;
  }
  return found;
}

static EFI_STATUS EFIAPI GetQuestionHandler(UINT64 QuestionId, QuestionHandler *Handler) {
  gRegistry.Lookups++;
  // Refused before the cursor is touched, so a null call doesn't disturb a running look-up.
  if (Handler == nullptr) return EFI_INVALID_PARAMETER;
  if (!gRegistry.CursorActive || gRegistry.CursorId != QuestionId) {
    gRegistry.CursorActive = TRUE;
    gRegistry.CursorId = QuestionId;
    gRegistry.CursorNext = 0;
  }
  BOOLEAN more;
  QuestionHandler h = Nth(QuestionId, gRegistry.CursorNext, &more);
  if (h == nullptr) {
    gRegistry.CursorActive = FALSE;
    return EFI_NOT_FOUND;
  }
  *Handler = h;
  // With two handlers for an ID, the first call returns EFI_VOLUME_FULL and moves CursorNext to 1;
  // the second returns EFI_SUCCESS and ends the look-up.
  if (more) {
    gRegistry.CursorNext++;
    return EFI_VOLUME_FULL;
  }
  gRegistry.CursorActive = FALSE;
  return EFI_SUCCESS;
}

VOID ResetQuestionRegistry() {
  gRegistry = QuestionRegistry{};
  gRegistry.Protocol.RegisterQuestionHandler = RegisterQuestionHandler;
  gRegistry.Protocol.UnregisterQuestionHandlers = UnregisterQuestionHandlers;
  gRegistry.Protocol.GetQuestionHandler = GetQuestionHandler;
}

EFI_STATUS InstallQuestionRegistry(EFI_BOOT_SERVICES *BootServices) {
  ResetQuestionRegistry();
  return BootServices->InstallProtocolInterface(&gRegistry.Handle, &QuestionHandlerRegistryProtocolGuid,
                                                EFI_NATIVE_INTERFACE, &gRegistry.Protocol);
}

UINTN QuestionHandlerCount(UINT64 QuestionId) {
  UINTN n = 0;
  for (UINTN i = 0; i < gRegistry.Count; ++i) n += gRegistry.Entries[i].QuestionId == QuestionId;
  return n;
}

}  // namespace platform
