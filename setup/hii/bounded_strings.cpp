/*
 * Measures, copies, joins, converts, compares and searches strings without running past a given
 * bound. The three copying functions do all their checks before the first write, which is why a
 * failed call leaves the destination as it was.
 */
#include "setup/hii/bounded_strings.h"

#include "common/strings.h"

namespace setup {
namespace {

// Address ranges compare as integers: the areas may belong to different objects.
bool Overlap(const VOID *A, UINTN ASize, const VOID *B, UINTN BSize) {
  UINTN a = (UINTN)A, b = (UINTN)B;
  // Half-open ranges, so areas that only touch do not overlap: for 0 to 8 and 8 to 16, 8 < 8 is
  // false.
  return a < b + BSize && b < a + ASize;
}

// The upper limit also keeps the byte sizes computed from Bound from overflowing.
bool BadBound(UINTN Bound) { return Bound == 0 || Bound > kMaxStringCharacters; }

}  // namespace

UINTN AsciiLenBounded(const CHAR8 *String, UINTN Bound) {
  if (String == nullptr) return 0;
  for (UINTN i = 0; i < Bound; ++i)
    if (String[i] == 0) return i;
  return Bound;
}

EFI_STATUS WideStrCopy(CHAR16 *Destination, UINTN Bound, const CHAR16 *Source) {
  if (Destination == nullptr || Source == nullptr || BadBound(Bound)) return EFI_INVALID_PARAMETER;
  UINTN length = StrLenBounded(Source, Bound);
  // A length equal to Bound leaves no room for the NUL: "abc" needs a bound of 4.
  if (length >= Bound) return EFI_BUFFER_TOO_SMALL;
  if (Overlap(Destination, Bound * sizeof(CHAR16), Source, (length + 1) * sizeof(CHAR16))) return EFI_ACCESS_DENIED;
  for (UINTN i = 0; i <= length; ++i) Destination[i] = Source[i];
  return EFI_SUCCESS;
}

EFI_STATUS WideStrAppend(CHAR16 *Destination, UINTN Bound, const CHAR16 *Source) {
  if (Destination == nullptr || Source == nullptr || BadBound(Bound)) return EFI_INVALID_PARAMETER;
  UINTN used = StrLenBounded(Destination, Bound);
  if (used >= Bound) return EFI_BAD_BUFFER_SIZE;
  UINTN left = Bound - used;
  // Measured against the room left. "ab" with bound 6 leaves 4, so "cde" and its NUL fit; bound 5
  // leaves 3 and fails.
  UINTN length = StrLenBounded(Source, left);
  if (length >= left) return EFI_BUFFER_TOO_SMALL;
  if (Overlap(Destination, Bound * sizeof(CHAR16), Source, (length + 1) * sizeof(CHAR16))) return EFI_ACCESS_DENIED;
  for (UINTN i = 0; i <= length; ++i) Destination[used + i] = Source[i];
  return EFI_SUCCESS;
}

EFI_STATUS AsciiToWide(const CHAR8 *Source, CHAR16 *Destination, UINTN Bound) {
  if (Destination == nullptr || Source == nullptr || BadBound(Bound)) return EFI_INVALID_PARAMETER;
  UINTN length = AsciiLenBounded(Source, Bound);
  if (length >= Bound) return EFI_BUFFER_TOO_SMALL;
  if (Overlap(Destination, Bound * sizeof(CHAR16), Source, length + 1)) return EFI_ACCESS_DENIED;
  // Through UINT8 first, or a signed 0xE9 would widen to 0xFFE9.
  for (UINTN i = 0; i <= length; ++i) Destination[i] = (CHAR16)(UINT8)Source[i];
  return EFI_SUCCESS;
}

INTN AsciiCompareN(const CHAR8 *First, const CHAR8 *Second, UINTN Count) {
  for (UINTN i = 0; i < Count; ++i) {
    if (First[i] != Second[i]) return (INTN)(INT8)First[i] - (INTN)(INT8)Second[i];
    if (First[i] == 0) return 0;
  }
  return 0;
}

const CHAR16 *FindOffsetKeyword(const CHAR16 *String) {
  static const CHAR16 kKeyword[] = u"OFFSET";
  if (String == nullptr) return nullptr;
  for (UINTN at = 0; at < kMaxStringCharacters && String[at] != 0; ++at) {
    // A NUL in the text matches no keyword character, so the comparison stops there and never
    // reads beyond it.
    UINTN i = 0;
    while (kKeyword[i] != 0 && String[at + i] == kKeyword[i]) ++i;
    if (kKeyword[i] == 0) return String + at;
  }
  return nullptr;
}

}  // namespace setup
