// FormSession::Screen: the current form as plain text, the way the browser draws it.
#include <cstdio>
#include <string_view>

#include "sim/hii/form_browser.h"
#include "sim/hii/form_model.h"
#include "sim/hii/hii_database.h"
#include "sim/platform.h"

namespace sim {
namespace {

using formsdump::Utf8;

// Strips spaces only, at both ends; an empty string, or one of nothing but spaces, gives "".
std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Display width in characters (UTF-8 continuation bytes do not count).
size_t Columns(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Asks for the string in the wanted language first and in "en-US" after that, so a partly
// translated form still shows its English text. An identifier of 0, a platform without the
// database, or a string found in neither language gives "".
std::string FormSession::Text(EFI_STRING_ID id, const char *language) const {
  HiiDatabase *db = platform_.Get<HiiDatabase>();
  if (!db || id == 0) return "";
  for (const char *lang : {language, "en-US"}) {
    UINTN size = 0;
    // With no buffer and a size of 0, a string that exists answers EFI_BUFFER_TOO_SMALL and
    // reports its size in bytes, terminator included; on any other status the next language is
    // tried.
    if (db->GetString(lang, handle_, id, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
    std::u16string text(size / sizeof(CHAR16), u'\0');
    if (db->GetString(lang, handle_, id, text.data(), &size, nullptr) == EFI_SUCCESS) return Trim(Utf8(text.c_str()));
  }
  return "";
}

std::string FormSession::Screen(const char *language) const {
  const formsdump::Form *f = FindForm(form_);
  if (!open_ || !f) return "(no form set open)\n";
  std::string out;
  std::string title = Text(set_->title, language) + " / " + Text(f->title, language);
  // The underline is counted in characters, not bytes, so it matches a title with multi-byte
  // letters.
  out += title + "\n" + std::string(Columns(title), '=') + "\n";
  for (const auto &q : f->items) {
    if (ItemHidden(q)) continue;
    std::string prompt = Text(q.prompt, language);
    switch (q.kind) {
      // A subtitle without text still takes a line, which leaves a blank row.
      case formsdump::Item::Subtitle:
        if (!prompt.empty()) out.append("  ").append(prompt);
        out += '\n';
        continue;
      case formsdump::Item::Text: {
        std::string two = Text(q.text2, language);
        out.append("  ").append(prompt);
        if (!two.empty()) out.append("  ").append(two);
        out += '\n';
        continue;
      }
      case formsdump::Item::Question: break;
      default: continue;
    }
    std::string value;
    uint64_t v = Read(q);
    char buf[32];
    switch (q.opcode) {
      case EFI_IFR_CHECKBOX_OP: value = v ? "[X]" : "[ ]"; break;
      case EFI_IFR_ONE_OF_OP:
        // Stays when the stored value matches none of the options.
        value = "<?>";
        for (const auto &o : q.options)
          if (o.value == v) value = "<" + Text(o.text, language) + ">";
        break;
      case EFI_IFR_NUMERIC_OP:
        std::snprintf(buf, sizeof buf, (q.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX ? "[0x%llX]" : "[%llu]",
                      static_cast<unsigned long long>(v));
        value = buf;
        break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP: {
        // Fields the question suppresses are not drawn.
        bool date = q.opcode == EFI_IFR_DATE_OP;
        // Month sits in bits 16-23, day in bits 24-31 and year in the low 16: 0x1F0C07E8 is drawn
        // as "[12/31/2024]".
        unsigned fields[3] = {static_cast<unsigned>((v >> 16) & 0xFF), static_cast<unsigned>((v >> 24) & 0xFF),
                              static_cast<unsigned>(v & 0xFFFF)};
        uint8_t hidden[3] = {QF_DATE_MONTH_SUPPRESS, QF_DATE_DAY_SUPPRESS, QF_DATE_YEAR_SUPPRESS};
        if (!date) {
          // Time packs hour, minute and second upward from the low byte: 0x1E0F09 is drawn as
          // "[09:15:30]".
          fields[0] = v & 0xFF, fields[1] = (v >> 8) & 0xFF, fields[2] = (v >> 16) & 0xFF;
          hidden[0] = QF_TIME_HOUR_SUPPRESS, hidden[1] = QF_TIME_MINUTE_SUPPRESS, hidden[2] = QF_TIME_SECOND_SUPPRESS;
        }
        value = "[";
        for (int i = 0; i < 3; ++i) {
          if (q.flags & hidden[i]) continue;
          std::snprintf(buf, sizeof buf, date && i == 2 ? "%04u" : "%02u", fields[i]);
          // Anything past the opening bracket means a field was already drawn, so a suppressed
          // field leaves no stray separator: without the year, "[12/31]".
          if (value.size() > 1) value += date ? "/" : ":";
          value += buf;
        }
        value += "]";
        break;
      }
      default: break;
    }
    // The line is written straight into the screen's text.
    size_t start = out.size();
    out.append(q.opcode == EFI_IFR_REF_OP ? "> " : "  ").append(prompt);
    if (!value.empty()) {
      // Values line up at column 52: a line of 12 columns gets 40 spaces. A line of 52 columns or
      // more gets one space, so prompt and value stay apart.
      size_t columns = Columns(std::string_view(out).substr(start));
      out.append(columns < 52 ? 52 - columns : 1, ' ').append(value);
    }
    if (ItemGrayed(q)) out += "  (grayed out)";
    out += '\n';
  }
  return out;
}

}  // namespace sim
