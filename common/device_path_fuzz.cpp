// Paths of random nodes, terminated by an end node, in a heap block of exactly their
// size: the path routines and the text form must read nothing outside it, end on bad
// lengths, leak nothing, and agree with each other.
//
// Input: one flag byte, then nodes of type, sub-type, 16-bit length and payload. A length
// below 4 is kept as declared (the node still takes 4 bytes); a longer one is cut to the
// payload that is left. Flag bits: 0-1 the options where one setting is checked; with
// bit 7, bits 2-5 the allocations that succeed before one fails; bit 6 plants known GUIDs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "common/device_path.h"
#include "common/pool.h"
#include "common/globals.h"
#include "sim/platform.h"
#include "uefi/format/device_path_nodes.h"

namespace {

#define CHECK(c)                                                            \
  do {                                                                      \
    if (!(c)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      abort();                                                              \
    }                                                                       \
  } while (0)

size_t Ucs2Length(const CHAR16 *T) {
  size_t n = 0;
  while (T[n]) ++n;
  return n;
}

bool StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  size_t n = Ucs2Length(Prefix);
  return Ucs2Length(Text) >= n && memcmp(Text, Prefix, n * sizeof(CHAR16)) == 0;
}

// Types 1 to 5 and the end type, so that most nodes reach a printer.
uint8_t PickType(uint8_t b) {
  if (b >= 0xF8) return 0x7F;
  if (b >= 0xF0) return b;  // anything, including unknown types
  return (uint8_t)(1 + b % 5);
}

uint8_t PickSubType(uint8_t Type, uint8_t b) {
  if (Type == 0x7F) return (b & 1) ? 0x01 : b;
  return (b & 0x80) ? b : (uint8_t)(b % 32);
}

// GUIDs that select a text of their own; random bytes would almost never hit them.
const EFI_GUID *const KnownGuids[] = {&EfiPcAnsiGuid,
                                      &EfiVt100Guid,
                                      &EfiVt100PlusGuid,
                                      &EfiVtUtf8Guid,
                                      &EfiUartDevicePathGuid,
                                      &EfiSasDevicePathGuid,
                                      &EfiDebugPortProtocolGuid,
                                      &EfiVirtualDiskGuid,
                                      &EfiVirtualCdGuid,
                                      &EfiPersistentVirtualDiskGuid,
                                      &EfiPersistentVirtualCdGuid};

// With the flag set, the GUID of a messaging vendor or RAM disk node becomes a known one,
// chosen by the payload's first byte.
void PlantGuid(uint8_t Type, uint8_t SubType, uint8_t *Payload, size_t PayloadSize) {
  size_t GuidAt;
  if (Type == MESSAGING_DEVICE_PATH && SubType == MSG_VENDOR_DP)
    GuidAt = 0;
  else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_RAM_DISK_DP)
    GuidAt = 16;
  else
    return;
  if (PayloadSize < GuidAt + sizeof(EFI_GUID)) return;
  const EFI_GUID *G = KnownGuids[Payload[0] % (sizeof(KnownGuids) / sizeof(KnownGuids[0]))];
  memcpy(Payload + GuidAt, G, sizeof(EFI_GUID));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // One platform for the whole run; every input must leave its pool as it found it.
  static sim::Platform *Platform = [] {
    sim::Platform *P = new sim::Platform();
    // Freed blocks are not inspected here; a full quarantine makes every free slow.
    P->memory().SetQuarantineLimit(0);
    BindSystemTable(P->SystemTable());
    return P;
  }();
  if (Size < 1) return 0;
  const uint8_t Flags = Data[0];
  size_t At = 1;

  std::vector<uint8_t> Built;
  size_t FirstNodeLength = 0;
  for (int Nodes = 0; Nodes < 64 && At + 4 <= Size; ++Nodes) {
    uint8_t Type = PickType(Data[At]);
    uint8_t SubType = PickSubType(Type, Data[At + 1]);
    size_t Declared = Data[At + 2] | (Data[At + 3] << 8);
    At += 4;
    size_t Payload = 0;
    if (Declared >= 4) {
      Payload = Declared - 4;
      if (Payload > Size - At) Payload = Size - At;
      Declared = Payload + 4;
    }
    Built.push_back(Type);
    Built.push_back(SubType);
    Built.push_back((uint8_t)Declared);
    Built.push_back((uint8_t)(Declared >> 8));
    Built.insert(Built.end(), Data + At, Data + At + Payload);
    if (Flags & 0x40) PlantGuid(Type, SubType, Built.data() + Built.size() - Payload, Payload);
    At += Payload;
    if (Nodes == 0) FirstNodeLength = Declared;
  }
  const uint8_t End[] = {0x7F, 0xFF, 0x04, 0x00};
  Built.insert(Built.end(), End, End + 4);

  std::unique_ptr<uint8_t[]> Block(new uint8_t[Built.size()]);
  memcpy(Block.get(), Built.data(), Built.size());
  const EFI_DEVICE_PATH_PROTOCOL *Path = (const EFI_DEVICE_PATH_PROTOCOL *)Block.get();

  BOOLEAN Valid = PathIsValid(Path);
  UINTN PathBytes = PathSize(Path);
  CHECK(Valid ? (PathBytes >= 4 && PathBytes <= Built.size()) : PathBytes == 0);

  CHAR16 *Texts[4];
  for (int Option = 0; Option < 4; ++Option) {
    Texts[Option] = PathToText(Path, Option & 1, (Option >> 1) & 1);
    CHECK(Texts[Option] != nullptr);
  }

  if (Valid) {
    EFI_DEVICE_PATH_PROTOCOL *Twice = PathAppend(Path, Path);
    CHECK(Twice != nullptr);
    CHECK(PathSize(Twice) == 2 * PathBytes - 4);
    CHECK(memcmp(Twice, Path, PathBytes - 4) == 0);
    // Conversion runs node by node: the text of a longer path extends that of its head.
    CHAR16 *TwiceText = PathToText(Twice, Flags & 1, (Flags >> 1) & 1);
    CHECK(TwiceText != nullptr && StartsWith(TwiceText, Texts[Flags & 3]));
    PoolFree(TwiceText);
    PoolFree(Twice);

    BOOLEAN FirstIsEnd = Built[0] == 0x7F && Built[1] == 0xFF;
    if (FirstNodeLength >= 4 && !FirstIsEnd) {
      EFI_DEVICE_PATH_PROTOCOL *WithNode = PathAppendNode(Path, Path);
      CHECK(WithNode != nullptr && PathSize(WithNode) == PathBytes + FirstNodeLength);
      PoolFree(WithNode);
    }
  } else {
    CHECK(PathAppend(Path, Path) == nullptr);
  }

  // Out of memory part-way: the whole text or nothing.
  if (Flags & 0x80) {
    Platform->memory().FailAllocationsFrom(((Flags >> 2) & 0x0F) + 1);
    CHAR16 *Partial = PathToText(Path, Flags & 1, (Flags >> 1) & 1);
    Platform->memory().ClearFailures();
    const CHAR16 *Whole = Texts[Flags & 3];
    CHECK(Partial == nullptr ||
          (Ucs2Length(Partial) == Ucs2Length(Whole) && memcmp(Partial, Whole, Ucs2Length(Whole) * 2) == 0));
    PoolFree(Partial);
  }

  for (CHAR16 *T : Texts) PoolFree(T);
  CHECK(Platform->memory().OutstandingCount() == 0);
  CHECK(Platform->Faults().empty());
  return 0;
}
