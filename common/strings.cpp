#include "common/strings.h"

namespace {
constexpr UINTN kMaxCharacters = 1000000;
}

UINTN StrLenBounded(const CHAR16 *String, UINTN Bound) {
  if (String == nullptr) return 0;
  for (UINTN i = 0; i < Bound; ++i)
    if (String[i] == 0) return i;
  return Bound;
}

UINTN StrLength(const CHAR16 *String) { return StrLenBounded(String, kMaxCharacters); }

UINTN AsciiLength(const CHAR8 *String) {
  if (String == nullptr) return 0;
  // One past the limit tells an over-long string from one of exactly the limit.
  for (UINTN i = 0; i <= kMaxCharacters; ++i)
    if (String[i] == 0) return i;
  return kMaxCharacters + 1;
}

const CHAR16 *StrFind(const CHAR16 *Text, const CHAR16 *Pattern) {
  if (Text == nullptr || Pattern == nullptr) return nullptr;
  if (Pattern[0] == 0) return Text;
  for (; *Text != 0; ++Text) {
    // The inner loop cannot run past the end of the text: its NUL differs from the non-NUL pattern
    // character it is compared with.
    UINTN i = 0;
    while (Pattern[i] != 0 && Text[i] == Pattern[i]) ++i;
    if (Pattern[i] == 0) return Text;
  }
  return nullptr;
}

VOID *MemCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *d = (UINT8 *)Destination;
  const UINT8 *s = (const UINT8 *)Source;
  if (Length == 0 || d == s) return Destination;
  // Eight bytes a step: the setup driver copies megabytes of packages at start. Each word
  // is read whole before it is written, and a forward copy never writes ahead of what it
  // still has to read (nor a backward one behind), so overlapping areas copy as bytes do.
  UINTN words = Length / 8;
  if (d < s || d >= s + Length) {
    for (UINTN w = 0; w < words; ++w) {
      UINT64 v;
      __builtin_memcpy(&v, s + w * 8, 8);
      __builtin_memcpy(d + w * 8, &v, 8);
    }
    for (UINTN i = words * 8; i < Length; ++i) d[i] = s[i];
  } else {
    // The destination starts inside the source: copy from the end.
    for (UINTN i = Length; i-- > words * 8;) d[i] = s[i];
    for (UINTN w = words; w-- > 0;) {
      UINT64 v;
      __builtin_memcpy(&v, s + w * 8, 8);
      __builtin_memcpy(d + w * 8, &v, 8);
    }
  }
  return Destination;
}

VOID *MemZero(VOID *Buffer, UINTN Length) {
  UINT8 *d = (UINT8 *)Buffer;
  for (UINTN i = 0; i < Length; ++i) d[i] = 0;
  return Buffer;
}
