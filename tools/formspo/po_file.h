// gettext PO files as translators' editors read and write them: one header entry, then
// entries of comments, flags, msgctxt, msgid and msgstr. Only what a catalogue of single
// texts uses is accepted; plural forms are refused.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/formsc/diagnostics.h"

namespace formspo {

struct PoEntry {
  std::vector<std::string> comments;  // "#." lines, without the marker
  bool fuzzy = false;                 // "#, fuzzy"
  bool cFormat = false;               // "#, c-format"
  bool hasContext = false;
  std::string context, msgid, msgstr;  // UTF-8, escapes resolved
  int line = 0;                        // of the msgid (or msgctxt) keyword
};

struct PoFile {
  std::vector<std::string> headerComments;          // "# " lines before the header entry
  std::vector<std::pair<std::string, std::string>> header;  // "Name: value" fields, in order
  std::vector<PoEntry> entries;                      // without the header entry
  const std::string *Field(const std::string &name) const;
};

// The PO text; msgfmt --check accepts it when the header names a charset.
std::string WritePo(const PoFile &po);

// False, with diagnostics naming file and line, when the text is not a PO file this reader
// takes (syntax, plural forms, obsolete entries are skipped as gettext does).
bool ParsePo(const std::string &file, const std::string &text, PoFile &out, formsc::Diagnostics &diag);

}  // namespace formspo
