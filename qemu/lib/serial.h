// Result lines of the QEMU harness, written straight to the first serial port so that
// they reach the host as plain ASCII whatever the firmware's console does with ConOut
// (terminal escapes, a graphics console, no console at all).
#pragma once

#include "uefi/base.h"

// Formats with the print engine (ASCII format and output; every argument one 64-bit
// slot, so pass integers as UINTN; %r names a status, %s takes UCS-2, %a ASCII) and
// writes the text; "\n" goes out as CR LF. Text past 255 characters is cut.
VOID EFIAPI SerialPrint(const CHAR8 *Format, ...);

// Writes raw bytes to the port.
VOID SerialWrite(const CHAR8 *Text, UINTN Length);
