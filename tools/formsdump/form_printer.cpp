/*
 * Renders a decoded form set as indented text: the set's own line, its classes and stores, then
 * each form with its items. PrintFormSet creates a Printer for one call; the constructor picks the
 * string packages and indexes the questions, then Run appends line after line to out_. PrintItem
 * leaves questions to Question, and both end a line with the conditions that ExprText spells out
 * recursively. Printer holds references and pointers into its arguments, so these must outlive it,
 * and a second Run would repeat the text.
 */
#include "tools/formsdump/form_printer.h"

#include <cstdio>

#include "uefi/format/ifr.h"

namespace formsdump {
namespace {

// The mask limits the result to six characters, which fit the buffer with their terminating zero.
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
  return buf;
}

class Printer {
 public:
  Printer(const FormSet &set, const std::vector<StringPackage> &strings, const PrintOptions &options)
      : set_(set), strings_(strings), options_(options) {
    // chosen_ is the last package in the requested language and stays null if there is none.
    // fallback_ is en-US or, failing that, the first package, so it is null only when there are no
    // packages.
    for (const auto &p : strings_)
      if (p.language == options_.language) chosen_ = &p;
    for (const auto &p : strings_)
      if (p.language == "en-US") fallback_ = &p;
    if (!fallback_ && !strings_.empty()) fallback_ = &strings_.front();
    // When an identifier occurs twice, the first question keeps it. The stored pointers lead into
    // set_, which must not change while the Printer exists.
    for (const auto &f : set_.forms)
      for (const auto &it : f.items)
        if (it.kind == Item::Question && !questions_.count(it.id)) questions_[it.id] = &it;
  }

  std::string Run() {
    Line(0, "formset " + GuidText(set_.guid) + " " + Quoted(set_.title));
    std::string cls;
    for (const auto &g : set_.classGuids) cls += (cls.empty() ? "" : " ") + std::string("classguid ") + GuidText(g);
    // The test asks whether a class was given, not whether it is nonzero, so a class of 0 is still
    // printed.
    if (set_.klass) cls += (cls.empty() ? "" : " ") + std::string("class ") + Hex4(*set_.klass);
    if (set_.subclass) cls += (cls.empty() ? "" : " ") + std::string("subclass ") + Hex4(*set_.subclass);
    if (!cls.empty()) Line(1, cls);
    for (const auto &d : set_.defaultStores)
      Line(1, "defaultstore " + std::to_string(d.id) + " name " + (d.name ? Quoted(d.name) : "0"));
    for (const auto &v : set_.varStores)
      Line(1, "varstore " + std::to_string(v.id) + " " + v.name + " size " + std::to_string(v.size) + " guid " +
                  GuidText(v.guid));
    for (const auto &f : set_.forms) {
      Line(1, "form " + std::to_string(f.id) + " " + Quoted(f.title));
      for (const auto &it : f.items) PrintItem(it);
    }
    return out_;
  }

 private:
  void Line(int indent, const std::string &s) { out_ += std::string(2 * indent, ' ') + s + "\n"; }

  // Identifier 0 stands for no text. Otherwise the chosen language is tried, then the fallback, so
  // a string that was not translated appears in the fallback language; one found in neither shows
  // as a marker with its number.
  std::u16string Text(uint16_t id) {
    if (id == 0) return u"";
    if (chosen_) {
      auto it = chosen_->strings.find(id);
      if (it != chosen_->strings.end()) return it->second;
    }
    if (fallback_) {
      auto it = fallback_->strings.find(id);
      if (it != fallback_->strings.end()) return it->second;
    }
    std::string missing = "<string " + std::to_string(id) + " missing>";
    // The marker is plain ASCII, so widening it char by char gives correct UTF-16.
    return std::u16string(missing.begin(), missing.end());
  }

  std::string Quoted(uint16_t id) {
    std::u16string t = Text(id);
    if (options_.trim) {
      size_t b = t.find_first_not_of(u" \t");
      size_t e = t.find_last_not_of(u" \t");
      // A text of blanks alone has no first non-blank; without the npos case, substr would throw
      // on it.
      t = b == std::u16string::npos ? u"" : t.substr(b, e - b + 1);
    }
    std::string s = Utf8(t), q = "\"";
    // Escaping works on UTF-8 bytes. No byte of a multi-byte character equals a quote, backslash
    // or line feed, so no character is split.
    for (char c : s) {
      if (c == '"' || c == '\\') q += '\\', q += c;
      else if (c == '\n') q += "\\n";
      else q += c;
    }
    return q + "\"";
  }

  const VarStore *Store(uint16_t id) {
    for (const auto &v : set_.varStores)
      if (v.id == id) return &v;
    return nullptr;
  }

  // An offset in a store that was not declared still prints, for example as varstore#7[12].
  std::string StoreRef(uint16_t store, uint16_t offset) {
    const VarStore *v = Store(store);
    return (v ? v->name : "varstore#" + std::to_string(store)) + "[" + std::to_string(offset) + "]";
  }

  // A hidden flag question (no prompt, with storage) reads as its byte; others by number.
  std::string QuestionRef(uint16_t id) {
    auto it = questions_.find(id);
    if (it != questions_.end() && it->second->prompt == 0 && it->second->varStore != 0)
      return StoreRef(it->second->varStore, it->second->offset);
    return "question " + std::to_string(id);
  }

  // parent is the binding strength of the enclosing operator: 0 for none, 1 for or, 2 for and, 3
  // for not. Parentheses appear when it is stronger than the node's own, so an or under an and
  // gives "(a or b) and c", while an and under an or gives "a and b or c".
  std::string ExprText(const Expr &e, int parent) {
    switch (e.kind) {
      case Expr::EqVal: return QuestionRef(e.question) + " = " + std::to_string(e.value);
      case Expr::EqId: return QuestionRef(e.question) + " = " + QuestionRef(e.question2);
      case Expr::EqList: {
        std::string s = QuestionRef(e.question) + " in {";
        for (size_t i = 0; i < e.list.size(); ++i) s += (i ? ", " : "") + std::to_string(e.list[i]);
        return s + "}";
      }
      case Expr::True: return "true";
      case Expr::False: return "false";
      case Expr::Not: return Wrap("not " + ExprText(*e.children[0], 3), parent > 3);
      case Expr::And:
      case Expr::Or: {
        int prec = e.kind == Expr::And ? 2 : 1;
        std::string s;
        for (size_t i = 0; i < e.children.size(); ++i)
          s += (i ? (prec == 2 ? " and " : " or ") : "") + ExprText(*e.children[i], prec);
        return Wrap(s, parent > prec);
      }
      case Expr::Other: break;
    }
    return "<expression>";
  }
  static std::string Wrap(const std::string &s, bool paren) { return paren ? "(" + s + ")" : s; }

  std::string Conditions(const formsdump::Item &it) {
    std::string s;
    // Conditions are listed outermost first, the order in which the reader opened them. One whose
    // expression could not be decoded has no expr and prints as "<expression>".
    for (const auto &c : it.conditions) {
      const char *what = c->kind == Condition::Suppress ? "hidden when " : c->kind == Condition::GrayOut ? "grayed when " : "disabled when ";
      s += (s.empty() ? "" : "; ") + std::string(what) + (c->expr ? ExprText(*c->expr, 0) : "<expression>");
    }
    return s;
  }

  // Null means no default for the standard store; Question then looks at the default flags of the
  // check box or options. Defaults for other stores are not printed.
  const Default *StandardDefault(const formsdump::Item &it) {
    for (const auto &d : it.defaults)
      if (d.store == EFI_HII_DEFAULT_CLASS_STANDARD) return &d;
    return nullptr;
  }

  void PrintItem(const formsdump::Item &it) {
    std::string line;
    switch (it.kind) {
      case Item::Subtitle: line = "subtitle " + Quoted(it.prompt); break;
      case Item::Text: line = "text " + Quoted(it.prompt) + (it.text2 ? " / " + Quoted(it.text2) : ""); break;
      case Item::Label: line = "label " + Hex4(it.label); break;
      case Item::Question: line = Question(it); break;
      case Item::Other: return;
    }
    // Question appends the conditions itself, after its own details; doing it here too would print
    // them twice.
    if (it.kind != Item::Question) {
      std::string c = Conditions(it);
      if (!c.empty()) line += " — " + c;
    }
    Line(2, line);
  }

  std::string Question(const formsdump::Item &it) {
    std::string head = std::to_string(it.id) + " " + QuestionKind(it.opcode) + " " + Quoted(it.prompt);
    std::vector<std::string> mid;
    const Default *def = StandardDefault(it);
    // For date and time questions the storage place is left out of the line.
    if (it.varStore != 0 && it.opcode != EFI_IFR_DATE_OP && it.opcode != EFI_IFR_TIME_OP) {
      std::string st = StoreRef(it.varStore, it.offset);
      if (it.width > 1) st += " (" + std::to_string(it.width) + " bytes)";
      mid.push_back(st);
    }
    if (it.opcode == EFI_IFR_NUMERIC_OP) {
      mid.push_back(std::to_string(it.minimum) + ".." + std::to_string(it.maximum));
      if (def) mid.push_back("default " + std::to_string(def->value));
    }
    if (it.opcode == EFI_IFR_REF_OP) mid.push_back("to form " + std::to_string(it.targetForm));
    if (it.opcode == EFI_IFR_CHECKBOX_OP) {
      // An explicit standard default outranks the flag: a default value of 0 leaves the box off
      // even when the flag is set.
      bool on = def ? def->value != 0 : (it.flags & EFI_IFR_CHECKBOX_DEFAULT) != 0;
      if (on) mid.push_back("*default on*");
    }
    if ((it.opcode == EFI_IFR_DATE_OP || it.opcode == EFI_IFR_TIME_OP) && def) {
      char buf[32];
      // The value holds the date's bytes with the lowest first: year in two bytes, then month,
      // then day. E9 07 03 0F reads as 0x0F0307E9 and prints 2025/03/15. A time has hour, minute
      // and second in its three low bytes.
      uint64_t v = def->value;
      if (it.opcode == EFI_IFR_DATE_OP)
        std::snprintf(buf, sizeof buf, "default %04u/%02u/%02u", unsigned(v & 0xFFFF), unsigned((v >> 16) & 0xFF),
                      unsigned((v >> 24) & 0xFF));
      else
        std::snprintf(buf, sizeof buf, "default %02u:%02u:%02u", unsigned(v & 0xFF), unsigned((v >> 8) & 0xFF),
                      unsigned((v >> 16) & 0xFF));
      mid.push_back(buf);
    }
    if (it.questionFlags & EFI_IFR_FLAG_CALLBACK) mid.push_back("[callback]");
    if (it.questionFlags & EFI_IFR_FLAG_READ_ONLY) mid.push_back("[read-only]");
    if (it.questionFlags & EFI_IFR_FLAG_RESET_REQUIRED) mid.push_back("[reset required]");
    if (it.opcode == EFI_IFR_ONE_OF_OP) {
      std::string opts = "{";
      for (size_t i = 0; i < it.options.size(); ++i) {
        const Option &o = it.options[i];
        // The same precedence as for check boxes: with a standard default the values are compared,
        // and the option flags count only without one.
        bool isDefault = def ? def->value == o.value : (o.flags & EFI_IFR_OPTION_DEFAULT) != 0;
        // Quoted is used for its escaping; substr drops the opening quote, so an option reads
        // 1=Enabled.
        opts += (i ? "; " : "") + std::to_string(o.value) + "=" + Quoted(o.text).substr(1);
        opts.pop_back();  // closing quote: options read value=text
        if (isDefault) opts += "*";
      }
      mid.push_back(opts + "}");
    }
    std::string line = head;
    if (!mid.empty()) {
      line += " —";
      for (const auto &m : mid) line += " " + m;
    }
    std::string c = Conditions(it);
    if (!c.empty()) line += " — " + c;
    return line;
  }

  const FormSet &set_;
  const std::vector<StringPackage> &strings_;
  const PrintOptions &options_;
  const StringPackage *chosen_ = nullptr;
  const StringPackage *fallback_ = nullptr;
  std::map<uint16_t, const formsdump::Item *> questions_;
  std::string out_;
};

}  // namespace

std::string PrintFormSet(const FormSet &set, const std::vector<StringPackage> &strings, const PrintOptions &options) {
  return Printer(set, strings, options).Run();
}

}  // namespace formsdump
