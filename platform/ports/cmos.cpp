/*
 * Keeps a 256-byte bank that is read and written through a latched index, and maintains a 16-bit
 * sum over part of it.
 */
#include "platform/ports/cmos.h"

namespace platform {

VOID CmosInit(Cmos *C) {
  *C = Cmos{};
  CmosStoreChecksum(C);
}

VOID CmosWriteIndex(Cmos *C, UINT8 Index) { C->Index = Index; }
UINT8 CmosReadIndex(const Cmos *C) { return C->Index; }

UINT8 CmosReadData(Cmos *C) {
  C->Reads++;
  // An 8-bit index reaches exactly the 256 bytes, so no range check is needed.
  return C->Bytes[C->Index];
}

VOID CmosWriteData(Cmos *C, UINT8 Value) {
  C->Writes++;
  C->Bytes[C->Index] = Value;
}

VOID CmosPowerCycle(Cmos *C) { C->Index = 0; }

UINT16 CmosChecksumOf(const Cmos *C) {
  UINT16 sum = 0;
  for (UINTN i = kCmosChecksumFirst; i <= kCmosChecksumLast; ++i) sum = (UINT16)(sum + C->Bytes[i]);
  return sum;
}

BOOLEAN CmosChecksumValid(const Cmos *C) {
  UINT16 stored = (UINT16)(C->Bytes[kCmosChecksumHigh] << 8 | C->Bytes[kCmosChecksumLow]);
  return stored == CmosChecksumOf(C);
}

VOID CmosStoreChecksum(Cmos *C) {
  UINT16 sum = CmosChecksumOf(C);
  // Both sum bytes lie outside the summed range, so storing them leaves the sum unchanged.
  C->Bytes[kCmosChecksumHigh] = (UINT8)(sum >> 8);
  C->Bytes[kCmosChecksumLow] = (UINT8)sum;
}

}  // namespace platform
