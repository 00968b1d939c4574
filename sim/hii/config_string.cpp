#include "sim/hii/config_string.h"

#include <cstring>

namespace sim {
namespace {

// Every character of a configuration string passes here, several times over: one
// unsigned compare per range ('A'-'F' folded onto 'a'-'f' by the case bit).
int HexDigit(CHAR16 c) {
  unsigned digit = static_cast<unsigned>(c) - u'0';
  if (digit < 10) return static_cast<int>(digit);
  unsigned letter = (static_cast<unsigned>(c) | 0x20u) - u'a';
  if (letter < 6) return static_cast<int>(letter) + 10;
  return -1;
}

// Tests `pos > length` first because the subtraction after it is unsigned and would wrap to a huge
// remainder.
bool At(const CHAR16 *text, size_t length, size_t pos, const char *keyword) {
  size_t n = std::strlen(keyword);
  if (pos > length || length - pos < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[pos + i] != static_cast<CHAR16>(keyword[i])) return false;
  return true;
}

// Hex digits from pos up to the next '&' or the end; false when a character in that run
// is not a hex digit or the run is empty.
bool HexRun(const CHAR16 *text, size_t length, size_t pos, size_t &end) {
  end = pos;
  while (end < length && text[end] != u'&') {
    if (HexDigit(text[end]) < 0) return false;
    ++end;
  }
  return end > pos;
}

// The end of the run from pos up to the next '&' or the end, whatever its characters.
size_t RunEnd(const CHAR16 *text, size_t length, size_t pos) {
  while (pos < length && text[pos] != u'&') ++pos;
  return pos;
}

// The digits [from, to) into out, two per byte, most significant first within a byte;
// false when one is not a hex digit. (to - from) is even. Decoding checks each digit, so
// a run is read once, not checked and then read again.
bool HexBytes(const CHAR16 *text, size_t from, size_t to, uint8_t *out) {
  for (size_t i = from; i < to; i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if ((hi | lo) < 0) return false;  // either is -1
    *out++ = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// A <Number>: leading zeros are free, the value must fit 64 bits.
bool Number(const CHAR16 *text, size_t length, size_t pos, uint64_t &value, size_t &end) {
  end = RunEnd(text, length, pos);
  if (end == pos) return false;
  value = 0;
  for (size_t i = pos; i < end; ++i) {
    int d = HexDigit(text[i]);
    if (d < 0 || value >> 60) return false;
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return true;
}

// A lax <Number>: every character up to the next '&' or the end, a non-hex one as 0,
// the low 64 bits kept; never fails.
uint64_t LaxNumber(const CHAR16 *text, size_t length, size_t pos, size_t &end) {
  uint64_t value = 0;
  for (end = pos; end < length && text[end] != u'&'; ++end) {
    int d = HexDigit(text[end]);
    value = (value << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  return value;
}

bool IsLabelChar(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool Reserved(const std::u16string &label) {
  static const char *const kWords[] = {"GUID", "NAME", "PATH", "OFFSET", "WIDTH", "VALUE", "ALTCFG"};
  for (const char *w : kWords)
    if (label == ConfigAscii(w)) return true;
  return false;
}

const char kDigits[] = "0123456789abcdef";

// Digits go to the text through a small buffer: appended, a run of them is copied at
// once, where a text resized for them would first be filled one character at a time.
// Two digits per byte, the bytes in memory order or, backwards, from the last.
void AppendHexBytes(std::u16string &out, const uint8_t *bytes, size_t count, bool backwards) {
  CHAR16 buf[128];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (n == sizeof buf / sizeof *buf) {
      out.append(buf, n);
      n = 0;
    }
    uint8_t b = bytes[backwards ? count - 1 - i : i];
    buf[n] = static_cast<CHAR16>(kDigits[b >> 4]);
    buf[n + 1] = static_cast<CHAR16>(kDigits[b & 15]);
    n += 2;
  }
  out.append(buf, n);
}

}  // namespace

size_t ConfigLength(const CHAR16 *text) {
  if (!text) return kNoConfigEnd;
  // Four characters per bound check (each read only after the one before it was no NUL):
  // every string crosses here several times, its values' digits included.
  static_assert(kMaxConfigChars % 4 == 0);
  for (size_t i = 0; i < kMaxConfigChars; i += 4) {
    if (text[i] == 0) return i;
    if (text[i + 1] == 0) return i + 1;
    if (text[i + 2] == 0) return i + 2;
    if (text[i + 3] == 0) return i + 3;
  }
  return text[kMaxConfigChars] == 0 ? kMaxConfigChars : kNoConfigEnd;
}

bool ParseConfigHeader(const CHAR16 *text, size_t length, size_t pos, ConfigHeader &out, size_t &errorAt) {
  // The GUID pair starts the request: a failure there is reported at the request's
  // start (its '&' when it is not the first of a multi-string).
  size_t pairStart = pos > 0 && text[pos - 1] == u'&' ? pos - 1 : pos;
  out = ConfigHeader{};
  out.start = pos;
  size_t end = 0;
  errorAt = pairStart;
  if (!At(text, length, pos, "GUID=")) return false;
  pos += 5;
  end = RunEnd(text, length, pos);
  EFI_GUID guid;
  if (end - pos != 32 || !HexBytes(text, pos, end, reinterpret_cast<uint8_t *>(&guid))) return false;
  out.guid = guid;
  pos = end;

  errorAt = pos;
  if (!At(text, length, pos, "&NAME=")) return false;
  pos += 6;
  end = RunEnd(text, length, pos);
  if ((end - pos) % 4 != 0) return false;
  out.name.resize((end - pos) / 4);  // every request and response carries a header
  for (size_t i = pos, n = 0; i < end; i += 4, ++n) {
    int d0 = HexDigit(text[i]), d1 = HexDigit(text[i + 1]), d2 = HexDigit(text[i + 2]), d3 = HexDigit(text[i + 3]);
    if ((d0 | d1 | d2 | d3) < 0) return false;  // one is -1
    out.name[n] = static_cast<CHAR16>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
  }
  pos = end;

  errorAt = pos;
  if (!At(text, length, pos, "&PATH=")) return false;
  pos += 6;
  end = RunEnd(text, length, pos);
  if (end == pos || (end - pos) % 2 != 0) return false;
  out.path.resize((end - pos) / 2);
  if (!HexBytes(text, pos, end, out.path.data())) return false;
  out.end = end;
  return true;
}

bool ParseConfigElements(const CHAR16 *text, size_t length, size_t pos, ConfigBody body, bool blockOnly,
                         std::vector<ConfigElement> &out, size_t &end, size_t &errorAt, BlockNumbers numbers) {
  const bool lax = numbers == BlockNumbers::Lax;
  while (pos < length && !At(text, length, pos, "&GUID=")) {
    errorAt = pos;
    if (text[pos] != u'&') return false;  // only after a value that ran into garbage
    if (lax && pos + 1 == length) {
      pos = length;  // a trailing '&' ends the elements
      break;
    }
    ConfigElement e;
    e.at = pos;
    size_t valueEnd = 0;
    if (lax && At(text, length, pos, "&OFFSET=")) {
      e.offset = LaxNumber(text, length, pos + 8, valueEnd);
      pos = valueEnd;
      errorAt = pos;
      if (!At(text, length, pos, "&WIDTH=")) return false;
      e.width = LaxNumber(text, length, pos + 7, valueEnd);
      pos = valueEnd;
      if (body == ConfigBody::Response) {
        errorAt = pos;
        e.valueAt = pos;
        if (!At(text, length, pos, "&VALUE=")) return false;
        size_t digits = pos + 7;
        LaxNumber(text, length, digits, valueEnd);
        // The digits as a little-endian number of (n + 1) / 2 bytes, cut to WIDTH; the
        // block conversion zero-fills up to WIDTH.
        size_t n = valueEnd - digits;
        size_t keep = e.width < (n + 1) / 2 ? static_cast<size_t>(e.width) : (n + 1) / 2;
        e.value.assign(keep, 0);
        for (size_t k = 0; k < keep; ++k) {
          size_t low = n - 2 * k - 1;  // byte k: digits low - 1 (high nibble) and low
          int lo = HexDigit(text[digits + low]);
          int hi = low >= 1 ? HexDigit(text[digits + low - 1]) : 0;
          e.value[k] = static_cast<uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
        }
        pos = valueEnd;
      }
    } else if (At(text, length, pos, "&OFFSET=")) {
      if (!Number(text, length, pos + 8, e.offset, valueEnd)) return false;
      pos = valueEnd;
      errorAt = pos;
      if (!At(text, length, pos, "&WIDTH=") || !Number(text, length, pos + 7, e.width, valueEnd) || e.width == 0)
        return false;
      pos = valueEnd;
      if (body == ConfigBody::Response) {
        errorAt = pos;
        e.valueAt = pos;
        if (!At(text, length, pos, "&VALUE=")) return false;
        // Exactly two digits per byte, then '&' or the end: the string itself bounds a huge
        // WIDTH. An '&' among them is no digit, so the run ends where it should exactly
        // when the digits check and the character after them ends it.
        if (e.width > (length - pos - 7) / 2) return false;
        valueEnd = pos + 7 + 2 * static_cast<size_t>(e.width);
        if (valueEnd < length && text[valueEnd] != u'&') return false;
        e.value.resize(e.width);
        for (size_t k = 0; k < e.width; ++k) {
          size_t d = valueEnd - 2 * (k + 1);
          int hi = HexDigit(text[d]), lo = HexDigit(text[d + 1]);
          if ((hi | lo) < 0) return false;  // either is -1
          e.value[k] = static_cast<uint8_t>(hi << 4 | lo);
        }
        pos = valueEnd;
      }
    } else {
      if (blockOnly) return false;
      e.kind = ConfigElement::NameValue;
      size_t i = pos + 1;
      while (i < length && IsLabelChar(text[i])) ++i;
      e.label.assign(text + pos + 1, text + i);
      if (e.label.empty() || Reserved(e.label)) return false;
      if (body == ConfigBody::Response) {
        if (i >= length || text[i] != u'=' || !HexRun(text, length, i + 1, valueEnd)) return false;
        for (size_t k = i + 1; k < valueEnd; ++k) e.value.push_back(static_cast<uint8_t>(HexDigit(text[k])));
        i = valueEnd;
      }
      if (i < length && text[i] != u'&') return false;
      pos = i;
    }
    e.end = pos;
    out.push_back(std::move(e));
  }
  end = pos;
  return true;
}

bool ParseMultiConfig(const CHAR16 *text, size_t length, ConfigBody body, std::vector<ConfigRequestText> &out,
                      size_t &errorAt, BlockNumbers numbers) {
  out.clear();
  size_t pos = 0;
  do {
    ConfigRequestText r;
    if (!ParseConfigHeader(text, length, pos, r.header, errorAt)) return false;
    if (!ParseConfigElements(text, length, r.header.end, body, false, r.elements, r.end, errorAt, numbers)) return false;
    pos = r.end + 1;  // past the '&' before the next "GUID="
    out.push_back(std::move(r));
  } while (out.back().end < length);
  return true;
}

std::u16string ConfigAscii(const char *text) {
  std::u16string out;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended to 0xFFxx.
  for (; *text; ++text) out.push_back(static_cast<CHAR16>(static_cast<unsigned char>(*text)));
  return out;
}

std::u16string ConfigHeaderText(const EFI_GUID &guid, const std::u16string &name, const uint8_t *path,
                                size_t pathSize) {
  std::u16string out;
  out.reserve(5 + 32 + 6 + 4 * name.size() + 6 + 2 * pathSize);
  out += u"GUID=";
  const auto *g = reinterpret_cast<const uint8_t *>(&guid);
  AppendHexBytes(out, g, 16, false);
  out += u"&NAME=";
  for (CHAR16 c : name) {
    const uint8_t unit[2] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};  // most significant first
    AppendHexBytes(out, unit, 2, false);
  }
  out += u"&PATH=";
  AppendHexBytes(out, path, pathSize, false);
  return out;
}

// Pads to at least four digits and grows beyond that: 2 gives "0002", 0x12345 gives "12345".
std::u16string ConfigNumberText(uint64_t value) {
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<CHAR16>(kDigits[value & 15]));
    value >>= 4;
  } while (value);
  while (out.size() < 4) out.insert(out.begin(), u'0');
  return out;
}

void AppendConfigValueText(std::u16string &out, const uint8_t *bytes, size_t width) {
  AppendHexBytes(out, bytes, width, true);
}

std::u16string ConfigValueText(const uint8_t *bytes, size_t width) {
  std::u16string out;
  AppendConfigValueText(out, bytes, width);
  return out;
}

}  // namespace sim
