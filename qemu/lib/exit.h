// Ends the QEMU run with a verdict the host reads from QEMU's exit status.
#pragma once

#include "uefi/base.h"

// QEMU's isa-debug-exit device (iobase 0xf4) makes QEMU exit with (value << 1) | 1.
// Neither value gives 0 or 1, which QEMU uses for its own shutdown and errors.
#define HARNESS_EXIT_PASS 0x10u  // QEMU exits with 33
#define HARNESS_EXIT_FAIL 0x11u  // QEMU exits with 35

// Without the device (another machine), falls back to a shutdown through ResetSystem;
// returns only if that fails too.
VOID ExitQemu(BOOLEAN Passed);
