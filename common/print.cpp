/*
 * Formats printf-like text into a UCS-2 or ASCII buffer, or just counts the characters it would
 * take. FormatCore scans the format, gathers the flags, width and precision of a conversion and
 * passes its argument to an emitter. The emitters share one Output, which handles bounds, counting
 * and termination. GUIDs, times and unnamed status codes are first built as ASCII by a nested
 * FormatAsciiValue call and then padded like any text. Arguments are fetched as 64-bit values
 * whatever the conversion, so callers must pass them at that width.
 */
#include "common/print.h"

namespace {

// Flags gathered between '%' and the conversion character.
constexpr UINT32 kLeftJustify = 0x001;
constexpr UINT32 kPrefixSign = 0x002;
constexpr UINT32 kPrefixBlank = 0x004;
constexpr UINT32 kComma = 0x008;
constexpr UINT32 kPrefixZero = 0x010;
// This bit and kPrecision record that a value was given, because 0 is a meaningful width or
// precision.
constexpr UINT32 kWidth = 0x020;
constexpr UINT32 kPrecision = 0x040;
constexpr UINT32 kLong = 0x080;

// Text of one numeric, GUID, time or status conversion.
constexpr UINTN kValueCharacters = 38;

// With only capitals here, x and X print the same digits; they differ in zero fill alone.
const CHAR8 kDigits[] = "0123456789ABCDEF";

// Indexed directly by the status value, so the order is fixed.
const CHAR8 *const kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Indexed by the error code minus one, so the reserved entries must stay to keep later names in
// step.
const CHAR8 *const kErrorNames[] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",   "Bad Buffer Size", "Buffer Too Small",
    "Not Ready",            "Device Error",       "Write Protected", "Out of Resources", "Volume Corrupt",
    "Volume Full",          "No Media",           "Media changed", "Not Found",       "Access Denied",
    "No Response",          "No mapping",         "Time out",      "Not started",     "Already started",
    "Aborted",              "ICMP Error",         "TFTP Error",    "Protocol Error",  "Incompatible Version",
    "Security Violation",   "CRC Error",          "End of Media",  "Reserved (29)",   "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
};
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == 33);

// An unsigned sum that wraps is smaller than either operand; it is then clamped to the maximum.
inline UINTN SaturatingAdd(UINTN a, UINTN b) { return a + b < a ? ~(UINTN)0 : a + b; }

// A text of either width, read by index.
struct Text {
  const VOID *Chars;
  bool Wide;
  // Going through UINT8 keeps an ASCII byte such as 0xE9 at 0x00E9 where a signed CHAR8 would
  // extend it to 0xFFE9.
  UINT16 At(UINTN i) const {
    return Wide ? (UINT16)((const CHAR16 *)Chars)[i] : (UINT16)(UINT8)((const CHAR8 *)Chars)[i];
  }
  // Index of the first NUL below Bound, else Bound.
  UINTN Length(UINTN Bound) const {
    UINTN n = 0;
    while (n < Bound && At(n) != 0) ++n;
    return n;
  }
};

// Where the characters go: stored (capacity - 1 at most) or only counted.
struct Output {
  VOID *Buffer;
  // Counted in characters, not bytes, and includes the slot for the terminator.
  UINTN Capacity;
  bool Wide;
  bool Counting;
  // Both the index of the next character and the final result, without the terminator.
  UINTN Count;

  // One slot stays reserved for the NUL: a capacity of 4 is full at 3 characters.
  bool Full() const { return !Counting && Count + 1 >= Capacity; }

  void Put(UINT16 c) {
    if (Counting) {
      Count = SaturatingAdd(Count, 1);
      return;
    }
    if (Full()) return;
    // Narrow output keeps only the low byte of a character, so 0x20AC is stored as 0xAC.
    if (Wide)
      ((CHAR16 *)Buffer)[Count] = (CHAR16)c;
    else
      ((CHAR8 *)Buffer)[Count] = (CHAR8)(UINT8)c;
    ++Count;
  }

  // Counting adds the number at once, so that a huge width or precision costs nothing.
  void Repeat(UINT16 c, UINTN n) {
    if (Counting) {
      Count = SaturatingAdd(Count, n);
      return;
    }
    while (n-- > 0 && !Full()) Put(c);
  }

  void PutText(const Text &t, UINTN n) {
    for (UINTN i = 0; i < n && !Full(); ++i) Put(t.At(i));
  }

  void Terminate() {
    if (Counting) return;
    // Storing stops at Capacity - 1, so this index is still inside the buffer.
    if (Wide)
      ((CHAR16 *)Buffer)[Count] = 0;
    else
      ((CHAR8 *)Buffer)[Count] = 0;
  }
};

struct Conversion {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// A text argument: at most Precision characters of it, padded with blanks to the width.
void EmitText(Output &out, const Conversion &conv, const Text &text) {
  UINTN bound = FORMAT_MAX_CHARACTERS;  // an unterminated argument stops at the engine's limit
  // The precision limits reading as well as output, so a text without a NUL can be printed by
  // giving its length. With width 8 and precision 3, "abcdef" becomes five blanks and "abc".
  if ((conv.Flags & kPrecision) != 0 && conv.Precision < bound) bound = conv.Precision;
  UINTN length = text.Length(bound);
  UINTN pad = (conv.Flags & kWidth) != 0 && conv.Width > length ? conv.Width - length : 0;
  if ((conv.Flags & kLeftJustify) == 0) out.Repeat(' ', pad);
  if (out.Counting)
    out.Count = SaturatingAdd(out.Count, length);
  else
    out.PutText(text, length);
  if ((conv.Flags & kLeftJustify) != 0) out.Repeat(' ', pad);
}

void EmitAscii(Output &out, const Conversion &conv, const CHAR8 *s) { EmitText(out, conv, Text{s, false}); }

// Sign or blank prefix, zeros up to the precision, the digits (grouped with commas when
// asked), all padded with blanks to the width.
void EmitNumber(Output &out, Conversion conv, UINT64 magnitude, bool negative, UINT32 radix) {
  CHAR8 prefix = 0;
  if (negative)
    prefix = '-';
  else if ((conv.Flags & kPrefixSign) != 0)
    prefix = '+';
  else if ((conv.Flags & kPrefixBlank) != 0)
    prefix = ' ';
  UINTN prefixLength = prefix != 0 ? 1 : 0;

  // The default of 1 makes zero print as "0"; an explicit precision of 0 prints no digit for it.
  UINTN precision = (conv.Flags & kPrecision) != 0 ? conv.Precision : 1;
  // Grouping overrides both the precision and zero fill, even in radix 16 where no commas are
  // added.
  if ((conv.Flags & kComma) != 0) {
    precision = 1;
    conv.Flags &= ~kPrefixZero;
  }
  // Zero fill applies only with a width and without left justification or a precision. For -42 in
  // "%05d" the prefix leaves a precision of 4, which gives "-0042".
  if ((conv.Flags & (kPrefixZero | kWidth | kLeftJustify | kPrecision)) == (kPrefixZero | kWidth)) {
    // Zero-fill the whole field, prefix included.
    precision = conv.Width > prefixLength ? conv.Width - prefixLength : 0;
    // A field with no room beyond its prefix would otherwise drop the single digit of a zero
    // value.
    if (precision == 0) precision = 1;
  }

  // Digits are produced backwards into the value buffer.
  CHAR8 value[kValueCharacters];
  // The longest case is a 20-digit decimal with 6 commas and a NUL, 27 characters in all, so the
  // 38-character buffer suffices.
  UINTN at = kValueCharacters;
  UINTN digits = 0;
  value[--at] = 0;
  if (magnitude != 0 || precision != 0) {
    do {
      // Building from the right, a comma goes in before the fourth and seventh digits: 1234567
      // becomes "1,234,567". The digit count leaves commas out, so the grouping stays in step.
      if ((conv.Flags & kComma) != 0 && radix == 10 && digits != 0 && digits % 3 == 0) value[--at] = ',';
      value[--at] = kDigits[magnitude % radix];
      magnitude /= radix;
      ++digits;
    } while (magnitude != 0);
  }
  UINTN textLength = kValueCharacters - 1 - at;
  UINTN zeros = precision > digits ? precision - digits : 0;
  // Saturating keeps a huge precision from wrapping to a small field, which would produce false
  // padding.
  UINTN field = SaturatingAdd(SaturatingAdd(prefixLength, zeros), textLength);
  UINTN pad = (conv.Flags & kWidth) != 0 && conv.Width > field ? conv.Width - field : 0;

  if ((conv.Flags & kLeftJustify) == 0) out.Repeat(' ', pad);
  if (prefix != 0) out.Put((UINT8)prefix);
  out.Repeat('0', zeros);
  out.PutText(Text{value + at, false}, textLength);
  if ((conv.Flags & kLeftJustify) != 0) out.Repeat(' ', pad);
}

void EmitGuid(Output &out, const Conversion &conv, const EFI_GUID *guid) {
  if (guid == nullptr) return EmitAscii(out, conv, "<null guid>");
  CHAR8 text[kValueCharacters];
  // The text is 32 digits and 4 hyphens, 36 characters plus the NUL. The casts widen the fields to
  // what the engine fetches per argument.
  FormatAsciiValue(text, sizeof(text), 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", (UINTN)guid->Data1,
                   (UINTN)guid->Data2, (UINTN)guid->Data3, (UINTN)guid->Data4[0], (UINTN)guid->Data4[1],
                   (UINTN)guid->Data4[2], (UINTN)guid->Data4[3], (UINTN)guid->Data4[4], (UINTN)guid->Data4[5],
                   (UINTN)guid->Data4[6], (UINTN)guid->Data4[7]);
  EmitAscii(out, conv, text);
}

void EmitTime(Output &out, const Conversion &conv, const EFI_TIME *time) {
  if (time == nullptr) return EmitAscii(out, conv, "<null time>");
  CHAR8 text[kValueCharacters];
  // Fields within their normal ranges give 17 characters, and even the largest values the fields
  // can hold fit the buffer.
  FormatAsciiValue(text, sizeof(text), 0, "%02d/%02d/%04d  %02d:%02d", (UINTN)time->Month, (UINTN)time->Day,
                   (UINTN)time->Year, (UINTN)time->Hour, (UINTN)time->Minute);
  EmitAscii(out, conv, text);
}

void EmitStatus(Output &out, const Conversion &conv, EFI_STATUS status) {
  const UINT64 errorBit = 0x8000000000000000ULL;
  const UINTN warnings = sizeof(kWarningNames) / sizeof(kWarningNames[0]);
  const UINTN errors = sizeof(kErrorNames) / sizeof(kErrorNames[0]);
  if (status < warnings) return EmitAscii(out, conv, kWarningNames[status]);
  if ((status & errorBit) != 0) {
    UINT64 code = status & ~errorBit;
    // For 0x8000000000000002 the code is 2, which selects entry 1, "Invalid Parameter".
    if (code >= 1 && code <= errors) return EmitAscii(out, conv, kErrorNames[code - 1]);
  }
  CHAR8 text[kValueCharacters];
  FormatAsciiValue(text, sizeof(text), 0, "%08X", (UINTN)status);
  EmitAscii(out, conv, text);
}

bool IsDigit(UINT16 c) { return c >= '0' && c <= '9'; }

}  // namespace

// Returns the number of characters without the terminator. A rejected call returns 0 and leaves
// the buffer untouched, so 0 can mean either a refusal or an empty result.
UINTN FormatCore(VOID *Buffer, UINTN Capacity, UINT32 Options, const VOID *Format, EFI_VA_LIST Args) {
  const bool counting = (Options & FORMAT_COUNT_ONLY) != 0;
  if (Format == nullptr) return 0;
  if (!counting && (Buffer == nullptr || Capacity == 0)) return 0;
  if (Capacity > FORMAT_MAX_CHARACTERS) return 0;
  const Text format{Format, (Options & FORMAT_FORMAT_UCS2) != 0};
  // Measuring to one past the limit separates a format of exactly the maximum length from a longer
  // one, without reading further.
  if (format.Length(FORMAT_MAX_CHARACTERS + 1) > FORMAT_MAX_CHARACTERS) return 0;

  Output out{Buffer, Capacity, (Options & FORMAT_OUTPUT_UCS2) != 0, counting, 0};
  UINTN i = 0;
  // Once the buffer is full, the rest of the format is skipped and its arguments are not fetched.
  // In counting mode this never happens.
  while (!out.Full()) {
    UINT16 c = format.At(i);
    if (c == 0) break;

    if (c == '%') {
      ++i;
      Conversion conv{0, 0, 0};
      // Flags, width and precision until the conversion character.
      for (;;) {
        c = format.At(i);
        if (c == '-') {
          conv.Flags |= kLeftJustify;
        } else if (c == '+') {
          conv.Flags |= kPrefixSign;
        } else if (c == ' ') {
          conv.Flags |= kPrefixBlank;
        } else if (c == ',') {
          conv.Flags |= kComma;
        } else if (c == 'l' || c == 'L') {
          conv.Flags |= kLong;
        } else if (c == '.') {
          conv.Flags |= kPrecision;
          // A dot without digits therefore means precision 0, and numbers that follow it set the
          // precision instead of the width.
          conv.Precision = 0;
        } else if (c == '*') {
          // A star takes its value from the argument list ahead of the value to be converted.
          UINTN value = (UINTN)EFI_VA_ARG(Args, UINT64);
          if ((conv.Flags & kPrecision) != 0) {
            conv.Precision = value;
          } else {
            conv.Flags |= kWidth;
            conv.Width = value;
          }
        } else if (IsDigit(c)) {
          // A leading 0 is both a flag and part of the width: "%08x" sets kPrefixZero and then a
          // width of 8.
          if (c == '0' && (conv.Flags & kPrecision) == 0) conv.Flags |= kPrefixZero;
          UINTN value = 0;
          for (; IsDigit(format.At(i)); ++i) {
            UINTN digit = (UINTN)(format.At(i) - '0');
            // The division tests for overflow before multiplying, so an oversized number sticks at
            // the maximum.
            value = value > (~(UINTN)0 - digit) / 10 ? ~(UINTN)0 : value * 10 + digit;
          }
          if ((conv.Flags & kPrecision) != 0) {
            conv.Precision = value;
          } else {
            conv.Flags |= kWidth;
            conv.Width = value;
          }
          // The inner loop already stands past the digits, so the common increment below must be
          // skipped.
          continue;
        } else {
          break;
        }
        ++i;
      }

      if (c == 0) break;                  // the format ended inside the conversion
      if (c == '\r' || c == '\n') continue;  // handled as an ordinary line end below
      ++i;

      const bool isLong = (conv.Flags & kLong) != 0;
      switch (c) {
        case 'd': {
          UINT64 raw = EFI_VA_ARG(Args, UINT64);
          // Without l only the low 32 bits count, as a signed number: 0xFFFFFFFF prints as -1.
          INT64 value = isLong ? (INT64)raw : (INT64)(INT32)(UINT32)raw;
          bool negative = value < 0;
          // Negating in unsigned arithmetic also handles the smallest INT64, whose magnitude does
          // not fit a signed value.
          EmitNumber(out, conv, negative ? 0 - (UINT64)value : (UINT64)value, negative, 10);
          break;
        }
        case 'u': {
          UINT64 raw = EFI_VA_ARG(Args, UINT64);
          conv.Flags &= ~kPrefixSign;
          EmitNumber(out, conv, isLong ? raw : (UINT32)raw, false, 10);
          break;
        }
        case 'X':
          // Takes effect only with a width: 0x1F under "%8X" prints as 0000001F, and under "%8x"
          // with blanks instead.
          conv.Flags |= kPrefixZero;
          [[fallthrough]];
        case 'x': {
          UINT64 raw = EFI_VA_ARG(Args, UINT64);
          EmitNumber(out, conv, isLong ? raw : (UINT32)raw, false, 16);
          break;
        }
        case 'p': {
          UINT64 raw = EFI_VA_ARG(Args, UINT64);
          conv.Flags &= ~(kPrefixSign | kPrefixBlank);
          conv.Flags |= kPrefixZero;
          // Pointers keep all 64 bits with or without l.
          EmitNumber(out, conv, raw, false, 16);
          break;
        }
        case 'c': {
          // A NUL argument makes an empty text, so only the padding appears.
          CHAR16 ch[2] = {(CHAR16)(UINT16)EFI_VA_ARG(Args, UINT64), 0};
          EmitText(out, conv, Text{ch, true});
          break;
        }
        case 'a': {
          const CHAR8 *s = (const CHAR8 *)(UINTN)EFI_VA_ARG(Args, UINT64);
          EmitText(out, conv, s != nullptr ? Text{s, false} : Text{"<null string>", false});
          break;
        }
        case 's':
        case 'S': {
          const CHAR16 *s = (const CHAR16 *)(UINTN)EFI_VA_ARG(Args, UINT64);
          EmitText(out, conv, s != nullptr ? Text{s, true} : Text{"<null string>", false});
          break;
        }
        case 'g':
          EmitGuid(out, conv, (const EFI_GUID *)(UINTN)EFI_VA_ARG(Args, UINT64));
          break;
        case 't':
          EmitTime(out, conv, (const EFI_TIME *)(UINTN)EFI_VA_ARG(Args, UINT64));
          break;
        case 'r':
          EmitStatus(out, conv, (EFI_STATUS)EFI_VA_ARG(Args, UINT64));
          break;
        default: {
          // '%' and any other character stand for themselves.
          CHAR16 ch[2] = {(CHAR16)c, 0};
          // No argument is fetched here, but width and precision still apply.
          EmitText(out, conv, Text{ch, true});
          break;
        }
      }
      continue;
    }

    // A line feed, alone or paired with a carriage return in either order, becomes one CR LF pair.
    // A lone carriage return passes through unchanged.
    if (c == '\n') {
      out.Put('\r');
      out.Put('\n');
      ++i;
      if (format.At(i) == '\r') ++i;
    } else if (c == '\r' && format.At(i + 1) == '\n') {
      out.Put('\r');
      out.Put('\n');
      i += 2;
    } else {
      out.Put(c);
      ++i;
    }
  }

  out.Terminate();
  return out.Count;
}

UINTN EFIAPI FormatUcs2(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  // The size arrives in bytes, and an odd byte is dropped: 9 bytes hold 4 characters, terminator
  // included.
  UINTN n = FormatCore(Buffer, BufferSize / sizeof(CHAR16), FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2, Format, args);
  EFI_VA_END(args);
  return n;
}

UINTN EFIAPI FormatAsciiValue(CHAR8 *Buffer, UINTN Capacity, UINT32 Options, const CHAR8 *Format, ...) {
  EFI_VA_LIST args;
  EFI_VA_START(args, Format);
  // Masking the options keeps both the format and the output ASCII, whatever width flags the
  // caller passes.
  UINTN n = FormatCore(Buffer, Capacity, Options & FORMAT_COUNT_ONLY, Format, args);
  EFI_VA_END(args);
  return n;
}
