// Result lines of the QEMU harness, written straight to the first serial port so that
// they reach the host as plain ASCII whatever the firmware's console does with ConOut
// (terminal escapes, a graphics console, no console at all).
#pragma once

#include "uefi/base.h"

// Builds one line in a fixed buffer; text beyond its capacity is cut, never overrun.
class SerialLine {
 public:
  SerialLine &Text(const CHAR8 *Ascii);
  SerialLine &Text(const CHAR16 *Ucs2);  // non-ASCII characters become '?'
  SerialLine &Hex(UINT64 Value);
  SerialLine &Decimal(UINT64 Value);
  SerialLine &Status(EFI_STATUS Value);  // "Success", "Not Found", ...
  // Writes the line with CR LF and starts a new one.
  VOID Send();

 private:
  VOID Put(CHAR8 Character);

  static constexpr UINTN kCapacity = 160;
  CHAR8 Buffer_[kCapacity];
  UINTN Length_ = 0;
};

// Writes raw ASCII to the port.
VOID SerialWrite(const CHAR8 *Text, UINTN Length);
