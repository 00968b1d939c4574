/*
 * Recognises a camera image by marker bytes and takes its USB identity by the route its family
 * uses: a fixed offset, a two-step pointer chain or a descriptor search. ParseCameraImage
 * classifies first, then picks the route. Image reads go through Body, where Has is the bounds
 * check and the 16- and 32-bit readers rely on it having been called. The multi-bank kind logic is
 * shared by GetImageKind and family 'n'. The byte-order helpers at the end take raw pointers and
 * no length.
 */
#include "camera/flash/image_layout.h"

namespace camera {

namespace {

// A view of the body that answers "is this byte there" for every read.
struct Body {
  const UINT8 *Data;
  UINTN Length;

  // Subtracting rather than adding keeps huge offsets from wrapping: with Length 0x100, Offset
  // 0xFE and Count 4, the test is 4 <= 2 and fails.
  bool Has(UINT64 Offset, UINT64 Count = 1) const { return Offset <= Length && Count <= Length - Offset; }
  bool ByteIs(UINT64 Offset, UINT8 Value) const { return Has(Offset) && Data[Offset] == Value; }
  bool BytesAre(UINT64 Offset, const char *Text, UINTN Count) const {
    if (!Has(Offset, Count)) return false;
    for (UINTN i = 0; i < Count; ++i)
      if (Data[Offset + i] != (UINT8)Text[i]) return false;
    return true;
  }
  // This and the two readers below do not check bounds; call Has for the full width first.
  UINT16 Le16(UINT64 Offset) const { return (UINT16)(Data[Offset] | (Data[Offset + 1] << 8)); }
  UINT16 Be16(UINT64 Offset) const { return (UINT16)((Data[Offset] << 8) | Data[Offset + 1]); }
  UINT32 Be32(UINT64 Offset) const {
    return ((UINT32)Data[Offset] << 24) | ((UINT32)Data[Offset + 1] << 16) | ((UINT32)Data[Offset + 2] << 8) |
           Data[Offset + 3];
  }
};

// Sets the three fields from 16-bit values at Offset, Offset + 2, Offset + 4.
bool TakeIdentity(const Body &B, UINT64 Offset, ImageInfo *Info) {
  // One check for all six bytes means Info is either filled completely or left untouched.
  if (!B.Has(Offset, 6)) return false;
  Info->VendorId = B.Le16(Offset);
  Info->ProductId = B.Le16(Offset + 2);
  Info->FirmwareVersion = B.Le16(Offset + 4);
  return true;
}

// A whole embedded device descriptor, identity included, must lie within the body.
constexpr UINTN kDescriptorIdentityEnd = 14;

// Matches the first eight bytes of a USB device descriptor, version 2.00 or 2.01. The 14 bytes
// required are these eight plus the six of identity, so TakeIdentity at At + 8 succeeds after a
// match.
bool IsHighSpeedDescriptor(const Body &B, UINT64 At) {
  if (!B.Has(At, kDescriptorIdentityEnd)) return false;
  const UINT8 *d = B.Data + At;
  return d[0] == 0x12 && d[1] == 0x01 && (d[2] == 0x00 || d[2] == 0x01) && d[3] == 0x02 && d[4] == 0xEF &&
         d[5] == 0x02 && d[6] == 0x01 && d[7] == 0x40;
}

bool IsSuperSpeedDescriptor(const Body &B, UINT64 At) {
  if (!B.Has(At, kDescriptorIdentityEnd)) return false;
  const UINT8 *d = B.Data + At;
  return d[0] == 0x12 && d[1] == 0x01 && d[2] == 0x00 && d[3] == 0x03 && d[4] == 0xEF && d[5] == 0x02 &&
         d[6] == 0x01 && d[7] == 0x09;
}

// Searches [From, To] for high-speed descriptors; each hit takes the identity, and the
// search ends at hit number StopAtHit.
void SearchHighSpeed(const Body &B, UINT64 From, UINT64 To, UINTN StopAtHit, ImageInfo *Info) {
  UINTN hits = 0;
  for (UINT64 at = From; at <= To && B.Has(at, kDescriptorIdentityEnd); ++at) {
    if (!IsHighSpeedDescriptor(B, at)) continue;
    TakeIdentity(B, at + 8, Info);
    // A later hit overwrites an earlier one. With StopAtHit 2 and a single descriptor, that
    // descriptor's identity therefore stays; with none, Info is unchanged.
    if (++hits == StopAtHit) return;
  }
}

// Families 'g', 'l' and 'i': a big-endian pointer at 4 leads to a second pointer that
// leads to the identity.
EFI_STATUS ParseThroughPointers(const Body &B, UINT64 SecondPointerAt, ImageInfo *Info) {
  if (!B.Has(4, 2)) return EFI_BAD_BUFFER_SIZE;
  // For example, 0x0040 at offset 4 and a link of 0x16 give 0x56; if that holds 0x0200, the
  // identity is at 0x20A.
  UINT64 q_at = (UINT64)B.Be16(4) + SecondPointerAt;
  if (!B.Has(q_at, 2)) return EFI_BAD_BUFFER_SIZE;
  UINT64 q = B.Be16(q_at);
  return TakeIdentity(B, q + 0x0A, Info) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
}

// LogicalLength only chooses between kinds 2 and 3; reads are bounded by B alone.
EFI_STATUS GetImageKindBounded(const Body &B, UINT8 *Kind, UINTN LogicalLength) {
  if (B.ByteIs(0, 0x95) && B.ByteIs(1, 0x28)) {
    bool activeSet = B.Has(7) && B.Data[7] != 0xFF;
    // Byte 7 is part of the header that makes the kind; a body without it has none.
    if (!B.Has(7)) return EFI_UNSUPPORTED;
    *Kind = (LogicalLength >= 0x3001 || activeSet) ? 3 : 2;
    return EFI_SUCCESS;
  }
  if (B.ByteIs(0x100, 0x95) && B.ByteIs(0x101, 0x27)) {
    if (!B.Has(0x124, 4)) return EFI_UNSUPPORTED;
    bool trailerZero = B.Data[0x124] == 0 && B.Data[0x125] == 0 && B.Data[0x126] == 0 && B.Data[0x127] == 0;
    *Kind = trailerZero ? 1 : 0;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS ParseFamilyK(const Body &B, ImageInfo *Info) {
  // Start of the part to examine: 0 for a one-part image, 0x8000 when all three markers show two
  // parts, which moves the "VEKO" check from 0x2000 to 0xA000.
  UINT64 a = 0;
  if (B.BytesAre(0x100, "CY", 2) && B.BytesAre(0x7000, "CY", 2) && B.BytesAre(0x8100, "DZ", 2)) {
    a = 0x8000;
    TakeIdentity(B, 0x7028, Info);
  }
  if (B.BytesAre(a + 0x2000, "VEKO", 4)) {
    if (a == 0x8000) return EFI_SUCCESS;  // the identity at 0x7028 stands
    // A zero in any field rejects this identity, and the search below may replace it.
    if (TakeIdentity(B, 0x2088, Info) && Info->VendorId != 0 && Info->ProductId != 0 && Info->FirmwareVersion != 0)
      return EFI_SUCCESS;
  }
  // Here 0 selects the first descriptor, while family 'n' selects it with 1.
  UINTN stopAt = B.ByteIs(a + 0xFA, 0) ? 1 : 2;
  SearchHighSpeed(B, a, a + 0x4FFF, stopAt, Info);
  return EFI_SUCCESS;
}

EFI_STATUS ParseFamilyN(const Body &B, ImageInfo *Info) {
  UINT8 kind = 0;
  // The kind is decided as for a full 64 KiB image; only the reads are bounded.
  EFI_STATUS status = GetImageKindBounded(B, &kind, 0x10000);
  if (EFI_ERROR(status)) return status;
  // With a logical length of 0x10000, a 95 28 header yields kind 3 here, never 2.
  UINT64 base = kind == 3 ? 0x3000 : 0;
  if (B.Has(base + 0x128, 4)) {
    UINT64 t = B.Be32(base + 0x128);
    // Provisional: the search that follows overwrites it if it finds a descriptor.
    if (B.BytesAre(base + t, "VEKO", 4)) TakeIdentity(B, base + 0x88, Info);
  }
  UINTN stopAt = B.ByteIs(base + 0xFA, 1) ? 1 : 2;
  SearchHighSpeed(B, 0, 0xFFFF, stopAt, Info);
  return EFI_SUCCESS;
}

}  // namespace

// The first match wins, so the order of tests is part of the format rules: 'n' precedes the tests
// on byte 0, and a null image counts as empty and gives 'o'.
CHAR8 ClassifyCameraImage(const UINT8 *Image, UINTN Length) {
  Body b{Image, Image == nullptr ? 0 : Length};
  if (b.ByteIs(0x100, 0x95) && b.ByteIs(0x101, 0x27)) return 'n';
  if (b.ByteIs(0, 0x89) && (b.ByteIs(1, 0x19) || b.ByteIs(1, 0x1B))) return 'l';
  if (b.BytesAre(0x0B, "2630", 4)) return 'j';
  // This precedes the 'g', 'h', 'e' and 'i' tests, so a body starting 89 17 with bytes 6 to 10
  // erased is 'j'.
  if (b.Has(0, 11)) {
    bool headClear = b.Data[0] != 0xFF && b.Data[1] != 0xFF && b.Data[2] != 0xFF && b.Data[3] != 0xFF;
    bool gapErased = true;
    for (UINTN i = 6; i <= 10; ++i) gapErased = gapErased && b.Data[i] == 0xFF;
    if (headClear && gapErased) return 'j';
  }
  if (b.ByteIs(0, 0x89) && (b.ByteIs(1, 0x17) || b.ByteIs(1, 0x18))) return 'g';
  // A body too short to hold 0x6781 falls to 'h'.
  if (b.ByteIs(0, 0x89) && b.ByteIs(1, 0x16)) return b.ByteIs(0x6781, 0x12) ? 'e' : 'h';
  if (b.ByteIs(0, 0x89) && b.ByteIs(1, 0x26)) return 'i';
  if (b.ByteIs(0x8000, 0x12)) return 'c';
  if (b.ByteIs(0xB701, 0x12)) return 'd';
  if (b.ByteIs(0x6781, 0x12)) return 'e';
  if (b.BytesAre(0x100, "CY", 2)) return 'k';
  if (b.ByteIs(0x100, 0) && b.ByteIs(0x101, 0) && b.BytesAre(0x6100, "CY", 2)) return 'k';
  if (b.BytesAre(0x100, "DZ", 2)) return 'k';
  return CAMERA_IMAGE_NOT_CAMERA;
}

EFI_STATUS ParseCameraImage(const UINT8 *Image, UINTN Length, ImageInfo *Info) {
  if (Info == nullptr) return EFI_INVALID_PARAMETER;
  Body b{Image, Image == nullptr ? 0 : Length};
  CHAR8 family = ClassifyCameraImage(Image, Length);
  switch (family) {
    case CAMERA_IMAGE_NOT_CAMERA:
      return EFI_UNSUPPORTED;
    case 'd':
      return TakeIdentity(b, 0xB70A, Info) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
    case 'g':
    case 'l':
      return ParseThroughPointers(b, 0x16, Info);
    case 'i':
      return ParseThroughPointers(b, 0x1A, Info);
    case 'j':
      for (UINT64 at = 0x1000; at <= 0x4FFF && b.Has(at, kDescriptorIdentityEnd); ++at)
        if (IsSuperSpeedDescriptor(b, at)) return TakeIdentity(b, at + 8, Info) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
      // Without a SuperSpeed descriptor, 'j' is read through the same link as 'i'.
      return ParseThroughPointers(b, 0x1A, Info);
    case 'k':
      return ParseFamilyK(b, Info);
    case 'n':
      return ParseFamilyN(b, Info);
    default:
      break;
  }
  // Families 'c', 'e' and 'h' arrive here. 'h' implies 89 16 and 'c' excludes it, so 'c' ends in
  // EFI_LOAD_ERROR, as does an 'e' recognised by byte 0x6781 alone.
  if (b.ByteIs(0, 0x89) && b.ByteIs(1, 0x16)) {
    if (family == 'e') return TakeIdentity(b, 0x678A, Info) ? EFI_SUCCESS : EFI_BAD_BUFFER_SIZE;
    return ParseThroughPointers(b, 0x16, Info);
  }
  return EFI_LOAD_ERROR;
}

EFI_STATUS GetImageKind(const UINT8 *Image, UINT8 *Kind, UINTN Length) {
  if (Kind == nullptr) return EFI_INVALID_PARAMETER;
  Body b{Image, Image == nullptr ? 0 : Length};
  return GetImageKindBounded(b, Kind, Length);
}

static VOID Reverse(UINT8 *Bytes, UINTN Count) {
  for (UINTN i = 0; i < Count / 2; ++i) {
    UINT8 t = Bytes[i];
    Bytes[i] = Bytes[Count - 1 - i];
    Bytes[Count - 1 - i] = t;
  }
}

EFI_STATUS NormalizeBankHeader(UINT8 *Header) {
  if (Header == nullptr) return EFI_INVALID_PARAMETER;
  // The swaps leave byte 6 alone, so a second call sees the same count and undoes the first.
  UINT8 records = Header[6];
  if (records > BANK_HEADER_MAX_RECORDS) return EFI_INVALID_PARAMETER;
  Reverse(Header, 2);
  Reverse(Header + 2, 4);
  for (UINTN r = 0; r < records; ++r) {
    // Records start at 12 and 56, and two of them end exactly at 100. Only the first 12 bytes of
    // each are reordered.
    UINT8 *record = Header + 12 + r * BANK_RECORD_SIZE;
    Reverse(record, 4);
    Reverse(record + 4, 4);
    Reverse(record + 8, 4);
  }
  return EFI_SUCCESS;
}

UINT32 SwapBytes32(UINT32 Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

UINT32 ReadBigEndian32(const UINT8 *Buffer, UINTN Offset, UINTN Base) {
  const UINT8 *p = Buffer + Base + Offset;
  // The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
  return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}

}  // namespace camera
