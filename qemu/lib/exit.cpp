/*
 * Tries the exit port first and then, if still running with gRT set, a firmware shutdown carrying
 * the verdict.
 */
#include "qemu/lib/exit.h"

#include "arch/cpu.h"
#include "common/globals.h"

namespace {
constexpr UINT16 kDebugExitPort = 0xF4;
}

VOID ExitQemu(BOOLEAN Passed) {
  IoWrite32(kDebugExitPort, Passed ? HARNESS_EXIT_PASS : HARNESS_EXIT_FAIL);
  if (gRT) gRT->ResetSystem(EfiResetShutdown, Passed ? EFI_SUCCESS : EFI_ABORTED, 0, nullptr);
}
