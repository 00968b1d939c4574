/*
 * Measures and takes apart UTF-16 setup strings so that a translation can be compared with its
 * English text. The functions keep no state, apart from a constant set of identifiers.
 * ProportionLimit combines the others: it asks IsPopupText which kind of limit holds and counts
 * columns with DisplayColumns.
 */
#include "tools/formsc/string_rules.h"

#include <set>
#include <string_view>

namespace formsc {

size_t DisplayColumns(const std::u16string &text) {
  size_t columns = 0;
  for (char16_t c : text) {
    // U+303F lies inside a wide block but takes one column, so it is excluded.
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
    columns += wide ? 2 : 1;
  }
  return columns;
}

std::u16string TrimBlanks(const std::u16string &text) {
  size_t begin = text.find_first_not_of(u" \t");
  if (begin == std::u16string::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 + 1 - 2 = 2.
  return text.substr(begin, text.find_last_not_of(u" \t") + 1 - begin);
}

size_t LeadingBlanks(const std::u16string &text) {
  size_t n = 0;
  while (n < text.size() && text[n] == u' ') ++n;
  return n;
}

size_t TrailingBlanks(const std::u16string &text) {
  size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == u' ') ++n;
  return n;
}

std::vector<std::string> FormatConversions(const std::u16string &text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (i + 1 < text.size() && text[i + 1] == u'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    auto any = [&](const char16_t *set) {
      while (j < text.size() && std::u16string_view(set).find(text[j]) != std::u16string_view::npos) ++j;
    };
    any(u"-+ 0#,");
    any(u"0123456789*");
    if (j < text.size() && text[j] == u'.') {
      ++j;
      any(u"0123456789*");
    }
    any(u"hlLqjzt");
    // Without a closing letter, as in "(%)", nothing is recorded and the scan resumes after the
    // '%'. "%02d" passes 0 as a flag and 2 as the width, then ends at d.
    if (j < text.size() && ((text[j] >= u'a' && text[j] <= u'z') || (text[j] >= u'A' && text[j] <= u'Z'))) {
      std::string conversion;
      for (size_t k = i; k <= j; ++k) conversion.push_back(static_cast<char>(text[k]));  // ASCII by construction
      out.push_back(conversion);
      i = j;
    }
  }
  return out;
}

bool IsPopupText(int id) {
  static const std::set<int> kSingles = {750,  751,  755,  833,  866,  872,  874,  916,  925,  978,
                                         1022, 1023, 1024, 1037, 1038, 1040, 1186};
  return (id >= 409 && id <= 746) || (id >= 1042 && id <= 1056) || (id >= 1188 && id <= 1191) ||
         (id >= 1210 && id <= 1214) || kSingles.count(id) != 0;
}

size_t ProportionLimit(int id, const std::u16string &english) {
  // The password-policy pop-up shows 1053 as "<text> : <n> characters".
  if (id == 1053) return kPopupColumns - DisplayColumns(u" : 32 characters");
  // Number 1053 is also a pop-up text, so its narrower limit of 90 - 16 = 74 has to be tested
  // first.
  if (IsPopupText(id)) return kPopupColumns;
  // An English text of 5 columns allows 20; the constant 10 gives short words room.
  return 2 * DisplayColumns(english) + 10;
}

}  // namespace formsc
