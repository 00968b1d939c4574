// A bounded walk over IFR op-codes: the walk ends at the end of the bytes handed in, or at
// an op-code whose length is below its 2-byte header or runs past those bytes.
#pragma once

#include "uefi/uefi.h"
#include "uefi/format/ifr.h"

struct IfrWalk {
  const UINT8 *Data;
  UINTN Size;
  UINTN Offset;  // of the op-code Next returns

  // The next whole op-code, or NULL when the walk ends.
  const UINT8 *Next(UINTN *Length) {
    if (Data == nullptr || Offset >= Size || Size - Offset < 2) return nullptr;
    UINTN length = Data[Offset + 1] & 0x7F;
    if (length < 2 || length > Size - Offset) return nullptr;
    const UINT8 *op = Data + Offset;
    if (Length != nullptr) *Length = length;
    Offset += length;
    return op;
  }
};

inline UINT16 IfrRead16(const UINT8 *p) { return static_cast<UINT16>(p[0] | p[1] << 8); }
inline BOOLEAN IfrOpensScope(const UINT8 *op) { return (op[1] & 0x80) != 0; }
