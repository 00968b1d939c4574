/*
 * Turns parsed form packages, and optionally a variable dump, into one JSON document. A first pass
 * over the form sets gathers the string ids in use, merges the variable stores and numbers the
 * conditions. The sections written afterwards refer to those results by string id, store key and
 * condition index, so that pass has to come first. Dumped variables meet their stores through a
 * key built from name and GUID in the same way on both sides. All text taken from the input goes
 * through one quoting function before it reaches the document.
 */
#include "tools/formsview/page_model.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "sim/hii/form_model.h"
#include "sim/variables.h"
#include "uefi/format/ifr.h"

namespace formsview {
namespace {

using formsdump::Condition;
using formsdump::Expr;
using formsdump::Item;
using formsdump::QuestionKind;
using formsdump::Utf8;

// Appends s as a JSON string. '<' and '>' are escaped so no text can close the script
// element the document sits in; U+2028/2029 because older script parsers end lines there.
void Quote(std::string &out, const std::string &s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      // The escape takes six characters and a terminator, which fits the eight bytes of buf.
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. Adding 2 here, plus the
      // loop's own step, skips the whole sequence.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}


std::string Num(uint64_t v) { return std::to_string(v); }

// Two lowercase digits per byte, high half first: 01 AF becomes "01af". Byte n of a store is
// therefore found at character 2n.
std::string Hex(const std::vector<uint8_t> &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) s.push_back(digits[b >> 4]), s.push_back(digits[b & 15]);
  return s;
}

// Expression trees as arrays: ["=", q, v], ["==", q1, q2], ["in", q, [v...]],
// ["and", e...], ["or", e...], ["not", e], ["true"], ["false"], ["?", opcode].
void WriteExpr(std::string &out, const Expr &e) {
  // Every kind except Other returns from inside the switch; Other breaks out to the last line,
  // which records its opcode.
  switch (e.kind) {
    case Expr::EqVal: out += "[\"=\"," + Num(e.question) + "," + Num(e.value) + "]"; return;
    case Expr::EqId: out += "[\"==\"," + Num(e.question) + "," + Num(e.question2) + "]"; return;
    case Expr::EqList: {
      out += "[\"in\"," + Num(e.question) + ",[";
      // For question 5 and the list 1, 3 this completes ["in",5,[1,3]].
      for (size_t i = 0; i < e.list.size(); ++i) out += (i ? "," : "") + Num(e.list[i]);
      out += "]]";
      return;
    }
    case Expr::And:
    case Expr::Or:
    case Expr::Not:
      out += e.kind == Expr::And ? "[\"and\"" : e.kind == Expr::Or ? "[\"or\"" : "[\"not\"";
      // The operator name is already the first element, so each operand is preceded by a comma.
      // Nested operands recurse and append to the same string.
      for (const auto &c : e.children) {
        out.push_back(',');
        WriteExpr(out, *c);
      }
      out.push_back(']');
      return;
    case Expr::True: out += "[\"true\"]"; return;
    case Expr::False: out += "[\"false\"]"; return;
    case Expr::Other: break;
  }
  out += "[\"?\"," + Num(e.opcode) + "]";
}

// Varstore names and language tags are ASCII in the packages; other bytes would not be
// UTF-8 in the page.
std::string Ascii(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return out;
}

// Both the stores of the form sets and the dumped variables are keyed with this, and WriteItem's
// references use it too. A change to the format has to reach all of them alike, or values no
// longer find their store. The GUID keeps equal names from different vendors apart.
std::string StoreKey(const std::string &name, const formsdump::Guid &guid) {
  return Ascii(name) + "/" + formsdump::GuidText(guid);
}

// Meant for one Run per object, since the output and the collected tables are only ever added to.
// It keeps references to the input and dereferences in.packages at construction, so that pointer
// must not be null and the packages must stay unchanged while it runs.
class Writer {
 public:
  explicit Writer(const PageInput &in) : in_(in), p_(*in.packages) {}

  std::string Run() {
    Collect();
    // The dump name or null completes this opening part. Each later section begins with its own
    // comma, which relies on something having been written before it.
    out_ = "{\"places\":{\"prompt\":" + Num(in_.places.prompt) + ",\"option\":" + Num(in_.places.option) +
           ",\"line\":" + Num(in_.places.line) + "},\"dump\":";
    if (in_.dump) Quote(out_, in_.dumpName);
    else out_ += "null";
    Languages();
    Stores();
    Sets();
    Conditions();
    out_ += "}";
    return out_;
  }

 private:
  void Use(uint16_t id) {
    // Id 0 stands for no string and is never recorded.
    if (id) used_.insert(id);
  }

  // Strings the forms show, and the varstores and conditions they use.
  void Collect() {
    for (const auto &s : p_.formSets) {
      Use(s.title);
      for (const auto &v : s.varStores) {
        std::string key = StoreKey(v.name, v.guid);
        // Form sets may declare the same store. emplace keeps the first entry, and the larger size
        // wins: 16 followed by 24 gives 24.
        auto [it, fresh] = stores_.emplace(key, StoreInfo{Ascii(v.name), v.guid, v.size});
        if (!fresh && v.size > it->second.size) it->second.size = v.size;
      }
      for (const auto &f : s.forms) {
        Use(f.title);
        for (const auto &it : f.items) {
          Use(it.prompt);
          Use(it.help);
          Use(it.text2);
          for (const auto &o : it.options) Use(o.text);
          // Conditions are told apart by address, so one shared by several items is numbered once.
          // The index is taken before the push, which makes it equal to the position in
          // conditionOrder_.
          for (const auto &c : it.conditions)
            if (!conditionIndex_.count(c.get())) {
              conditionIndex_[c.get()] = conditionOrder_.size();
              conditionOrder_.push_back(c.get());
            }
        }
      }
    }
  }

  void Languages() {
    out_ += ",\"langs\":[";
    bool first = true;
    for (const auto &sp : p_.strings) {
      out_ += first ? "" : ",";
      first = false;
      out_ += "{\"tag\":";
      Quote(out_, Ascii(sp.language));
      // String 1 serves as the display name of the language; a package without it shows its tag
      // instead.
      auto name = sp.strings.find(1);
      out_ += ",\"name\":";
      Quote(out_, name == sp.strings.end() ? Ascii(sp.language) : Utf8(name->second));
      out_ += ",\"s\":{";
      bool firstString = true;
      for (const auto &[id, text] : sp.strings) {
        // Strings that no form refers to are left out. As skipped entries must not leave commas
        // behind, a flag rather than a position decides on the separator.
        if (!used_.count(id)) continue;
        out_ += (firstString ? "\"" : ",\"") + Num(id) + "\":";
        firstString = false;
        Quote(out_, Utf8(text));
      }
      out_ += "}}";
    }
    out_ += "]";
  }

  void Stores() {
    // If a dump holds the same name and GUID twice, the later record wins. A dumped variable that
    // matches no store is not written.
    std::map<std::string, const DumpVariable *> dumped;
    if (in_.dump)
      for (const auto &v : *in_.dump) dumped[StoreKey(v.name, v.guid)] = &v;
    out_ += ",\"stores\":{";
    bool first = true;
    for (const auto &[key, s] : stores_) {
      out_ += first ? "" : ",";
      first = false;
      Quote(out_, key);
      out_ += ":{\"name\":";
      Quote(out_, s.name);
      out_ += ",\"guid\":";
      Quote(out_, formsdump::GuidText(s.guid));
      out_ += ",\"size\":" + Num(s.size);
      auto d = dumped.find(key);
      // The member is absent when there is no dumped value, which differs from an empty string for
      // a variable without data.
      if (d != dumped.end()) out_ += ",\"dump\":\"" + Hex(d->second->data) + "\"";
      out_ += "}";
    }
    out_ += "}";
  }

  void Sets() {
    out_ += ",\"sets\":[";
    for (size_t si = 0; si < p_.formSets.size(); ++si) {
      const auto &s = p_.formSets[si];
      // Store ids are resolved separately for each form set, so the same id in two sets can lead
      // to different stores.
      std::map<uint16_t, std::string> keys;
      for (const auto &v : s.varStores) keys[v.id] = StoreKey(v.name, v.guid);
      out_ += si ? ",{" : "{";
      out_ += "\"guid\":\"" + formsdump::GuidText(s.guid) + "\",\"title\":" + Num(s.title);
      if (s.klass) out_ += ",\"class\":" + Num(*s.klass);
      out_ += ",\"forms\":[";
      for (size_t fi = 0; fi < s.forms.size(); ++fi) {
        const auto &f = s.forms[fi];
        out_ += (fi ? ",{" : "{") + std::string("\"id\":") + Num(f.id) + ",\"title\":" + Num(f.title) + ",\"items\":[";
        bool first = true;
        for (const auto &it : f.items) {
          // Items of kind Other are dropped here, and WriteItem depends on that.
          if (it.kind == Item::Other) continue;
          out_ += first ? "" : ",";
          first = false;
          WriteItem(it, keys);
        }
        out_ += "]}";
      }
      out_ += "]}";
    }
    out_ += "]";
  }

  void WriteItem(const Item &it, const std::map<uint16_t, std::string> &keys) {
    // Indexed by the item's kind, so the order must match the enum. Other has no entry and must
    // not get this far.
    static const char *kinds[] = {"subtitle", "text", "label", "question"};
    out_ += "{\"t\":\"" + std::string(kinds[it.kind]) + "\"";
    if (it.kind == Item::Label) out_ += ",\"label\":" + Num(it.label);
    if (it.prompt) out_ += ",\"p\":" + Num(it.prompt);
    if (it.help) out_ += ",\"h\":" + Num(it.help);
    if (it.text2) out_ += ",\"t2\":" + Num(it.text2);
    if (it.kind == Item::Question) {
      out_ += ",\"op\":\"" + std::string(QuestionKind(it.opcode)) + "\",\"id\":" + Num(it.id);
      int width = sim::QuestionWidth(it);
      auto key = keys.find(it.varStore);
      // A question gets a store key, offset and width only if its width is known and its store id
      // was declared in this set. Failing that, the bare store id is written, except for clock
      // questions and those with no store.
      if (width > 0 && key != keys.end()) {
        out_ += ",\"st\":";
        Quote(out_, key->second);
        out_ += ",\"off\":" + Num(it.offset) + ",\"w\":" + Num(width);
      } else if (it.varStore != EFI_VARSTORE_ID_INVALID && !sim::QuestionIsClock(it)) {
        out_ += ",\"vs\":" + Num(it.varStore);  // a store the page cannot read (unknown id or kind)
      }
      if (it.opcode == EFI_IFR_NUMERIC_OP)
        out_ += ",\"min\":" + Num(it.minimum) + ",\"max\":" + Num(it.maximum) + ",\"step\":" + Num(it.step) +
                ",\"hex\":" + ((it.flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX ? "true" : "false");
      if (it.opcode == EFI_IFR_REF_OP) out_ += ",\"to\":" + Num(it.targetForm);
      // The test is for the presence of a default, not its value, so a default of 0 is still
      // written.
      if (auto d = sim::QuestionDefault(it, EFI_HII_DEFAULT_CLASS_STANDARD)) out_ += ",\"def\":" + Num(*d);
      if (auto d = sim::QuestionDefault(it, EFI_HII_DEFAULT_CLASS_MANUFACTURING)) out_ += ",\"mfg\":" + Num(*d);
      // Flags appear only when set; a missing member means false.
      if (it.questionFlags & EFI_IFR_FLAG_CALLBACK) out_ += ",\"cb\":true";
      if (it.questionFlags & EFI_IFR_FLAG_READ_ONLY) out_ += ",\"ro\":true";
      if (it.questionFlags & EFI_IFR_FLAG_RESET_REQUIRED) out_ += ",\"reset\":true";
      if (!it.options.empty()) {
        out_ += ",\"opts\":[";
        // Each option is a pair of string id and value: text 12 with value 1 becomes [12,1].
        for (size_t i = 0; i < it.options.size(); ++i)
          out_ += (i ? ",[" : "[") + Num(it.options[i].text) + "," + Num(it.options[i].value) + "]";
        out_ += "]";
      }
    }
    if (!it.conditions.empty()) {
      out_ += ",\"c\":[";
      // The numbers are positions in the "conds" array, in the item's own order. Collect has
      // registered each condition, so at() finds it.
      for (size_t i = 0; i < it.conditions.size(); ++i)
        out_ += (i ? "," : "") + Num(conditionIndex_.at(it.conditions[i].get()));
      out_ += "]";
    }
    out_ += "}";
  }

  void Conditions() {
    out_ += ",\"conds\":[";
    // Has to follow conditionOrder_ exactly, because items refer to conditions by position.
    for (size_t i = 0; i < conditionOrder_.size(); ++i) {
      const Condition &c = *conditionOrder_[i];
      out_ += i ? ",{\"k\":\"" : "{\"k\":\"";
      out_ += c.kind == Condition::Suppress ? "suppress" : c.kind == Condition::GrayOut ? "grayout" : "disable";
      out_ += "\",\"e\":";
      // A condition without an expression gets the same form as an uninterpreted one, with opcode
      // 0.
      if (c.expr) WriteExpr(out_, *c.expr);
      else out_ += "[\"?\",0]";
      out_ += "}";
    }
    out_ += "]";
  }

  struct StoreInfo {
    std::string name;
    formsdump::Guid guid;
    uint16_t size;
  };
  const PageInput &in_;
  const formsdump::Packages &p_;
  std::string out_;
  std::set<uint16_t> used_;
  std::map<std::string, StoreInfo> stores_;
  std::map<const Condition *, size_t> conditionIndex_;
  // Holds the output order. The map above is sorted by address, which can differ from run to run.
  std::vector<const Condition *> conditionOrder_;
};

}  // namespace

std::string PageData(const PageInput &in) { return Writer(in).Run(); }

// On a decoding failure out keeps its earlier contents and error carries the decoder's message; on
// success out is replaced.
bool ReadVariableDump(const std::string &text, std::vector<DumpVariable> &out, std::string &error) {
  std::vector<sim::Variable> records;
  if (!sim::NvStore::Decode(text, &records, &error, sim::NvStore::Contents::AnyVariable)) return false;
  out.clear();
  for (const auto &r : records) {
    DumpVariable v;
    bool ascii = true;
    for (char16_t c : r.name) {
      ascii = ascii && c < 0x80;
      // The narrowing loses nothing for ASCII, and a name with any other character is discarded
      // after the loop.
      v.name.push_back(static_cast<char>(c));
    }
    if (!ascii) continue;  // varstore names are ASCII: no store can name it
    std::memcpy(v.guid.data(), &r.guid, 16);
    v.data = r.data;
    out.push_back(std::move(v));
  }
  return true;
}

}  // namespace formsview
