#include "setup/hii/config_header.h"

#include "common/pool.h"

namespace setup {

namespace {

// Both cases are accepted. NUL and "&" give -1, so the digit loops stop at the end of an element
// or of the text without a separate test.
int HexValue(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// A Text that ends early differs from Prefix at its NUL, so nothing beyond that NUL is read.
bool StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (; *Prefix != 0; ++Text, ++Prefix)
    if (*Text != *Prefix) return false;
  return true;
}

// Characters before the next "&" or NUL, or kConfigStringMaxChars + 1 when neither comes.
UINTN ElementLength(const CHAR16 *Text) {
  UINTN n = 0;
  while (n <= kConfigStringMaxChars && Text[n] != 0 && Text[n] != u'&') ++n;
  return n;
}

// Header layout: "GUID=" at 0, 32 digits at 5, "&NAME=" at 37, name digits from 43.
constexpr UINTN kGuidDigitsAt = 5;
constexpr UINTN kNameAmpersandAt = 37;
constexpr UINTN kNameDigitsAt = 43;

}  // namespace

EFI_STATUS HexToBytes(UINT8 *Buffer, UINTN *Length, const CHAR16 *Text, UINTN *DigitsUsed) {
  if (Length == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  UINTN digits = 0;
  while (digits < kConfigStringMaxChars && HexValue(Text[digits]) >= 0) ++digits;
  // Rounded up, so an odd last digit still gets a byte: "ABC" needs 2 bytes and becomes AB C0.
  UINTN needed = (digits + 1) / 2;
  EFI_STATUS status = EFI_SUCCESS;
  // Tested before Buffer, so a NULL Buffer with too small a *Length works as a size query: both
  // outputs are still set below.
  if (needed > *Length) {
    status = EFI_BUFFER_TOO_SMALL;
  } else if (needed > 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  } else {
    for (UINTN i = 0; i < needed; ++i) {
      UINT8 high = static_cast<UINT8>(HexValue(Text[2 * i]));
      UINT8 low = 2 * i + 1 < digits ? static_cast<UINT8>(HexValue(Text[2 * i + 1])) : 0;
      Buffer[i] = static_cast<UINT8>(high << 4 | low);
    }
  }
  *Length = needed;
  if (DigitsUsed != nullptr) *DigitsUsed = digits;
  return status;
}

EFI_STATUS HexToWideName(CHAR16 *Buffer, UINTN *Size, const CHAR16 *Text) {
  if (Size == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = ElementLength(Text);
  if (length > kConfigStringMaxChars) return EFI_INVALID_PARAMETER;
  UINTN characters = length / 4;
  UINTN needed = characters * 2 + 2;
  // Saved before *Size is overwritten; the needed size is reported even when the digits then turn
  // out not to decode.
  UINTN given = *Size;
  *Size = needed;
  if (given < needed || Buffer == nullptr) return EFI_BUFFER_TOO_SMALL;
  if (characters == 0) {
    Buffer[0] = 0;
    // The empty string fits, yet the status is not success, which makes ParseConfigHeader refuse
    // an empty name.
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN i = 0; i < characters; ++i) {
    UINT16 value = 0;
    for (UINTN d = 0; d < 4; ++d) {
      int v = HexValue(Text[4 * i + d]);
      if (v < 0) return EFI_INVALID_PARAMETER;
      value = static_cast<UINT16>(value << 4 | v);
    }
    // A NUL inside the name would make it name another variable than the text says.
    if (value == 0) return EFI_INVALID_PARAMETER;
    Buffer[i] = static_cast<CHAR16>(value);
  }
  Buffer[characters] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ParseConfigHeader(const CHAR16 *Config, EFI_GUID *Guid, CHAR16 **Name) {
  if (Guid == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  *Name = nullptr;
  if (Config == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i <= kNameDigitsAt; ++i)
    if (Config[i] == 0) return EFI_INVALID_PARAMETER;  // not longer than 43 characters
  // The keywords "GUID=" and "NAME=" are taken on trust: only the '&' before NAME is looked at.
  if (Config[kNameAmpersandAt] != u'&') return EFI_INVALID_PARAMETER;

  // All 32 characters must be digits: fewer would leave GUID bytes unset.
  EFI_GUID guid;
  UINTN length = sizeof guid, digits = 0;
  EFI_STATUS status = HexToBytes(reinterpret_cast<UINT8 *>(&guid), &length, Config + kGuidDigitsAt, &digits);
  if (status != EFI_SUCCESS || digits != 32) return EFI_INVALID_PARAMETER;

  const CHAR16 *nameDigits = Config + kNameDigitsAt;
  UINTN count = ElementLength(nameDigits);
  if (count > kConfigStringMaxChars || nameDigits[count] != u'&') return EFI_INVALID_PARAMETER;

  UINTN size = count * 2 + 2;
  CHAR16 *name = static_cast<CHAR16 *>(PoolAlloc(size));
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  *Name = name;
  if (HexToWideName(name, &size, nameDigits) != EFI_SUCCESS) return EFI_INVALID_PARAMETER;
  *Guid = guid;
  return EFI_SUCCESS;
}

// *ErrorAt moves on before each pair is tested, so a failure leaves it at the pair being read.
// With name digits 0041 and PATH=00, the PATH pair starts at 43 + 4 = 47 and *End is 47 + 6 + 2 =
// 55.
EFI_STATUS CheckConfigHeader(const CHAR16 *Config, UINTN *ErrorAt, UINTN *PathAt, UINTN *End) {
  if (Config == nullptr || ErrorAt == nullptr || PathAt == nullptr || End == nullptr) return EFI_INVALID_PARAMETER;
  *ErrorAt = 0;
  if (!StartsWith(Config, u"GUID=")) return EFI_INVALID_PARAMETER;
  for (UINTN i = kGuidDigitsAt; i < kNameAmpersandAt; ++i)
    if (HexValue(Config[i]) < 0) return EFI_INVALID_PARAMETER;
  // 32 digits and then the NAME pair: a 33rd digit is a GUID error.
  if (Config[kNameAmpersandAt] != u'&') return EFI_INVALID_PARAMETER;
  *ErrorAt = kNameAmpersandAt;
  if (!StartsWith(Config + kNameAmpersandAt, u"&NAME=")) return EFI_INVALID_PARAMETER;
  UINTN nameDigits = ElementLength(Config + kNameDigitsAt);
  // Zero digits pass here, whereas ParseConfigHeader refuses an empty name.
  if (nameDigits > kConfigStringMaxChars || nameDigits % 4 != 0) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < nameDigits; ++i)
    if (HexValue(Config[kNameDigitsAt + i]) < 0) return EFI_INVALID_PARAMETER;
  UINTN pathAt = kNameDigitsAt + nameDigits;
  *ErrorAt = pathAt;
  if (!StartsWith(Config + pathAt, u"&PATH=")) return EFI_INVALID_PARAMETER;
  UINTN pathDigits = ElementLength(Config + pathAt + 6);
  if (pathDigits == 0 || pathDigits > kConfigStringMaxChars || pathDigits % 2 != 0) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < pathDigits; ++i)
    if (HexValue(Config[pathAt + 6 + i]) < 0) return EFI_INVALID_PARAMETER;
  *PathAt = pathAt;
  *End = pathAt + 6 + pathDigits;
  return EFI_SUCCESS;
}

// The text before the name only has to be long enough; its keywords and digits are not compared,
// so a TRUE result says nothing about the GUID or NAME. The outputs are written only on success.
BOOLEAN FindConfigPath(const CHAR16 *Config, const CHAR16 **Digits, UINTN *Count, const CHAR16 **End) {
  if (Config == nullptr || Digits == nullptr || Count == nullptr || End == nullptr) return FALSE;
  for (UINTN i = 0; i <= kNameDigitsAt; ++i)
    if (Config[i] == 0) return FALSE;
  const CHAR16 *after = Config + kNameDigitsAt;
  UINTN nameCount = ElementLength(after);
  if (nameCount > kConfigStringMaxChars || after[nameCount] != u'&') return FALSE;
  after += nameCount;
  if (!StartsWith(after, u"&PATH=")) return FALSE;
  const CHAR16 *digits = after + 6;
  UINTN count = ElementLength(digits);
  if (count == 0 || count > kConfigStringMaxChars || count % 2 != 0) return FALSE;
  for (UINTN i = 0; i < count; ++i)
    if (HexValue(digits[i]) < 0) return FALSE;
  *Digits = digits;
  *Count = count;
  *End = digits + count;
  return TRUE;
}

BOOLEAN HexDigitsEqualBytes(const CHAR16 *Digits, UINTN Count, const UINT8 *Bytes, UINTN Size) {
  // The count must match exactly, which keeps the loop inside Digits and stops a mere prefix from
  // counting as equal.
  if (Digits == nullptr || Bytes == nullptr || Count != Size * 2) return FALSE;
  for (UINTN i = 0; i < Size; ++i) {
    int high = HexValue(Digits[2 * i]), low = HexValue(Digits[2 * i + 1]);
    if (high < 0 || low < 0 || (high << 4 | low) != Bytes[i]) return FALSE;
  }
  return TRUE;
}

}  // namespace setup
