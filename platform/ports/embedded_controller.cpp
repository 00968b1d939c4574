/*
 * Simulates the two ports as a small state machine. Writes set IBF, status polls count it down,
 * and Phase decides whether a data byte is an address or a value. Polling is what clears IBF, so a
 * caller that doesn't read the status sees no progress.
 */
#include "platform/ports/embedded_controller.h"

namespace platform {

static constexpr UINT8 kObf = 0x01;
static constexpr UINT8 kIbf = 0x02;

VOID EcInit(EmbeddedController *Ec) {
  *Ec = EmbeddedController{};
  Ec->PollsToAccept = 2;
}

VOID EcPutStaleOutput(EmbeddedController *Ec, UINT8 Value) {
  Ec->Output = Value;
  Ec->Status |= kObf;
}

static VOID Accept(EmbeddedController *Ec) {
  Ec->Status |= kIbf;
  Ec->PendingPolls = Ec->PollsToAccept;
}

UINT8 EcReadStatus(EmbeddedController *Ec) {
  // With PollsToAccept at 2, the first two reads after a write still show IBF and the third shows
  // it clear.
  if ((Ec->Status & kIbf) && !Ec->Hung) {
    if (Ec->PendingPolls > 0) {
      --Ec->PendingPolls;
    } else {
      Ec->Status &= (UINT8)~kIbf;
    }
  }
  return Ec->Status;
}

VOID EcWriteCommand(EmbeddedController *Ec, UINT8 Value) {
  Accept(Ec);
  Ec->Command = Value;
  // Any other command leaves phase 0, in which data bytes change no register.
  Ec->Phase = (Value == 0x80 || Value == 0x81) ? 1 : 0;
}

UINT8 EcReadData(EmbeddedController *Ec) {
  Ec->Status &= (UINT8)~kObf;
  return Ec->Output;
}

VOID EcWriteData(EmbeddedController *Ec, UINT8 Value) {
  Accept(Ec);
  if (Ec->Phase == 1) {
    Ec->Address = Value;
    if (Ec->Command == 0x80) {
      Ec->Phase = 0;
      if (!Ec->NeverAnswers) {
        Ec->Output = Ec->Registers[Ec->Address];
        Ec->Status |= kObf;
        Ec->Transactions++;
      }
    } else {
      Ec->Phase = 2;
    }
  } else if (Ec->Phase == 2) {
    Ec->Registers[Ec->Address] = Value;
    Ec->Phase = 0;
    Ec->Transactions++;
  }
}

}  // namespace platform
