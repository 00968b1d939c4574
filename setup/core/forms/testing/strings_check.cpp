/*
 * Reads a string file into numbered lines and compares one language with en-US, collecting every
 * difference as a message. ReadStringsFile loads the bytes and hands them to ParseStrings, which
 * goes line by line and leaves the quoted part to ParseQuotedText. Parsing stops at the first
 * malformed line, whereas CheckLanguage keeps going and returns all its findings. CheckLanguage
 * and CountIdentical pair the two files by identifier through Find, so both files must be parsed
 * before either is called.
 */
#include "setup/core/forms/testing/strings_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/formsc/strings_file.h"

namespace setup::langcheck {

const LanguageInfo kSetupLanguages[15] = {
    {"en-US", "English"},  {"da-DA", "Dansk"},    {"de-DE", "Deutsch"},
    {"es-ES", "Español"},  {"fi-FI", "Suomi"},    {"fr-FR", "Français"},
    {"it-IT", "Italiano"}, {"ja-JA", "日本語"},   {"nl-BE", "Nederlands"},
    {"no-NO", "Norsk"},    {"pt-PT", "Português"}, {"sv-SV", "Svenska"},
    {"zh-CN", "简体中文"}, {"zh-TW", "繁體中文"}, {"ru-RU", "русский"},
};

// Both range ends belong to the set: 849 and 861 are skipped, 848 and 862 are not. CheckLanguage
// uses this both ways, since a language other than en-US must leave these identifiers out and must
// have all the others.
bool IsSkippedOutsideEnglish(int id) {
  return id == 158 || id == 819 || id == 820 || id == 844 || id == 845 || (id >= 849 && id <= 861) ||
         id == 927 || id == 928 || (id >= 1120 && id <= 1123) || id == 1159 || id == 1197;
}

// Linear search in file order, so a repeated identifier yields its first line. The pointer goes
// into `strings` and is valid only while that vector is unchanged.
const StringLine *StringsFile::Find(int id) const {
  for (const StringLine &s : strings)
    if (s.id == id) return &s;
  return nullptr;
}

std::u16string FromUtf8(const std::string &s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For E2 82 AC, extra is 2, E2 gives 2, and the two steps below make 0x82 and
    // then 0x20AC.
    if (extra) cp = c & (0x3F >> extra);
    // The size test ends a sequence cut off by the end of the string, so nothing past it is read.
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += extra + 1;
    out.push_back(static_cast<char16_t>(cp));
  }
  return out;
}

std::string ToUtf8(const std::u16string &s) { return formsc::Utf8(s); }

namespace {

// On entry `pos` is at the opening quote; on success it is just past the closing one, where the
// caller goes on reading. `text` is written only on success.
bool ParseQuotedText(const std::string &line, size_t &pos, std::u16string &text, std::string &error) {
  std::string raw;  // UTF-8 with escapes resolved, except \u which goes straight to UCS-2
  std::u16string out;
  ++pos;  // opening quote
  auto flush = [&] {
    out += FromUtf8(raw);
    raw.clear();
  };
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      flush();
      text = out;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size()) {
      char e = line[pos + 1];
      if (e == 'n') {
        raw.push_back('\n');
      } else if (e == '"' || e == '\\') {
        raw.push_back(e);
      } else if (e == 'u' && pos + 6 <= line.size()) {
        flush();
        out.push_back(static_cast<char16_t>(std::stoul(line.substr(pos + 2, 4), nullptr, 16)));
        pos += 6;
        continue;
      } else {
        error = "unknown escape";
        return false;
      }
      pos += 2;
      continue;
    }
    raw.push_back(c);
    ++pos;
  }
  error = "unterminated text";
  return false;
}

}  // namespace

bool ParseStrings(const std::string &text, StringsFile &out, std::string &error) {
  // Starting from an empty file drops earlier contents. After a failure `out` still holds the
  // lines accepted before the bad one.
  out = StringsFile{};
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool commentSeen = false;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos) continue;
    auto fail = [&](const std::string &what) {
      // `what` may be `error` itself, as when ParseQuotedText fails; the whole message is built
      // before the assignment, so the old text is still there to be read.
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    if (line[pos] == '#') {
      commentSeen = true;
      continue;
    }
    if (line.compare(pos, 9, "language ") == 0) {
      size_t q = line.find('"', pos);
      size_t e = q == std::string::npos ? q : line.find('"', q + 1);
      if (e == std::string::npos) return fail("malformed language line");
      out.tag = line.substr(q + 1, e - q - 1);
      // A comment above the language line belongs to the file, not to the first string's group.
      commentSeen = false;
      continue;
    }
    StringLine s;
    s.line = lineNo;
    size_t numEnd = line.find_first_not_of("0123456789", pos);
    if (numEnd == pos || numEnd == std::string::npos) return fail("expected an identifier");
    s.id = std::stoi(line.substr(pos, numEnd - pos));
    size_t nameStart = line.find_first_not_of(" \t", numEnd);
    size_t nameEnd = nameStart == std::string::npos ? nameStart : line.find_first_of(" \t", nameStart);
    if (nameEnd == std::string::npos) return fail("expected a name and a text");
    s.name = line.substr(nameStart, nameEnd - nameStart);
    size_t quote = line.find_first_not_of(" \t", nameEnd);
    if (quote == std::string::npos || line[quote] != '"') return fail("expected a quoted text");
    if (!ParseQuotedText(line, quote, s.text, error)) return fail(error);
    // ParseQuotedText has moved `quote` past the closing quote. A trailing # comment is accepted
    // here but does not set `commentSeen`, so it starts no group.
    size_t rest = line.find_first_not_of(" \t", quote);
    if (rest != std::string::npos && line[rest] != '#') return fail("text after the closing quote");
    if (out.tag.empty()) return fail("string before the language line");
    s.groupStart = commentSeen;
    commentSeen = false;
    out.strings.push_back(std::move(s));
  }
  if (out.tag.empty()) {
    error = "no language line";
    return false;
  }
  return true;
}

bool ReadStringsFile(const std::string &path, StringsFile &out, std::string &error) {
  // Binary mode passes the bytes on unchanged; ParseStrings removes the carriage return of CRLF
  // lines itself.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::stringstream buffer;
  buffer << f.rdbuf();
  if (!ParseStrings(buffer.str(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::vector<std::string> CheckLanguage(const StringsFile &english, const StringsFile &other,
                                       const std::string &expectedTag, const std::string &expectedName) {
  std::vector<std::string> problems;
  // Identifier 0 marks a problem of the whole file, and the message then has no number.
  auto report = [&](int id, const std::string &what) {
    problems.push_back(expectedTag + " " + (id ? std::to_string(id) + ": " : std::string()) + what);
  };
  const bool isEnglish = expectedTag == "en-US";
  if (other.tag != expectedTag) report(0, "language tag is \"" + other.tag + "\"");

  // Identifiers: exactly the required set, strictly ascending.
  int previous = 0;
  std::set<int> present;
  for (const StringLine &s : other.strings) {
    if (s.id <= previous) report(s.id, "out of order or repeated (after " + std::to_string(previous) + ")");
    // Updated even after a report, so each line is compared with its direct predecessor: 5, 9, 7,
    // 8 reports only 7.
    previous = s.id;
    present.insert(s.id);
  }
  for (int id = 1; id <= kLastStringId; ++id) {
    bool required = isEnglish || !IsSkippedOutsideEnglish(id);
    if (required && !present.count(id)) report(id, "missing");
    if (!required && present.count(id)) report(id, "must be left out (English everywhere)");
  }
  for (int id : present)
    if (id < 1 || id > kLastStringId) report(id, "outside 1.." + std::to_string(kLastStringId));

  // Group comments: each en-US group keeps its comment before its first kept identifier.
  std::set<int> expectedStarts;
  bool pending = false;
  for (const StringLine &s : english.strings) {
    // A group whose first strings are skipped passes its start to the next kept one. If en-US
    // comments stood before 849 and 855, another language would need just one, before 862.
    pending = pending || s.groupStart;
    if (pending && (isEnglish || !IsSkippedOutsideEnglish(s.id))) {
      expectedStarts.insert(s.id);
      pending = false;
    }
  }

  for (const StringLine &s : other.strings) {
    const StringLine *en = english.Find(s.id);
    // Without an en-US counterpart there is nothing to compare; the identifier checks above have
    // already covered this line.
    if (!en) continue;
    if (s.name != en->name) report(s.id, "name " + s.name + ", en-US has " + en->name);
    if (s.groupStart != (expectedStarts.count(s.id) != 0))
      report(s.id, s.groupStart ? "starts a comment group that en-US does not have"
                                : "lacks the comment that starts its group in en-US");
    if (FormatConversions(s.text) != FormatConversions(en->text))
      report(s.id, "% conversions differ from en-US");
    if (LeadingBlanks(s.text) != LeadingBlanks(en->text) || TrailingBlanks(s.text) != TrailingBlanks(en->text))
      report(s.id, "leading/trailing blanks " + std::to_string(LeadingBlanks(s.text)) + "/" +
                       std::to_string(TrailingBlanks(s.text)) + ", en-US has " +
                       std::to_string(LeadingBlanks(en->text)) + "/" + std::to_string(TrailingBlanks(en->text)));
    if (en->text.empty() != s.text.empty())
      report(s.id, en->text.empty() ? "must stay empty (set at run time)" : "is empty");
    // One-way test: a translation may drop a line break of en-US but not add one.
    if (s.text.find(u'\n') != std::u16string::npos && en->text.find(u'\n') == std::u16string::npos)
      report(s.id, "line break where en-US has none");
    size_t limit = WidthLimit(s.id, en->text);
    // en-US sets the limits for the others, so its own texts are measured only where they appear
    // in a pop-up.
    if (!isEnglish || IsPopupText(s.id)) {
      if (DisplayColumns(s.text) > limit)
        report(s.id, std::to_string(DisplayColumns(s.text)) + " columns, at most " + std::to_string(limit) +
                         (IsPopupText(s.id) ? " in a pop-up" : ""));
    }
  }
  const StringLine *first = other.Find(1);
  // A missing string 1 was already reported by the identifier loop.
  if (first && ToUtf8(first->text) != expectedName)
    report(1, "language name is \"" + ToUtf8(first->text) + "\", expected \"" + expectedName + "\"");
  return problems;
}

IdenticalShare CountIdentical(const StringsFile &english, const StringsFile &other) {
  IdenticalShare share;
  for (const StringLine &s : other.strings) {
    const StringLine *en = english.Find(s.id);
    // String 1 is the language's own name and says nothing about untranslated text. A translation
    // left empty still counts as compared, but not as identical.
    if (!en || en->text.empty() || s.id == 1) continue;
    ++share.compared;
    if (s.text == en->text) ++share.identical;
  }
  return share;
}

}  // namespace setup::langcheck
