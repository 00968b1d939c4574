// String files (one per language) and the HII string packages built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/formsc/diagnostics.h"

namespace formsc {

struct StringEntry {
  uint16_t id = 0;
  std::string name;
  std::u16string text;
  int line = 0;
  size_t quoteBegin = 0, quoteEnd = 0;  // the quoted text in the file, both quotes included
};

struct StringTable {
  std::string file;
  std::string language;
  std::vector<StringEntry> entries;  // identifiers strictly ascending
  std::map<std::string, uint16_t> byName;
  std::map<uint16_t, size_t> byId;  // index into entries
};

// Parses the text of one .strings file; false (with diagnostics) when it is malformed.
bool ParseStringsFile(const std::string &file, const std::string &text, StringTable &table,
                      Diagnostics &diag);

// A text as UTF-8 (the parser admits no surrogates, so every character has its encoding).
std::string Utf8(const std::u16string &text);

// A UTF-8 text as it stands between the quotes of a .strings line, quotes included: \n,
// \" and \\ escaped, everything else as it is. ParseStringsFile reads it back to the text.
std::string QuoteStringText(const std::string &utf8);

// Another language must use only identifiers of the reference, under the same names.
bool CheckAgainstReference(const StringTable &reference, const StringTable &other, Diagnostics &diag);

// One string package: header with the language tag, UCS-2 string blocks, two-byte skip
// blocks for absent identifiers, end block.
std::vector<uint8_t> BuildStringPackage(const StringTable &table);

}  // namespace formsc
