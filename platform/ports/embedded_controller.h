// Model of an ACPI embedded controller on its status/command port and data port, with
// 256 registers. It answers read (0x80) and write (0x81) transactions the ACPI way,
// takes a few status polls to accept each byte, and can be made to hang or to hold a
// stale byte, so the driver's timeouts can be exercised.
#pragma once

#include "uefi/base.h"

namespace platform {

struct EmbeddedController {
  UINT8 Registers[256];
  UINT32 PollsToAccept;  // status reads after a byte is written before IBF drops
  BOOLEAN Hung;          // never accepts a byte: IBF stays set
  BOOLEAN NeverAnswers;  // accepts bytes but never fills the output buffer
  UINT32 Transactions;   // completed reads and writes

  // Internal state.
  UINT8 Status;
  UINT8 Output;
  UINT8 Command;
  UINT8 Address;
  UINT8 Phase;  // 0 idle, 1 waiting for address, 2 waiting for value
  UINT32 PendingPolls;
};

VOID EcInit(EmbeddedController *Ec);
// Leaves a byte in the output buffer, as after an earlier transaction nobody finished.
VOID EcPutStaleOutput(EmbeddedController *Ec, UINT8 Value);
UINT8 EcReadStatus(EmbeddedController *Ec);
VOID EcWriteCommand(EmbeddedController *Ec, UINT8 Value);
UINT8 EcReadData(EmbeddedController *Ec);
VOID EcWriteData(EmbeddedController *Ec, UINT8 Value);

}  // namespace platform
