// One language's setup strings as a translators' PO catalogue and back: every string the
// language translates (not the ones filled at run time, not the ones kept in English),
// keyed by its name, with its en-US text, where the forms use it and its width limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/formsc/diagnostics.h"
#include "tools/formsc/strings_file.h"
#include "tools/formsdump/ifr_reader.h"

namespace formspo {

// Where the forms show a string: the uses ("title", "subtitle", "text", "value", "prompt",
// "option", "help") and the narrowest place among them, in screen columns (0: no limit).
struct StringUse {
  std::vector<std::string> roles;
  int place = 0;
};
using StringUses = std::map<uint16_t, StringUse>;

// The uses of every string in the form sets, as the form browser and the viewer place them.
void CollectUses(const std::vector<formsdump::FormSet> &sets, StringUses &uses);

struct Unit {
  const formsc::StringEntry *english = nullptr;
  const formsc::StringEntry *translation = nullptr;
  std::string usedAs;  // "prompt, help", "pop-up", ...
  int place = 0;       // narrowest place in the forms, 0 when none
  size_t limit = 0;    // widest the text may be, in columns
};

// The strings a PO catalogue of `lang` carries, in identifier order.
std::vector<Unit> TranslationUnits(const formsc::StringTable &english, const formsc::StringTable &lang,
                                   const StringUses &uses);

// The PO language code of a string-file tag ("de-DE" -> "de_DE"); the tag stays as it is.
std::string PoLanguage(const std::string &tag);

// `revisionDate` goes into the header as PO-Revision-Date ("YYYY-MM-DD HH:MM+0000").
std::string ExportPo(const formsc::StringTable &english, const formsc::StringTable &lang, const StringUses &uses,
                     const std::string &revisionDate);

struct ImportResult {
  std::string stringsText;  // the string file with the translations of the PO file
  size_t changed = 0;       // texts that differ from the file's
  size_t keptTooWide = 0;   // unchanged texts already wider than their place
};

// Reads a PO catalogue back into `lang`'s string file (its text `stringsText`). Refuses,
// with a diagnostic naming each entry, a changed msgid, a missing, extra or repeated entry,
// an untranslated or fuzzy one, a new text wider than its place, and a text whose %
// conversions, blanks at either end or line breaks differ from en-US. Only the texts that
// change are rewritten; every other byte of the file stays.
bool ImportPo(const std::string &poName, const std::string &poText, const formsc::StringTable &english,
              const formsc::StringTable &lang, const std::string &stringsText, const StringUses &uses,
              ImportResult &result, formsc::Diagnostics &diag);

}  // namespace formspo
