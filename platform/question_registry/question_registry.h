// Stand-in for the platform's question-handler registry: a bounded table of (question
// ID, handler) pairs in registration order. A look-up hands out the handlers of one ID
// one per call, EFI_VOLUME_FULL while more follow; asking for another ID, or reaching the
// last handler, starts the next look-up from the first again. Freestanding: the same code
// runs in the simulation and inside real firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/question_handler_registry.h"

namespace platform {

struct QuestionRegistry {
  static constexpr UINTN kMaxEntries = 256;
  struct Entry {
    UINT64 QuestionId;
    QuestionHandler Handler;
  };

  QuestionHandlerRegistryProtocol Protocol;
  EFI_HANDLE Handle;
  Entry Entries[kMaxEntries];
  UINTN Count;
  UINTN Registrations;  // calls that entered a pair
  UINTN Lookups;        // GetQuestionHandler calls
  // Where the running look-up stands: the ID and how many of its handlers were handed out.
  UINT64 CursorId;
  UINTN CursorNext;
  BOOLEAN CursorActive;
};

QuestionRegistry &QuestionRegistryInstance();

// Clears the table and fills the protocol.
VOID ResetQuestionRegistry();

// Installs the protocol on a new handle.
EFI_STATUS InstallQuestionRegistry(EFI_BOOT_SERVICES *BootServices);

// How many handlers are entered for the ID.
UINTN QuestionHandlerCount(UINT64 QuestionId);

}  // namespace platform
