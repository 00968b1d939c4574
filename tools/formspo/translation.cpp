/*
 * Builds a translator's catalogue from two string tables and merges an edited catalogue back into
 * the text of a string file. CollectUses first notes where the forms show each string and how much
 * room it has there. TranslationUnits joins these uses with the English and translated entries,
 * and both ExportPo and ImportPo work from its list, so import expects the same entries that
 * export wrote. ImportPo checks every entry before it touches the text, then replaces only the
 * changed strings and parses the outcome again as proof.
 */
#include "tools/formspo/translation.h"

#include <algorithm>
#include <set>

#include "tools/formsc/string_rules.h"
#include "tools/formspo/po_file.h"

namespace formspo {
namespace {

// The order uses are listed in.
const char *const kRoles[] = {"title", "subtitle", "text", "value", "prompt", "option", "help"};

// Id 0 stands for no string. A role is listed once however often it occurs, and place keeps the
// narrowest width seen, with 0 meaning no width limit. Uses with places 30, 0 and 24 leave 24.
void AddUse(StringUses &uses, uint16_t id, const char *role, int place) {
  if (id == 0) return;
  StringUse &u = uses[id];
  if (std::find(u.roles.begin(), u.roles.end(), role) == u.roles.end()) u.roles.push_back(role);
  if (place > 0 && (u.place == 0 || place < u.place)) u.place = place;
}

// A PO text as the string file holds it, read by formsc's own string-file reader so that
// what is accepted here is exactly what the build accepts.
bool TextFromPo(const std::string &utf8, std::u16string &out, std::string &error) {
  formsc::StringTable one;
  formsc::Diagnostics diag;
  // The text is wrapped as the only entry of a tiny string file. Asking for exactly one entry
  // guards against a text that parses as something other than a single string.
  if (!formsc::ParseStringsFile("msgstr", "language \"x\"\n1 S " + formsc::QuoteStringText(utf8) + "\n", one, diag) ||
      one.entries.size() != 1) {
    const std::string &m = diag.Messages().empty() ? std::string("not a text") : diag.Messages()[0];
    // The message's prefix refers to the made-up file, so only what follows "error: " (7
    // characters) is kept; the caller adds the catalogue's name and line.
    size_t at = m.find("error: ");
    error = at == std::string::npos ? m : m.substr(at + 7);
    return false;
  }
  out = one.entries[0].text;
  return true;
}

std::string Columns(size_t n) { return std::to_string(n) + (n == 1 ? " column" : " columns"); }

}  // namespace

// Adds to uses and may be called once per package. The roles are sorted again at the end of each
// call, so the listed order does not depend on which form set came first.
void CollectUses(const std::vector<formsdump::FormSet> &sets, StringUses &uses) {
  using formsdump::Item;
  for (const auto &set : sets) {
    AddUse(uses, set.title, "title", 0);  // shown in the front page's menu, not on a form line
    for (const auto &form : set.forms) {
      AddUse(uses, form.title, "title", formsc::kLineColumns);
      for (const Item &it : form.items) {
        switch (it.kind) {
          case Item::Subtitle:
            AddUse(uses, it.prompt, "subtitle", formsc::kLineColumns);
            break;
          case Item::Text:
            AddUse(uses, it.prompt, "text", formsc::kLineColumns);
            AddUse(uses, it.text2, "value", formsc::kOptionColumns);
            AddUse(uses, it.help, "help", 0);
            break;
          case Item::Question:
            AddUse(uses, it.prompt, "prompt", formsc::kPromptColumns);
            AddUse(uses, it.help, "help", 0);
            for (const auto &o : it.options) AddUse(uses, o.text, "option", formsc::kOptionColumns);
            break;
          // Labels and other item kinds add no uses.
          default:
            break;
        }
      }
    }
  }
  for (auto &[id, use] : uses) {
    std::stable_sort(use.roles.begin(), use.roles.end(), [](const std::string &a, const std::string &b) {
      // The rank is the index in kRoles. A role missing from that table would rank after all the
      // others, so a new role passed to AddUse should be added there too.
      auto rank = [](const std::string &r) { return std::find(std::begin(kRoles), std::end(kRoles), r) - std::begin(kRoles); };
      return rank(a) < rank(b);
    });
  }
}

// The units hold pointers into both tables, which must outlive the list and stay unmodified. Their
// order is that of the English entries.
std::vector<Unit> TranslationUnits(const formsc::StringTable &english, const formsc::StringTable &lang,
                                   const StringUses &uses) {
  std::vector<Unit> units;
  for (const auto &en : english.entries) {
    if (en.text.empty()) continue;  // filled at run time
    auto at = lang.byId.find(en.id);
    if (at == lang.byId.end()) continue;  // kept in English
    Unit u;
    u.english = &en;
    u.translation = &lang.entries[at->second];
    // Starts from the limit in proportion to the English text; a place on the form can only lower
    // it. A proportional limit of 40 and a place of 24 give 24, while place 0 leaves 40.
    u.limit = formsc::ProportionLimit(en.id, en.text);
    auto use = uses.find(en.id);
    if (use != uses.end()) {
      for (const auto &r : use->second.roles) u.usedAs += (u.usedAs.empty() ? "" : ", ") + r;
      u.place = use->second.place;
      if (u.place > 0) u.limit = std::min(u.limit, static_cast<size_t>(u.place));
    } else {
      // No form refers to this string, so its id decides the description, and only the
      // proportional limit applies.
      u.usedAs = en.id == 1 ? "language menu" : formsc::IsPopupText(en.id) ? "pop-up" : "driver text";
    }
    units.push_back(u);
  }
  return units;
}

// PO headers write locales with an underscore: de-DE becomes de_DE. ImportPo applies the same
// conversion when it compares the header.
std::string PoLanguage(const std::string &tag) {
  std::string code = tag;
  std::replace(code.begin(), code.end(), '-', '_');
  return code;
}

std::string ExportPo(const formsc::StringTable &english, const formsc::StringTable &lang, const StringUses &uses,
                     const std::string &revisionDate) {
  PoFile po;
  po.headerComments = {lang.language + " strings of the setup pages, for translators.",
                       "msgctxt is the string's name, msgid its en-US text. Comments: the string's",
                       "identifier, where the setup pages use it and how many screen columns it may",
                       "take (CJK characters count two). formspo import reads the file back."};
  po.header = {{"Project-Id-Version", "ZvSetup strings"},
               {"PO-Revision-Date", revisionDate},
               {"Last-Translator", ""},
               {"Language-Team", ""},
               {"Language", PoLanguage(lang.language)},
               {"MIME-Version", "1.0"},
               {"Content-Type", "text/plain; charset=UTF-8"},
               {"Content-Transfer-Encoding", "8bit"}};
  for (const Unit &u : TranslationUnits(english, lang, uses)) {
    PoEntry e;
    e.comments.push_back("ID " + std::to_string(u.english->id) + "; " + u.usedAs + "; at most " + Columns(u.limit));
    // Marks texts with format conversions, so that gettext tools can compare the placeholders of
    // msgid and msgstr.
    e.cFormat = !formsc::FormatConversions(u.english->text).empty();
    e.hasContext = true;
    e.context = u.english->name;
    e.msgid = formsc::Utf8(u.english->text);
    e.msgstr = formsc::Utf8(u.translation->text);
    po.entries.push_back(std::move(e));
  }
  return WritePo(po);
}

// stringsText must be the very text lang was parsed from, because the entries' quote offsets point
// into it. Errors in entries are collected so that one run lists them together, and result is only
// to be used when this returns true.
bool ImportPo(const std::string &poName, const std::string &poText, const formsc::StringTable &english,
              const formsc::StringTable &lang, const std::string &stringsText, const StringUses &uses,
              ImportResult &result, formsc::Diagnostics &diag) {
  result = ImportResult{};
  PoFile po;
  if (!ParsePo(poName, poText, po, diag)) return false;
  const std::string *language = po.Field("Language");
  // Checked before any entry, so a catalogue for another language gives one clear error instead of
  // overwriting this language's texts.
  if (!language || *language != PoLanguage(lang.language)) {
    diag.Error(poName, 1, "the catalogue's Language is \"" + (language ? *language : std::string()) + "\", not " +
                              PoLanguage(lang.language) + " (" + lang.file + ")");
    return false;
  }

  std::vector<Unit> units = TranslationUnits(english, lang, uses);
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < units.size(); ++i) byName[units[i].english->name] = i;
  // given and texts run parallel to units: the catalogue entry that claimed each unit, and its
  // accepted text.
  std::vector<const PoEntry *> given(units.size(), nullptr);
  std::vector<std::u16string> texts(units.size());

  for (const PoEntry &e : po.entries) {
    if (!e.hasContext) {
      diag.Error(poName, e.line, "entry \"" + e.msgid.substr(0, 40) + "\" has no msgctxt (the string's name)");
      continue;
    }
    auto at = byName.find(e.context);
    if (at == byName.end()) {
      diag.Error(poName, e.line, "extra entry " + e.context + ": " + lang.language + " translates no string of that name");
      continue;
    }
    const Unit &u = units[at->second];
    const std::string name = e.context + " (ID " + std::to_string(u.english->id) + ")";
    if (given[at->second]) {
      diag.Error(poName, e.line, "entry " + name + " given twice (first at line " +
                                     std::to_string(given[at->second]->line) + ")");
      continue;
    }
    // Claimed before the checks below, so an entry that fails one of them is not reported as
    // missing as well.
    given[at->second] = &e;
    // A different msgid means the English text has changed since the export, or was edited in the
    // catalogue; either way the translation may no longer fit it.
    if (e.msgid != formsc::Utf8(u.english->text)) {
      diag.Error(poName, e.line, "entry " + name + ": msgid \"" + e.msgid + "\" is not the en-US text \"" +
                                     formsc::Utf8(u.english->text) + "\"");
      continue;
    }
    if (e.fuzzy) {
      diag.Error(poName, e.line, "entry " + name + " is marked fuzzy (to be reviewed)");
      continue;
    }
    if (e.msgstr.empty()) {
      diag.Error(poName, e.line, "entry " + name + " is not translated (empty msgstr)");
      continue;
    }
    std::u16string text;
    std::string error;
    if (!TextFromPo(e.msgstr, text, error)) {
      diag.Error(poName, e.line, "entry " + name + ": " + error);
      continue;
    }
    const std::u16string &en = u.english->text;
    if (formsc::FormatConversions(text) != formsc::FormatConversions(en)) {
      std::string want, got;
      for (const auto &c : formsc::FormatConversions(en)) want += " " + c;
      for (const auto &c : formsc::FormatConversions(text)) got += " " + c;
      diag.Error(poName, e.line, "entry " + name + ": placeholders" + (got.empty() ? " (none)" : got) +
                                     " where en-US has" + (want.empty() ? " none" : want));
      continue;
    }
    // Blanks at either end must match the English in number; the message shows them as start/end,
    // so "0/1" means none before and one after.
    if (formsc::LeadingBlanks(text) != formsc::LeadingBlanks(en) ||
        formsc::TrailingBlanks(text) != formsc::TrailingBlanks(en)) {
      diag.Error(poName, e.line, "entry " + name + ": " + std::to_string(formsc::LeadingBlanks(text)) + "/" +
                                     std::to_string(formsc::TrailingBlanks(text)) +
                                     " blanks at the start/end where en-US has " +
                                     std::to_string(formsc::LeadingBlanks(en)) + "/" +
                                     std::to_string(formsc::TrailingBlanks(en)));
      continue;
    }
    // Only the presence of a line break is compared: where English has at least one, the
    // translation may have more or fewer.
    if (text.find(u'\n') != std::u16string::npos && en.find(u'\n') == std::u16string::npos) {
      diag.Error(poName, e.line, "entry " + name + ": line break where en-US has none");
      continue;
    }
    const bool changed = text != u.translation->text;
    // The place is compared with the width without outer blanks, the proportional limit with the
    // full width. Nine columns of text plus two blanks fit a place of 10, but count as 11 against
    // the proportion.
    const size_t shown = formsc::DisplayColumns(formsc::TrimBlanks(text));
    const size_t whole = formsc::DisplayColumns(text);
    const bool tooWide = (u.place > 0 && shown > static_cast<size_t>(u.place)) ||
                         whole > formsc::ProportionLimit(u.english->id, en);
    // Only changed texts are refused for their width. One that is already too wide in the string
    // file is accepted and counted, so an unedited export can still be imported.
    if (tooWide && changed) {
      // If both limits are exceeded, the message names the place on the form.
      const bool place = u.place > 0 && shown > static_cast<size_t>(u.place);
      diag.Error(poName, e.line, "entry " + name + ": " + Columns(place ? shown : whole) + " wide, at most " +
                                     Columns(place ? u.place : formsc::ProportionLimit(u.english->id, en)) + " (" +
                                     (place ? u.usedAs : "in proportion to en-US") + ")");
      continue;
    }
    if (tooWide) ++result.keptTooWide;
    texts[at->second] = std::move(text);
  }
  for (size_t i = 0; i < units.size(); ++i)
    if (!given[i])
      diag.Error(poName, 0, "entry " + units[i].english->name + " (ID " + std::to_string(units[i].english->id) +
                                ") is missing");
  // Past this point every unit has a checked text, since a rejected or missing entry has left an
  // error. Without this stop, the empty slots in texts would be spliced in as empty strings.
  if (diag.Failed()) return false;

  // Splice the changed texts into the file, last first so earlier offsets stay valid.
  result.stringsText = stringsText;
  // Counts down with an unsigned index: the test comes before the decrement, so an empty list ends
  // at once.
  for (size_t i = units.size(); i-- > 0;) {
    const formsc::StringEntry &t = *units[i].translation;
    if (texts[i] == t.text) continue;
    // The replaced range includes the quotes, as QuoteStringText supplies its own. Everything
    // outside it, such as comments and spacing, stays byte for byte.
    result.stringsText.replace(t.quoteBegin, t.quoteEnd - t.quoteBegin, formsc::QuoteStringText(formsc::Utf8(texts[i])));
    ++result.changed;
  }
  // What is written must read back as the catalogue says.
  formsc::StringTable check;
  // A separate collector keeps the parser's messages apart, so that they can be quoted within a
  // single error for the caller.
  formsc::Diagnostics reread;
  if (!formsc::ParseStringsFile(lang.file, result.stringsText, check, reread) ||
      check.entries.size() != lang.entries.size()) {
    diag.Error(lang.file, 0, "the updated string file does not read back: " + reread.Text());
    return false;
  }
  // Compares all units, not just the changed ones, so a splice that damaged a neighbouring string
  // is noticed before the caller writes the file.
  for (size_t i = 0; i < units.size(); ++i) {
    const formsc::StringEntry &t = check.entries[check.byId.at(units[i].english->id)];
    if (t.text != texts[i]) {
      diag.Error(lang.file, t.line, "string " + t.name + " does not read back as imported");
      return false;
    }
  }
  return true;
}

}  // namespace formspo
