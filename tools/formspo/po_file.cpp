/*
 * Converts between PO text and the PoFile model. WritePo prints the header as an entry with an
 * empty msgid, then the other entries, separated by blank lines. ParsePo walks the text line by
 * line, gathers one entry at a time and files it once a blank line, a comment, a new keyword or
 * the end of the text shows that it is complete; the header's msgstr is split into fields last.
 * Both directions share one set of four escapes, so a string written by PutQuoted comes back
 * unchanged through ReadQuoted.
 */
#include "tools/formspo/po_file.h"

#include <cstddef>

namespace formspo {
namespace {

// Escapes the quote, backslash, newline and tab, the same four that ReadQuoted resolves; a new
// escape has to be added to both. Other bytes, UTF-8 sequences included, pass through as they are.
void PutQuoted(std::string &out, const std::string &s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void PutKeyword(std::string &out, const char *keyword, const std::string &value) {
  out += keyword;
  out.push_back(' ');
  PutQuoted(out, value);
  out.push_back('\n');
}

// One quoted PO string at line[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string &line, size_t &pos, std::string &out, std::string &error) {
  ++pos;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last character of the line has nothing to escape, so it ends in the
    // unterminated-string error below.
    if (pos >= line.size()) break;
    char e = line[pos++];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default:
        error = std::string("escape \\") + e + " is not used in setup strings (\\n, \\t, \\\" and \\\\ are)";
        return false;
    }
  }
  error = "unterminated string (missing closing quote)";
  return false;
}

}  // namespace

// Names are compared exactly, case included, and the first match wins. The pointer refers into
// header and is valid only while that vector is unchanged; null means the field is absent.
const std::string *PoFile::Field(const std::string &name) const {
  for (const auto &[n, v] : header)
    if (n == name) return &v;
  return nullptr;
}

std::string WritePo(const PoFile &po) {
  std::string out;
  for (const auto &c : po.headerComments) out += "# " + c + "\n";
  out += "msgid \"\"\nmsgstr \"\"\n";
  for (const auto &[name, value] : po.header) {
    // Each field becomes a continuation line of the empty msgstr above, ending in an escaped
    // newline, which is where ParsePo splits the fields again.
    PutQuoted(out, name + ": " + value + "\n");
    out.push_back('\n');
  }
  for (const PoEntry &e : po.entries) {
    out.push_back('\n');
    for (const auto &c : e.comments) out += "#. " + c + "\n";
    if (e.fuzzy || e.cFormat) out += std::string("#,") + (e.fuzzy ? " fuzzy" : "") + (e.cFormat ? " c-format" : "") + "\n";
    if (e.hasContext) PutKeyword(out, "msgctxt", e.context);
    PutKeyword(out, "msgid", e.msgid);
    PutKeyword(out, "msgstr", e.msgstr);
  }
  return out;
}

bool ParsePo(const std::string &file, const std::string &text, PoFile &out, formsc::Diagnostics &diag) {
  out = PoFile{};
  enum class Field { None, Context, Id, Str } field = Field::None;
  PoEntry entry;
  bool inEntry = false, sawStr = false, headerDone = false, sawHeader = false, ok = true;
  std::string headerText;
  int lineNo = 0;
  // Records the error and lets parsing go on, so that one run can report several mistakes; the
  // loop gives up when diag has too many.
  auto fail = [&](const std::string &message) {
    diag.Error(file, lineNo, message);
    ok = false;
  };
  // Files the entry being built and resets the state. With no keyword read yet it returns early
  // and leaves the entry alone, so comments and flags survive a blank line between them and their
  // msgid.
  auto finish = [&] {
    if (!inEntry) return;
    if (!sawStr) {
      diag.Error(file, entry.line, "entry without msgstr");
      ok = false;
    } else if (!headerDone && !entry.hasContext && entry.msgid.empty()) {
      // Only the first completed entry can be the header, and only without a context. A later
      // entry with an empty msgid is kept as an ordinary one.
      headerText = entry.msgstr;
      headerDone = sawHeader = true;
    } else {
      headerDone = true;
      out.entries.push_back(entry);
    }
    entry = PoEntry{};
    inEntry = sawStr = false;
    field = Field::None;
  };
  size_t start = 0;
  while (start < text.size() && !diag.TooMany()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline; start then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos) {
      finish();
      continue;
    }
    if (line[pos] == '#') {
      // After a msgstr, a comment belongs to the next entry, so the current one is filed before
      // the comment is stored.
      if (sawStr) finish();
      std::string rest = line.substr(pos + 1);
      if (rest.compare(0, 1, "~") == 0) continue;  // obsolete entry: gettext ignores it too
      if (rest.compare(0, 1, ",") == 0) {
        entry.fuzzy = entry.fuzzy || rest.find("fuzzy") != std::string::npos;
        // The leading blank keeps "no-c-format" from matching, since its "c-format" follows a
        // hyphen.
        entry.cFormat = entry.cFormat || rest.find(" c-format") != std::string::npos;
      } else if (rest.compare(0, 1, ".") == 0) {
        // Drops the dot and at most one blank: ". ID 7" gives "ID 7", and a lone "." gives an
        // empty comment.
        entry.comments.push_back(rest.substr(rest.size() > 1 && rest[1] == ' ' ? 2 : 1));
      } else if (!headerDone && !inEntry && (rest.empty() || rest[0] == ' ')) {
        out.headerComments.push_back(rest.empty() ? rest : rest.substr(1));
      }
      continue;
    }
    std::string value, error;
    if (line[pos] == '"') {
      // finish() clears field, so a quoted line after a blank line is an error instead of being
      // added to the entry already filed.
      if (field == Field::None) {
        fail("string continuation outside an entry");
        continue;
      }
      if (!ReadQuoted(line, pos, value, error)) {
        fail(error);
        continue;
      }
      if (line.find_first_not_of(" \t", pos) != std::string::npos) fail("text after the closing quote");
      (field == Field::Context ? entry.context : field == Field::Id ? entry.msgid : entry.msgstr) += value;
      continue;
    }
    size_t wordEnd = line.find_first_of(" \t", pos);
    // A keyword ends only at a blank. In msgid"x" the whole line becomes the keyword and is
    // reported as unknown.
    std::string keyword = line.substr(pos, wordEnd == std::string::npos ? std::string::npos : wordEnd - pos);
    Field next;
    if (keyword == "msgctxt") {
      next = Field::Context;
    } else if (keyword == "msgid") {
      next = Field::Id;
    } else if (keyword == "msgstr") {
      next = Field::Str;
    } else if (keyword == "msgid_plural" || keyword.compare(0, 7, "msgstr[") == 0) {
      fail("plural forms are not used in setup strings");
      continue;
    } else {
      fail("unknown keyword " + keyword);
      continue;
    }
    // Entries need no blank line between them: a msgctxt or msgid after a msgstr files the old
    // entry first, and the order checks below then see a fresh state.
    if (next != Field::Str && sawStr) finish();
    if (next == Field::Context && inEntry) {
      fail("msgctxt after the msgid of its entry");
      continue;
    }
    // Inside an open entry a msgid may only follow its msgctxt.
    if (next == Field::Id && inEntry && field != Field::Context) {
      fail("second msgid in one entry");
      continue;
    }
    if (next == Field::Str && (field != Field::Id || sawStr)) {
      fail(sawStr ? "second msgstr in one entry" : "msgstr without a msgid before it");
      continue;
    }
    pos = wordEnd == std::string::npos ? line.size() : line.find_first_not_of(" \t", wordEnd);
    if (pos == std::string::npos || pos >= line.size() || line[pos] != '"') {
      fail("expected a quoted string after " + keyword);
      continue;
    }
    if (!ReadQuoted(line, pos, value, error)) {
      fail(error);
      continue;
    }
    if (line.find_first_not_of(" \t", pos) != std::string::npos) fail("text after the closing quote");
    // The entry opens only once its first string has been read without error, and takes its line
    // number from that keyword.
    if (!inEntry) {
      inEntry = true;
      entry.line = lineNo;
    }
    field = next;
    if (next == Field::Context) {
      entry.hasContext = true;
      entry.context = value;
    } else if (next == Field::Id) {
      entry.msgid = value;
    } else {
      entry.msgstr = value;
      sawStr = true;
    }
  }
  // The last entry usually has no blank line after it to file it.
  finish();
  // The missing header is reported only if nothing else failed, since an earlier error may be the
  // reason it was not recognised.
  if (!sawHeader && ok) {
    diag.Error(file, 0, "no header entry (msgid \"\")");
    ok = false;
  }
  // Header fields: "Name: value\n" lines of the header's msgstr.
  size_t at = 0;
  while (at < headerText.size()) {
    size_t nl = headerText.find('\n', at);
    std::string field = headerText.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? headerText.size() : nl + 1;
    // Splits at the first colon, so a value may hold more of them, as the time in PO-Revision-Date
    // does. "Language: de_DE" gives "Language" and "de_DE"; lines without a colon are skipped.
    size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    size_t v = field.find_first_not_of(' ', colon + 1);
    out.header.emplace_back(field.substr(0, colon), v == std::string::npos ? "" : field.substr(v));
  }
  return ok && !diag.Failed();
}

}  // namespace formspo
