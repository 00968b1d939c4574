// Host-side reader of the setup string files and the rules every language must keep
// against en-US. Used by the language check test; independent of formsc's own parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formsc/string_rules.h"

namespace setup::langcheck {

struct StringLine {
  int id = 0;
  std::string name;
  std::u16string text;
  int line = 0;            // line number in the file
  bool groupStart = false;  // a comment line comes before it (after blank lines, if any)
};

struct StringsFile {
  std::string tag;
  std::vector<StringLine> strings;  // in file order
  const StringLine *Find(int id) const;
};

// The fifteen languages in package order, with the name string 1 must carry.
struct LanguageInfo {
  const char *tag;
  const char *name;  // UTF-8
};
extern const LanguageInfo kSetupLanguages[15];

constexpr int kLastStringId = 1230;
// Identifiers only en-US defines; the browser falls back to English for them.
bool IsSkippedOutsideEnglish(int id);

// Parses a .strings file; false with a message naming the line when it is malformed.
bool ParseStrings(const std::string &text, StringsFile &out, std::string &error);
bool ReadStringsFile(const std::string &path, StringsFile &out, std::string &error);

std::u16string FromUtf8(const std::string &s);  // no validation: the parser has done it
std::string ToUtf8(const std::u16string &s);

// The width, conversion and blank rules are formsc's (tools/formsc/string_rules.h).
using formsc::DisplayColumns;
using formsc::FormatConversions;
using formsc::IsPopupText;
using formsc::kPopupColumns;
using formsc::LeadingBlanks;
using formsc::TrailingBlanks;
// Widest text a use of the string allows, in screen columns, given its en-US text.
inline size_t WidthLimit(int id, const std::u16string &english) { return formsc::ProportionLimit(id, english); }

// Every problem of one language file against en-US, one message each. `expectedTag`
// is the tag from the file name.
std::vector<std::string> CheckLanguage(const StringsFile &english, const StringsFile &other,
                                       const std::string &expectedTag, const std::string &expectedName);

struct IdenticalShare {
  size_t identical = 0;  // non-empty texts equal to en-US
  size_t compared = 0;   // non-empty en-US texts the language defines
  double Percent() const { return compared ? 100.0 * identical / compared : 0.0; }
};
IdenticalShare CountIdentical(const StringsFile &english, const StringsFile &other);

}  // namespace setup::langcheck
