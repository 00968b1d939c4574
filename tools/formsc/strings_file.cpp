#include "tools/formsc/strings_file.h"

#include <cctype>

namespace formsc {
namespace {

// The cast matters where char is signed: a UTF-8 byte above 0x7F would reach isalpha as a negative
// number, for which its behaviour is undefined.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point or -1.
long DecodeUtf8(const std::string &text, size_t &i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  int extra;
  long cp;
  // The high bits of the lead byte give the number of continuation bytes, its low bits start the
  // code point, and each continuation byte adds six bits. C3 A9 gives 3, then (3 << 6) | 0x29 =
  // 0xE9.
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= text.size()) return -1;
    unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point that needs each number of continuation bytes, indexed by extra. C0 80
  // decodes to 0, which is below 0x80 and refused. i moves only on success. Surrogates and values
  // above 0xFFFF pass here and are refused by ParseQuoted.
  static const long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra]) return -1;  // overlong
  i += extra + 1;
  return cp;
}

// Parses a quoted text starting at line[pos] == '"'; leaves pos after the closing quote.
bool ParseQuoted(const std::string &line, size_t &pos, std::u16string &out, std::string &error) {
  // Decoded units are appended to out, which is not cleared first and may hold part of the text
  // after a failure.
  ++pos;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      // A backslash at the very end of the line leaves the loop and is reported as unterminated
      // text.
      if (pos + 1 >= line.size()) break;
      char e = line[pos + 1];
      if (e == 'n') {
        out.push_back(u'\n');
        pos += 2;
      } else if (e == '"' || e == '\\') {
        out.push_back(static_cast<char16_t>(e));
        pos += 2;
      } else if (e == 'u') {
        // pos is still at the backslash, so the escape takes up pos to pos + 5.
        if (pos + 6 > line.size()) {
          error = "\\u needs four hexadecimal digits";
          return false;
        }
        long v = 0;
        for (int k = 0; k < 4; ++k) {
          int h = HexValue(line[pos + 2 + k]);
          if (h < 0) {
            error = "\\u needs four hexadecimal digits";
            return false;
          }
          v = v * 16 + h;
        }
        // A zero unit ends a string in the package, so a NUL inside the text would cut it short
        // and leave the rest to be read as string blocks.
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) {
          error = "\\u" + line.substr(pos + 2, 4) + " is not a character (NUL or surrogate)";
          return false;
        }
        out.push_back(static_cast<char16_t>(v));
        pos += 6;
      } else {
        error = std::string("unknown escape \\") + e + " (use \\n, \\\", \\\\ or \\uXXXX)";
        return false;
      }
      continue;
    }
    long cp = DecodeUtf8(line, pos);
    if (cp < 0) {
      error = "text is not valid UTF-8";
      return false;
    }
    // Each character must fit one 16-bit unit; anything higher would need a surrogate pair, which
    // UCS-2 does not have.
    if (cp > 0xFFFF) {
      error = "character U+" + std::to_string(cp) + " is outside the UCS-2 range";
      return false;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      error = "text is not valid UTF-8 (surrogate)";
      return false;
    }
    if (cp < 0x20 && cp != '\t') {
      error = "control character in text (use \\n for a line break)";
      return false;
    }
    out.push_back(static_cast<char16_t>(cp));
  }
  error = "unterminated text (missing closing quote)";
  return false;
}

// Lines are cut at '\n' only, so counting '\r' as a blank is what lets files with CRLF line ends
// parse.
void SkipBlanks(const std::string &line, size_t &pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
}

// pos is a copy, so the caller's position stays put. A '#' counts as the end, which allows a
// comment after the closing quote.
bool RestIsEmpty(const std::string &line, size_t pos) {
  SkipBlanks(line, pos);
  return pos >= line.size() || line[pos] == '#';
}

// Low byte first, as HII data requires whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool ParseStringsFile(const std::string &file, const std::string &text, StringTable &table,
                      Diagnostics &diag) {
  table = StringTable{};
  table.file = file;
  size_t start = 0;
  int lineNo = 0;
  bool ok = true;
  int lastId = 0;
  while (start <= text.size() && !diag.TooMany()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const size_t lineStart = start;
    ++lineNo;
    bool last = end >= text.size();
    start = end + 1;
    size_t pos = 0;
    if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // UTF-8 byte-order mark
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] == '#') {
      if (last) break;
      continue;
    }
    auto fail = [&](const std::string &message) {
      diag.Error(file, lineNo, message);
      ok = false;
    };
    if (line.compare(pos, 8, "language") == 0 && (pos + 8 == line.size() || !IsIdentChar(line[pos + 8]))) {
      pos += 8;
      SkipBlanks(line, pos);
      std::u16string tag16;
      std::string error;
      if (!table.language.empty()) {
        fail("second language line");
      } else if (!table.entries.empty()) {
        fail("the language line must come before the strings");
      } else if (pos >= line.size() || line[pos] != '"') {
        fail("expected language \"tag\"");
      } else if (!ParseQuoted(line, pos, tag16, error)) {
        fail(error);
      } else if (!RestIsEmpty(line, pos)) {
        fail("unexpected text after the language tag");
      } else {
        std::string tag;
        bool valid = !tag16.empty() && tag16.size() <= 64;
        for (char16_t c : tag16) {
          if (c > 0x7F || !(std::isalnum(static_cast<int>(c)) || c == '-')) valid = false;
          tag.push_back(static_cast<char>(c));
        }
        if (!valid)
          fail("language tag must be letters, digits and '-'");
        else
          table.language = tag;
      }
      if (last) break;
      continue;
    }
    if (table.language.empty()) {
      fail("expected language \"tag\" before the first string");
      if (last) break;
      continue;
    }
    // <id> <name> "<text>"
    size_t numStart = pos;
    long id = 0;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
      id = id * 10 + (line[pos] - '0');
      if (id > 0xFFFF) break;
      ++pos;
    }
    if (pos == numStart) {
      fail("expected a string identifier (a number)");
    } else if (id < 1 || id > 0xFFFF) {
      fail("string identifier must be 1 to 65535");
    } else if (id <= lastId) {
      fail("string identifier " + std::to_string(id) + " does not ascend (previous " + std::to_string(lastId) + ")");
    } else {
      SkipBlanks(line, pos);
      size_t nameStart = pos;
      if (pos < line.size() && IsIdentStart(line[pos]))
        while (pos < line.size() && IsIdentChar(line[pos])) ++pos;
      std::string name = line.substr(nameStart, pos - nameStart);
      SkipBlanks(line, pos);
      StringEntry entry;
      entry.quoteBegin = lineStart + pos;
      std::string error;
      if (name.empty()) {
        fail("expected a string name after identifier " + std::to_string(id));
      } else if (table.byName.count(name)) {
        fail("string name " + name + " used twice (identifiers " + std::to_string(table.byName[name]) + " and " +
             std::to_string(id) + ")");
      } else if (pos >= line.size() || line[pos] != '"') {
        fail("expected quoted text after " + name);
      } else if (!ParseQuoted(line, pos, entry.text, error)) {
        fail(error);
      } else if (!RestIsEmpty(line, pos)) {
        fail("unexpected text after the closing quote");
      } else {
        entry.id = static_cast<uint16_t>(id);
        entry.name = name;
        entry.line = lineNo;
        entry.quoteEnd = lineStart + pos;
        table.byName[name] = entry.id;
        table.byId[entry.id] = table.entries.size();
        table.entries.push_back(std::move(entry));
        lastId = static_cast<int>(id);
      }
    }
    if (last) break;
  }
  if (ok && table.language.empty()) {
    diag.Error(file, lineNo, "no language line");
    ok = false;
  }
  return ok;
}

std::string Utf8(const std::u16string &text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string QuoteStringText(const std::string &utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The check runs one way: an identifier of the reference that other lacks is no error, and
// BuildStringPackage later skips over it.
bool CheckAgainstReference(const StringTable &reference, const StringTable &other, Diagnostics &diag) {
  bool ok = true;
  for (const auto &e : other.entries) {
    auto it = reference.byId.find(e.id);
    if (it == reference.byId.end()) {
      diag.Error(other.file, e.line,
                 "string identifier " + std::to_string(e.id) + " is not in " + reference.file);
      ok = false;
    } else if (reference.entries[it->second].name != e.name) {
      diag.Error(other.file, e.line,
                 "string identifier " + std::to_string(e.id) + " is named " + e.name + " here but " +
                     reference.entries[it->second].name + " in " + reference.file);
      ok = false;
    }
  }
  return ok;
}

std::vector<uint8_t> BuildStringPackage(const StringTable &table) {
  std::vector<uint8_t> out;
  // The tag starts after 46 bytes: 4 for length and type, 4 + 4 for the two offsets, 32 for the
  // window and 2 for the name. With its closing zero, en-US gives 46 + 5 + 1 = 52.
  uint32_t hdrSize = 46 + static_cast<uint32_t>(table.language.size()) + 1;
  Put32(out, 0);  // length and type, patched below
  Put32(out, hdrSize);
  Put32(out, hdrSize);            // string blocks follow the header directly
  out.resize(out.size() + 32, 0);  // LanguageWindow
  Put16(out, 1);                  // LanguageName: string 1 is the language's own name
  for (char c : table.language) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  uint32_t next = 1;
  for (const auto &e : table.entries) {
    // next is the identifier a reader would give the following string by counting. For entries 1,
    // 2 and 5, next is 3 when 5 arrives, so a skip of 2 is written.
    if (e.id > next) {
      out.push_back(0x21);  // EFI_HII_SIBT_SKIP2
      Put16(out, static_cast<uint16_t>(e.id - next));
    }
    out.push_back(0x14);  // EFI_HII_SIBT_STRING_UCS2
    for (char16_t c : e.text) Put16(out, c);
    Put16(out, 0);
    next = e.id + 1u;
  }
  out.push_back(0x00);  // EFI_HII_SIBT_END
  // The length covers the whole package, header included, so it is known only now. It has to stay
  // below 2^24 or it would change the type byte; main checks the size before using the package.
  uint32_t header = static_cast<uint32_t>(out.size()) | (0x04u << 24);  // EFI_HII_PACKAGE_STRINGS
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(header >> (8 * i));
  return out;
}

}  // namespace formsc
