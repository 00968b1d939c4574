#include "tools/formsc/forms_compiler.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"

namespace formsc {
namespace {

using Guid = std::array<uint8_t, 16>;

// ---------------------------------------------------------------------------------------
// Tokens

enum class Tok { End, Ident, Number, Guid, String, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuation or string contents
  uint64_t number = 0;
  Guid guid{};
  SourcePos pos;
};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool LooksLikeGuid(const std::string &s, size_t i) {
  static const int kGroups[] = {8, 4, 4, 4, 12};
  size_t p = i;
  for (int g = 0; g < 5; ++g) {
    for (int k = 0; k < kGroups[g]; ++k, ++p)
      if (p >= s.size() || !IsHex(s[p])) return false;
    if (g < 4) {
      if (p >= s.size() || s[p] != '-') return false;
      ++p;
    }
  }
  return p >= s.size() || !IsIdentChar(s[p]);
}

// Registry form to the in-memory EFI_GUID byte order (first three fields little-endian).
Guid ParseGuidText(const std::string &s, size_t i) {
  std::string hex;
  for (size_t p = i; p < i + 36; ++p)
    if (s[p] != '-') hex.push_back(s[p]);
  uint8_t b[16];
  for (int k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(HexValue(hex[2 * k]) * 16 + HexValue(hex[2 * k + 1]));
  Guid g{};
  g[0] = b[3], g[1] = b[2], g[2] = b[1], g[3] = b[0];
  g[4] = b[5], g[5] = b[4];
  g[6] = b[7], g[7] = b[6];
  for (int k = 8; k < 16; ++k) g[k] = b[k];
  return g;
}

bool Tokenize(const std::string *file, const std::string &text, std::vector<Token> &out, Diagnostics &diag) {
  int line = 1;
  size_t lineStart = 0;
  size_t i = 0;
  auto pos = [&](size_t at) { return SourcePos{file, line, static_cast<int>(at - lineStart) + 1}; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    Token t;
    t.pos = pos(i);
    if (LooksLikeGuid(text, i)) {
      t.kind = Tok::Guid;
      t.text = text.substr(i, 36);
      t.guid = ParseGuidText(text, i);
      i += 36;
    } else if (IsIdentStart(c)) {
      size_t s = i;
      while (i < text.size() && IsIdentChar(text[i])) ++i;
      t.kind = Tok::Ident;
      t.text = text.substr(s, i - s);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t s = i;
      uint64_t v = 0;
      bool overflow = false;
      if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        i += 2;
        size_t digits = i;
        while (i < text.size() && IsHex(text[i])) {
          if (v >> 60) overflow = true;
          v = v * 16 + HexValue(text[i++]);
        }
        if (i == digits) {
          diag.Error(t.pos, "malformed number '" + text.substr(s, i - s) + "'");
          return false;
        }
      } else {
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
          uint64_t d = text[i++] - '0';
          if (v > (UINT64_MAX - d) / 10) overflow = true;
          v = v * 10 + d;
        }
      }
      if (i < text.size() && IsIdentChar(text[i])) {
        while (i < text.size() && IsIdentChar(text[i])) ++i;
        diag.Error(t.pos, "malformed number '" + text.substr(s, i - s) + "'");
        return false;
      }
      if (overflow) {
        diag.Error(t.pos, "number '" + text.substr(s, i - s) + "' is too large");
        return false;
      }
      t.kind = Tok::Number;
      t.number = v;
      t.text = text.substr(s, i - s);
    } else if (c == '"') {
      size_t s = ++i;
      while (i < text.size() && text[i] != '"' && text[i] != '\n') ++i;
      if (i >= text.size() || text[i] != '"') {
        diag.Error(t.pos, "unterminated quoted name");
        return false;
      }
      t.kind = Tok::String;
      t.text = text.substr(s, i - s);
      ++i;
    } else {
      static const char *kTwo[] = {"==", "!="};
      t.kind = Tok::Punct;
      for (const char *p : kTwo)
        if (text.compare(i, 2, p) == 0) t.text = p;
      if (t.text.empty()) {
        if (std::string("=,;[](){}|/:").find(c) == std::string::npos) {
          diag.Error(t.pos, std::string("unexpected character '") + c + "'");
          return false;
        }
        t.text = std::string(1, c);
      }
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = Tok::End;
  end.pos = pos(i);
  out.push_back(end);
  return true;
}

// ---------------------------------------------------------------------------------------
// Syntax tree

struct Value {
  enum Kind { Number, Name, GuidLit, VarRef, Flags, Date, Time } kind = Number;
  uint64_t number = 0;
  std::string name;  // Name, VarRef store
  Guid guid{};
  uint64_t offset = 0;  // VarRef
  std::vector<std::string> flags;
  uint64_t parts[3] = {0, 0, 0};  // date y/m/d, time h/m/s
  SourcePos pos;
};

struct Attr {
  std::string name;
  SourcePos pos;
  Value value;
};

struct Operand {
  enum Kind { Question, StoreRef, Const } kind = Const;
  uint64_t number = 0;
  std::string store;
  uint64_t offset = 0;
  SourcePos pos;
};

struct Expr {
  enum Kind { Or, And, Not, True, False, Eq, Ne, In } kind = True;
  std::vector<std::unique_ptr<Expr>> children;
  Operand lhs, rhs;
  std::vector<uint64_t> list;
  SourcePos pos;
};

struct Stmt {
  std::string keyword;  // subtitle text label checkbox oneof numeric action goto date time suppressif ...
  SourcePos pos;
  std::vector<Attr> attrs;
  uint64_t label = 0;
  std::vector<Stmt> options;  // oneof: option statements
  std::unique_ptr<Expr> cond;
  std::vector<Stmt> body;
};

struct HeaderItem {
  std::string keyword;  // defaultstore, varstore
  SourcePos pos;
  std::vector<Attr> attrs;
};

struct FormNode {
  SourcePos pos;
  std::vector<Attr> attrs;
  std::vector<Stmt> body;
};

struct FormSetNode {
  SourcePos pos;
  std::vector<Attr> attrs;
  std::vector<HeaderItem> header;
  std::vector<FormNode> forms;
};

// ---------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  Parser(std::vector<Token> tokens, Diagnostics &diag) : toks_(std::move(tokens)), diag_(diag) {}

  bool Parse(FormSetNode &set, std::map<std::string, std::pair<Guid, SourcePos>> &guids) {
    bool haveSet = false;
    while (Peek().kind != Tok::End) {
      if (IsWord("guid")) {
        if (!ParseGuidDef(guids)) return false;
      } else if (IsWord("formset")) {
        if (haveSet) return Fail(Peek().pos, "only one formset per file");
        haveSet = true;
        if (!ParseFormSet(set, guids)) return false;
      } else {
        return Fail(Peek().pos, "expected 'formset' or 'guid', found " + Describe(Peek()));
      }
    }
    if (!haveSet) return Fail(Peek().pos, "no formset in this file");
    return true;
  }

 private:
  const Token &Peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token &Next() {
    const Token &t = Peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  bool IsWord(const char *w, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::Ident && Peek(ahead).text == w;
  }
  bool IsPunct(const char *p, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::Punct && Peek(ahead).text == p;
  }
  static std::string Describe(const Token &t) {
    switch (t.kind) {
      case Tok::End: return "end of file";
      case Tok::String: return "\"" + t.text + "\"";
      default: return "'" + t.text + "'";
    }
  }
  bool Fail(const SourcePos &pos, const std::string &msg) {
    diag_.Error(pos, msg);
    return false;
  }
  bool Expect(const char *punct) {
    if (!IsPunct(punct)) return Fail(Peek().pos, std::string("expected '") + punct + "', found " + Describe(Peek()));
    Next();
    return true;
  }
  bool ExpectWord(const char *w) {
    if (!IsWord(w)) return Fail(Peek().pos, std::string("expected '") + w + "', found " + Describe(Peek()));
    Next();
    return true;
  }

  bool ParseGuidDef(std::map<std::string, std::pair<Guid, SourcePos>> &guids) {
    Next();  // guid
    if (Peek().kind != Tok::Ident) return Fail(Peek().pos, "expected a GUID name, found " + Describe(Peek()));
    Token name = Next();
    if (!Expect("=")) return false;
    if (Peek().kind != Tok::Guid) return Fail(Peek().pos, "expected a GUID (8-4-4-4-12 hex digits), found " + Describe(Peek()));
    Guid g = Next().guid;
    if (!Expect(";")) return false;
    auto it = guids.find(name.text);
    if (it != guids.end()) {
      if (it->second.first != g)
        return Fail(name.pos, "GUID " + name.text + " defined twice with different values (first at line " +
                                  std::to_string(it->second.second.line) + ")");
      return true;  // the same definition through two includes
    }
    guids[name.text] = {g, name.pos};
    return true;
  }

  bool ParseValue(Value &v) {
    const Token &t = Peek();
    v.pos = t.pos;
    if (t.kind == Tok::Guid) {
      v.kind = Value::GuidLit;
      v.guid = Next().guid;
      return true;
    }
    if (t.kind == Tok::Number) {
      uint64_t first = Next().number;
      if (IsPunct("/")) {
        v.kind = Value::Date;
        v.parts[0] = first;
        for (int k = 1; k < 3; ++k) {
          if (!Expect("/")) return false;
          if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a date YYYY/MM/DD");
          v.parts[k] = Next().number;
        }
        return true;
      }
      if (IsPunct(":")) {
        v.kind = Value::Time;
        v.parts[0] = first;
        for (int k = 1; k < 3 && IsPunct(":"); ++k) {
          Next();
          if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a time HH:MM or HH:MM:SS");
          v.parts[k] = Next().number;
        }
        return true;
      }
      v.kind = Value::Number;
      v.number = first;
      return true;
    }
    if (t.kind == Tok::Ident) {
      std::string name = Next().text;
      if (IsPunct("[")) {
        Next();
        if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a byte offset, found " + Describe(Peek()));
        v.kind = Value::VarRef;
        v.name = name;
        v.offset = Next().number;
        return Expect("]");
      }
      if (IsPunct("|")) {
        v.kind = Value::Flags;
        v.flags.push_back(name);
        while (IsPunct("|")) {
          Next();
          if (Peek().kind != Tok::Ident) return Fail(Peek().pos, "expected a flag name, found " + Describe(Peek()));
          v.flags.push_back(Next().text);
        }
        return true;
      }
      v.kind = Value::Name;
      v.name = name;
      return true;
    }
    return Fail(t.pos, "expected a value, found " + Describe(t));
  }

  // attr = value {, attr = value} ;
  bool ParseAttrs(std::vector<Attr> &attrs) {
    if (IsPunct(";")) {
      Next();
      return true;
    }
    for (;;) {
      if (Peek().kind != Tok::Ident) return Fail(Peek().pos, "expected an attribute name, found " + Describe(Peek()));
      Attr a;
      a.pos = Peek().pos;
      a.name = Next().text;
      if (!Expect("=")) return false;
      if (!ParseValue(a.value)) return false;
      attrs.push_back(std::move(a));
      if (IsPunct(";")) {
        Next();
        return true;
      }
      if (!IsPunct(",")) return Fail(Peek().pos, "expected ',' or ';' after attribute " + attrs.back().name + ", found " + Describe(Peek()));
      Next();
    }
  }

  bool ParseFormSet(FormSetNode &set, std::map<std::string, std::pair<Guid, SourcePos>> &guids) {
    set.pos = Next().pos;
    if (!ParseAttrs(set.attrs)) return false;
    for (;;) {
      if (IsWord("endformset")) {
        Next();
        return Expect(";");
      }
      if (IsWord("guid")) {
        if (!ParseGuidDef(guids)) return false;
      } else if (IsWord("defaultstore") || IsWord("varstore")) {
        if (!set.forms.empty())
          return Fail(Peek().pos, Peek().text + " must come before the first form");
        HeaderItem h;
        h.keyword = Peek().text;
        h.pos = Next().pos;
        if (!ParseAttrs(h.attrs)) return false;
        set.header.push_back(std::move(h));
      } else if (IsWord("form")) {
        FormNode f;
        Token open = Next();
        f.pos = open.pos;
        if (!ParseAttrs(f.attrs)) return false;
        if (!ParseStatements(f.body, "endform", &open)) return false;
        set.forms.push_back(std::move(f));
      } else if (Peek().kind == Tok::End) {
        return Fail(set.pos, "formset is not closed (missing 'endformset;')");
      } else {
        return Fail(Peek().pos, "expected 'form', 'varstore', 'defaultstore' or 'endformset', found " + Describe(Peek()));
      }
    }
  }

  // Statements up to the closing keyword (endform or endif), which is consumed.
  bool ParseStatements(std::vector<Stmt> &body, const char *closer, const Token *opener = nullptr) {
    static const std::set<std::string> kSimple = {"subtitle", "text", "checkbox", "numeric",
                                                  "action",   "goto", "date",     "time"};
    for (;;) {
      const Token &t = Peek();
      if (IsWord(closer)) {
        Next();
        return Expect(";");
      }
      if (t.kind == Tok::End) {
        if (opener)
          return Fail(opener->pos, opener->text + " is not closed (missing '" + closer + ";' before the end of the file)");
        return Fail(t.pos, std::string("unexpected end of file: missing '") + closer + ";'");
      }
      if (t.kind != Tok::Ident) return Fail(t.pos, "expected a statement, found " + Describe(t));
      Stmt s;
      s.keyword = t.text;
      s.pos = t.pos;
      if (kSimple.count(t.text)) {
        Next();
        if (!ParseAttrs(s.attrs)) return false;
      } else if (t.text == "label") {
        Next();
        if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a label number, found " + Describe(Peek()));
        s.label = Next().number;
        if (!Expect(";")) return false;
      } else if (t.text == "oneof") {
        Next();
        if (!ParseAttrs(s.attrs)) return false;
        while (IsWord("option")) {
          Stmt o;
          o.keyword = "option";
          o.pos = Next().pos;
          if (!ParseAttrs(o.attrs)) return false;
          s.options.push_back(std::move(o));
        }
        if (!IsWord("endoneof"))
          return Fail(Peek().pos, "expected 'option' or 'endoneof', found " + Describe(Peek()));
        Next();
        if (!Expect(";")) return false;
      } else if (t.text == "suppressif" || t.text == "grayoutif" || t.text == "disableif") {
        Token open = Next();
        if (++scopeDepth_ > 64) return Fail(open.pos, "conditions nested deeper than 64");
        if (!ParseExpr(s.cond)) return false;
        if (!Expect(";")) return false;
        if (!ParseStatements(s.body, "endif", &open)) return false;
        --scopeDepth_;
      } else if (opener && (t.text == "endform" || t.text == "endformset")) {
        return Fail(opener->pos, opener->text + " is not closed (missing '" + closer + ";' before '" + t.text +
                                     "' at line " + std::to_string(t.pos.line) + ")");
      } else if (t.text == "endif" || t.text == "endform" || t.text == "endoneof" || t.text == "endformset") {
        return Fail(t.pos, "'" + t.text + "' closes nothing here");
      } else if (t.text == "option") {
        return Fail(t.pos, "'option' outside a oneof");
      } else if (t.text == "form") {
        return Fail(t.pos, std::string("form inside a form (missing '") + closer + ";')");
      } else {
        return Fail(t.pos, "unknown statement '" + t.text + "'");
      }
      body.push_back(std::move(s));
    }
  }

  bool ParseExpr(std::unique_ptr<Expr> &out) {
    std::unique_ptr<Expr> left;
    if (!ParseAnd(left)) return false;
    if (!IsWord("or")) {
      out = std::move(left);
      return true;
    }
    auto node = std::make_unique<Expr>();
    node->kind = Expr::Or;
    node->pos = left->pos;
    node->children.push_back(std::move(left));
    while (IsWord("or")) {
      Next();
      std::unique_ptr<Expr> right;
      if (!ParseAnd(right)) return false;
      node->children.push_back(std::move(right));
    }
    out = std::move(node);
    return true;
  }

  bool ParseAnd(std::unique_ptr<Expr> &out) {
    std::unique_ptr<Expr> left;
    if (!ParseUnary(left)) return false;
    if (!IsWord("and")) {
      out = std::move(left);
      return true;
    }
    auto node = std::make_unique<Expr>();
    node->kind = Expr::And;
    node->pos = left->pos;
    node->children.push_back(std::move(left));
    while (IsWord("and")) {
      Next();
      std::unique_ptr<Expr> right;
      if (!ParseUnary(right)) return false;
      node->children.push_back(std::move(right));
    }
    out = std::move(node);
    return true;
  }

  bool ParseUnary(std::unique_ptr<Expr> &out) {
    if (++depth_ > 64) return Fail(Peek().pos, "expression nested too deeply");
    bool ok = ParseUnaryInner(out);
    --depth_;
    return ok;
  }

  bool ParseUnaryInner(std::unique_ptr<Expr> &out) {
    auto node = std::make_unique<Expr>();
    node->pos = Peek().pos;
    if (IsWord("not")) {
      Next();
      node->kind = Expr::Not;
      std::unique_ptr<Expr> child;
      if (!ParseUnary(child)) return false;
      node->children.push_back(std::move(child));
    } else if (IsPunct("(")) {
      Next();
      if (!ParseExpr(out)) return false;
      return Expect(")");
    } else if (IsWord("true") || IsWord("false")) {
      node->kind = IsWord("true") ? Expr::True : Expr::False;
      Next();
    } else {
      if (!ParseOperand(node->lhs)) return false;
      if (IsWord("in")) {
        Next();
        node->kind = Expr::In;
        if (!Expect("{")) return false;
        for (;;) {
          if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a number in the list, found " + Describe(Peek()));
          node->list.push_back(Next().number);
          if (IsPunct("}")) break;
          if (!Expect(",")) return false;
        }
        Next();
      } else if (IsPunct("==") || IsPunct("=") || IsPunct("!=")) {
        node->kind = IsPunct("!=") ? Expr::Ne : Expr::Eq;
        Next();
        if (!ParseOperand(node->rhs)) return false;
      } else {
        return Fail(Peek().pos, "expected '==', '!=' or 'in' after the operand, found " + Describe(Peek()));
      }
    }
    out = std::move(node);
    return true;
  }

  bool ParseOperand(Operand &op) {
    op.pos = Peek().pos;
    if (IsWord("question")) {
      Next();
      if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a question identifier after 'question', found " + Describe(Peek()));
      op.kind = Operand::Question;
      op.number = Next().number;
      return true;
    }
    if (Peek().kind == Tok::Number) {
      op.kind = Operand::Const;
      op.number = Next().number;
      return true;
    }
    if (Peek().kind == Tok::Ident && IsPunct("[", 1)) {
      op.kind = Operand::StoreRef;
      op.store = Next().text;
      Next();
      if (Peek().kind != Tok::Number) return Fail(Peek().pos, "expected a byte offset, found " + Describe(Peek()));
      op.offset = Next().number;
      return Expect("]");
    }
    return Fail(Peek().pos, "expected 'question N', Store[offset] or a number, found " + Describe(Peek()));
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;       // expression nesting
  int scopeDepth_ = 0;  // condition scopes
  Diagnostics &diag_;
};

// ---------------------------------------------------------------------------------------
// Include expansion: `include "path";` is replaced by the tokens of that file.

class Sources {
 public:
  Sources(const FileReader &reader, Diagnostics &diag) : reader_(reader), diag_(diag) {}

  bool Load(const std::string &path, const SourcePos *from, std::vector<Token> &out, int depth = 0) {
    if (depth > 16) {
      diag_.Error(*from, "includes nested too deeply (a cycle?)");
      return false;
    }
    std::string text;
    if (!reader_(path, text)) {
      if (from)
        diag_.Error(*from, "cannot read included file " + path);
      else
        diag_.Error(path, 0, "cannot read file");
      return false;
    }
    names_.push_back(path);
    const std::string *name = &names_.back();
    std::vector<Token> toks;
    if (!Tokenize(name, text, toks, diag_)) return false;
    toks.pop_back();  // End
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind == Tok::Ident && toks[i].text == "include") {
        if (i + 2 >= toks.size() || toks[i + 1].kind != Tok::String || toks[i + 2].kind != Tok::Punct ||
            toks[i + 2].text != ";") {
          diag_.Error(toks[i].pos, "expected include \"path\";");
          return false;
        }
        std::filesystem::path p = std::filesystem::path(path).parent_path() / toks[i + 1].text;
        if (!Load(p.lexically_normal().string(), &toks[i + 1].pos, out, depth + 1)) return false;
        i += 2;
        continue;
      }
      out.push_back(std::move(toks[i]));
    }
    if (depth == 0) {
      Token end;
      end.kind = Tok::End;
      end.pos = SourcePos{name, toks.empty() ? 1 : toks.back().pos.line, 0};
      out.push_back(end);
    }
    return true;
  }

  std::vector<std::string> Files() const { return {names_.begin(), names_.end()}; }

 private:
  const FileReader &reader_;
  Diagnostics &diag_;
  std::deque<std::string> names_;  // stable addresses for SourcePos::file
};

// ---------------------------------------------------------------------------------------
// Checking and emission

struct VarStoreInfo {
  uint16_t id = 0;
  uint32_t size = 0;
  SourcePos pos;
};

struct QuestionInfo {
  SourcePos pos;
  std::string store;  // empty: no storage
  uint64_t offset = 0;
};

class Emitter {
 public:
  Emitter(const StringTable &strings, const std::map<std::string, std::pair<Guid, SourcePos>> &guids, Diagnostics &diag)
      : strings_(strings), guids_(guids), diag_(diag) {}

  bool Emit(const FormSetNode &set, std::vector<uint8_t> &pkg) {
    out_.assign(4, 0);  // package header, patched at the end
    CollectIds(set);
    EmitFormSet(set);
    if (diag_.Failed()) return false;
    if (out_.size() > EFI_HII_PACKAGE_MAX_LENGTH) {
      diag_.Error(set.pos, "form package is larger than 16 MiB");
      return false;
    }
    uint32_t header = static_cast<uint32_t>(out_.size()) | (uint32_t{EFI_HII_PACKAGE_FORMS} << 24);
    for (int i = 0; i < 4; ++i) out_[i] = static_cast<uint8_t>(header >> (8 * i));
    pkg = std::move(out_);
    return true;
  }

 private:
  // Looks up attributes of one statement; reports unknown and repeated ones.
  class Attrs {
   public:
    Attrs(const std::vector<Attr> &attrs, std::string what, const SourcePos &pos, Diagnostics &diag)
        : attrs_(attrs), what_(std::move(what)), pos_(pos), diag_(diag), used_(attrs.size(), false) {
      std::set<std::string> seen;
      for (const auto &a : attrs_)
        if (!seen.insert(a.name).second) diag_.Error(a.pos, "attribute " + a.name + " given twice for " + what_);
    }
    const Attr *Get(const char *name, bool required) {
      for (size_t i = 0; i < attrs_.size(); ++i)
        if (attrs_[i].name == name) {
          used_[i] = true;
          return &attrs_[i];
        }
      if (required) diag_.Error(pos_, what_ + " needs " + name + " = ...");
      return nullptr;
    }
    void Finish() {
      for (size_t i = 0; i < attrs_.size(); ++i)
        if (!used_[i]) diag_.Error(attrs_[i].pos, "unknown attribute " + attrs_[i].name + " for " + what_);
    }

   private:
    const std::vector<Attr> &attrs_;
    std::string what_;
    SourcePos pos_;
    Diagnostics &diag_;
    std::vector<bool> used_;
  };

  // --- value conversions (report and return false on mismatch)

  bool Number(const Attr *a, uint64_t max, uint64_t &v) {
    if (!a) return false;
    if (a->value.kind != Value::Number) {
      diag_.Error(a->value.pos, a->name + " must be a number");
      return false;
    }
    if (a->value.number > max) {
      diag_.Error(a->value.pos, a->name + " = " + std::to_string(a->value.number) + " is out of range (at most " +
                                    std::to_string(max) + ")");
      return false;
    }
    v = a->value.number;
    return true;
  }

  uint16_t StringRef(const Attr *a) {
    if (!a) return 0;
    const Value &v = a->value;
    if (v.kind == Value::Number) {
      if (v.number == 0) return 0;
      if (v.number > 0xFFFF || !strings_.byId.count(static_cast<uint16_t>(v.number))) {
        diag_.Error(v.pos, "unknown string " + std::to_string(v.number) + " (not in " + strings_.file + ")");
        return 0;
      }
      return static_cast<uint16_t>(v.number);
    }
    if (v.kind == Value::Name) {
      auto it = strings_.byName.find(v.name);
      if (it == strings_.byName.end()) {
        diag_.Error(v.pos, "unknown string " + v.name + " (not in " + strings_.file + ")");
        return 0;
      }
      return it->second;
    }
    diag_.Error(v.pos, a->name + " must be a string name or 0");
    return 0;
  }

  bool GuidValue(const Attr *a, Guid &g) {
    if (!a) return false;
    if (a->value.kind == Value::GuidLit) {
      g = a->value.guid;
      return true;
    }
    if (a->value.kind == Value::Name) {
      auto it = guids_.find(a->value.name);
      if (it != guids_.end()) {
        g = it->second.first;
        return true;
      }
      diag_.Error(a->value.pos, "unknown GUID name " + a->value.name);
      return false;
    }
    diag_.Error(a->value.pos, a->name + " must be a GUID or the name of one");
    return false;
  }

  // --- byte output

  void Put8(uint8_t v) { out_.push_back(v); }
  void Put16(uint64_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void PutN(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
  }
  void PutGuid(const Guid &g) { out_.insert(out_.end(), g.begin(), g.end()); }
  size_t Begin(uint8_t op, bool scope) {
    size_t at = out_.size();
    out_.push_back(op);
    out_.push_back(scope ? 0x80 : 0x00);
    return at;
  }
  void Finish(size_t at) {
    size_t len = out_.size() - at;
    // Only varstore names and value lists can grow; both are bounded before emission.
    out_[at + 1] = static_cast<uint8_t>((out_[at + 1] & 0x80) | (len & 0x7F));
  }
  void End() {
    Put8(EFI_IFR_END_OP);
    Put8(2);
  }
  void ExtGuid(uint8_t extOp, uint64_t value) {
    size_t at = Begin(EFI_IFR_GUID_OP, false);
    PutGuid(ExtensionGuid());
    Put8(extOp);
    Put16(value);
    Finish(at);
  }
  static Guid ExtensionGuid() {
    Guid g;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&IfrExtensionGuid);
    std::copy(p, p + 16, g.begin());
    return g;
  }

  // --- pre-pass: form ids and question ids of the whole set, for goto and conditions

  void CollectIds(const FormSetNode &set) {
    for (const auto &f : set.forms) {
      for (const auto &a : f.attrs)
        if (a.name == "id" && a.value.kind == Value::Number) {
          auto [it, fresh] = forms_.emplace(a.value.number, a.pos);
          if (!fresh)
            diag_.Error(a.value.pos, "duplicate form id " + std::to_string(a.value.number) + " (first at line " +
                                         std::to_string(it->second.line) + ")");
        }
      CollectQuestions(f.body);
    }
  }

  void CollectQuestions(const std::vector<Stmt> &body) {
    static const std::set<std::string> kQuestions = {"checkbox", "oneof", "numeric", "action", "goto", "date", "time"};
    for (const auto &s : body) {
      if (!s.body.empty() || s.cond) CollectQuestions(s.body);
      if (!kQuestions.count(s.keyword)) continue;
      QuestionInfo q;
      q.pos = s.pos;
      uint64_t id = 0;
      bool haveId = false;
      for (const auto &a : s.attrs) {
        if (a.name == "id" && a.value.kind == Value::Number) id = a.value.number, haveId = true;
        if (a.name == "varid" && a.value.kind == Value::VarRef) q.store = a.value.name, q.offset = a.value.offset;
      }
      if (!haveId || id == 0 || id > 0xFFFF) continue;  // reported when the question is emitted
      auto [it, fresh] = questions_.emplace(id, q);
      if (!fresh)
        diag_.Error(s.pos, "duplicate question id " + std::to_string(id) + " in this form set (first at " +
                               *it->second.pos.file + ":" + std::to_string(it->second.pos.line) + ")");
    }
  }

  // --- form set

  void EmitFormSet(const FormSetNode &set) {
    Attrs a(set.attrs, "formset", set.pos, diag_);
    Guid guid{}, classGuid{};
    GuidValue(a.Get("guid", true), guid);
    uint16_t title = StringRef(a.Get("title", true));
    uint16_t help = StringRef(a.Get("help", true));
    const Attr *cg = a.Get("classguid", false);
    bool haveClassGuid = cg && GuidValue(cg, classGuid);
    uint64_t klass = 0, subclass = 0;
    const Attr *ca = a.Get("class", false);
    const Attr *sa = a.Get("subclass", false);
    bool haveClass = ca && Number(ca, 0xFFFF, klass);
    bool haveSubclass = sa && Number(sa, 0xFFFF, subclass);
    a.Finish();

    size_t at = Begin(EFI_IFR_FORM_SET_OP, true);
    PutGuid(guid);
    Put16(title);
    Put16(help);
    Put8(haveClassGuid ? 1 : 0);
    if (haveClassGuid) PutGuid(classGuid);
    Finish(at);
    if (haveClass) ExtGuid(IFR_EXT_OP_CLASS, klass);
    if (haveSubclass) ExtGuid(IFR_EXT_OP_SUBCLASS, subclass);

    for (const auto &h : set.header) {
      if (h.keyword == "defaultstore")
        EmitDefaultStore(h);
      else
        EmitVarStore(h);
    }
    for (const auto &f : set.forms) EmitForm(f);
    End();
  }

  void EmitDefaultStore(const HeaderItem &h) {
    Attrs a(h.attrs, "defaultstore", h.pos, diag_);
    uint64_t id = 0;
    bool ok = Number(a.Get("id", true), 0xFFFF, id);
    uint16_t name = StringRef(a.Get("name", false));
    a.Finish();
    if (ok) {
      for (uint16_t d : defaultStores_)
        if (d == id) diag_.Error(h.pos, "duplicate defaultstore id " + std::to_string(id));
      defaultStores_.push_back(static_cast<uint16_t>(id));
    }
    size_t at = Begin(EFI_IFR_DEFAULTSTORE_OP, false);
    Put16(name);
    Put16(id);
    Finish(at);
  }

  void EmitVarStore(const HeaderItem &h) {
    Attrs a(h.attrs, "varstore", h.pos, diag_);
    const Attr *na = a.Get("name", true);
    uint64_t id = 0, size = 0;
    Guid guid{};
    bool ok = Number(a.Get("id", true), 0xFFFF, id);
    ok &= Number(a.Get("size", true), 0xFFFF, size);
    ok &= GuidValue(a.Get("guid", true), guid);
    a.Finish();
    std::string name;
    if (na) {
      if (na->value.kind != Value::Name) {
        diag_.Error(na->value.pos, "varstore name must be an identifier");
        ok = false;
      } else if (na->value.name.size() > 104) {
        diag_.Error(na->value.pos, "varstore name is longer than 104 characters");
        ok = false;
      } else {
        name = na->value.name;
      }
    } else {
      ok = false;
    }
    if (ok && id == 0) {
      diag_.Error(h.pos, "varstore id 0 is reserved for questions without storage");
      ok = false;
    }
    if (ok && size == 0) {
      diag_.Error(h.pos, "varstore " + name + " has size 0");
      ok = false;
    }
    if (!ok) return;
    if (varStores_.count(name)) {
      diag_.Error(na->value.pos, "duplicate varstore " + name + " (first at line " +
                                     std::to_string(varStores_[name].pos.line) + ")");
      return;
    }
    for (const auto &[other, info] : varStores_)
      if (info.id == id) {
        diag_.Error(h.pos, "duplicate varstore id " + std::to_string(id) + " (also " + other + ")");
        return;
      }
    varStores_[name] = VarStoreInfo{static_cast<uint16_t>(id), static_cast<uint32_t>(size), h.pos};
    size_t at = Begin(EFI_IFR_VARSTORE_OP, false);
    PutGuid(guid);
    Put16(id);
    Put16(size);
    for (char c : name) Put8(static_cast<uint8_t>(c));
    Put8(0);
    Finish(at);
  }

  // --- forms and statements

  void EmitForm(const FormNode &f) {
    Attrs a(f.attrs, "form", f.pos, diag_);
    uint64_t id = 0;
    Number(a.Get("id", true), 0xFFFF, id);
    uint16_t title = StringRef(a.Get("title", true));
    a.Finish();
    size_t at = Begin(EFI_IFR_FORM_OP, true);
    Put16(id);
    Put16(title);
    Finish(at);
    for (const auto &s : f.body) EmitStatement(s);
    End();
  }

  void EmitStatement(const Stmt &s) {
    if (diag_.TooMany()) return;
    const std::string &k = s.keyword;
    if (k == "subtitle") {
      Attrs a(s.attrs, "subtitle", s.pos, diag_);
      uint16_t text = StringRef(a.Get("text", true));
      uint16_t help = StringRef(a.Get("help", false));
      a.Finish();
      size_t at = Begin(EFI_IFR_SUBTITLE_OP, false);
      Put16(text);
      Put16(help);
      Put8(0);
      Finish(at);
    } else if (k == "text") {
      Attrs a(s.attrs, "text", s.pos, diag_);
      uint16_t prompt = StringRef(a.Get("prompt", true));
      uint16_t help = StringRef(a.Get("help", false));
      uint16_t two = StringRef(a.Get("text", false));
      a.Finish();
      size_t at = Begin(EFI_IFR_TEXT_OP, false);
      Put16(prompt);
      Put16(help);
      Put16(two);
      Finish(at);
    } else if (k == "label") {
      if (s.label > 0xFFFF) diag_.Error(s.pos, "label number " + std::to_string(s.label) + " is out of range (at most 0xFFFF)");
      ExtGuid(IFR_EXT_OP_LABEL, s.label);
    } else if (k == "suppressif" || k == "grayoutif" || k == "disableif") {
      uint8_t op = k == "suppressif" ? EFI_IFR_SUPPRESS_IF_OP : k == "grayoutif" ? EFI_IFR_GRAY_OUT_IF_OP : EFI_IFR_DISABLE_IF_OP;
      size_t at = Begin(op, true);
      Finish(at);
      // An expression of more than one op-code opens a scope on its first op-code and ends
      // with END: a browser reads a condition whose first op-code has no scope as that one
      // op-code alone (OVMF's does).
      size_t first = out_.size();
      EmitExpr(*s.cond);
      if (out_.size() > first && out_.size() - first > (out_[first + 1] & 0x7Fu)) {
        out_[first + 1] |= 0x80;
        End();
      }
      for (const auto &c : s.body) EmitStatement(c);
      End();
    } else {
      EmitQuestion(s);
    }
  }

  struct Storage {
    uint16_t varStore = EFI_VARSTORE_ID_INVALID;
    uint16_t offset = EFI_VAROFFSET_INVALID;
  };

  bool ResolveStorage(const Attr *va, uint64_t width, Storage &st) {
    if (!va) return false;
    if (va->value.kind != Value::VarRef) {
      diag_.Error(va->value.pos, "varid must be Store[offset]");
      return false;
    }
    auto it = varStores_.find(va->value.name);
    if (it == varStores_.end()) {
      diag_.Error(va->value.pos, "unknown varstore " + va->value.name);
      return false;
    }
    if (va->value.offset + width > it->second.size) {
      diag_.Error(va->value.pos, "offset " + std::to_string(va->value.offset) + " with width " + std::to_string(width) +
                                     " is past the end of varstore " + va->value.name + " (size " +
                                     std::to_string(it->second.size) + ")");
      return false;
    }
    st.varStore = it->second.id;
    st.offset = static_cast<uint16_t>(va->value.offset);
    return true;
  }

  uint8_t QuestionFlags(const Attr *fa, bool dateTime, bool isDate, uint8_t &extra) {
    extra = 0;
    if (!fa) return 0;
    std::vector<std::string> names;
    if (fa->value.kind == Value::Name)
      names.push_back(fa->value.name);
    else if (fa->value.kind == Value::Flags)
      names = fa->value.flags;
    else {
      diag_.Error(fa->value.pos, "flags must be names joined by |");
      return 0;
    }
    uint8_t flags = 0;
    for (const auto &n : names) {
      if (n == "callback") flags |= EFI_IFR_FLAG_CALLBACK;
      else if (n == "readonly") flags |= EFI_IFR_FLAG_READ_ONLY;
      else if (n == "reset_required") flags |= EFI_IFR_FLAG_RESET_REQUIRED;
      else if (n == "reconnect_required") flags |= EFI_IFR_FLAG_RECONNECT_REQUIRED;
      else if (dateTime && isDate && n == "year_suppress") extra |= QF_DATE_YEAR_SUPPRESS;
      else if (dateTime && isDate && n == "month_suppress") extra |= QF_DATE_MONTH_SUPPRESS;
      else if (dateTime && isDate && n == "day_suppress") extra |= QF_DATE_DAY_SUPPRESS;
      else if (dateTime && !isDate && n == "hour_suppress") extra |= QF_TIME_HOUR_SUPPRESS;
      else if (dateTime && !isDate && n == "minute_suppress") extra |= QF_TIME_MINUTE_SUPPRESS;
      else if (dateTime && !isDate && n == "second_suppress") extra |= QF_TIME_SECOND_SUPPRESS;
      else diag_.Error(fa->value.pos, "unknown flag " + n);
    }
    return flags;
  }

  void QuestionHeader(uint16_t prompt, uint16_t help, uint64_t id, const Storage &st, uint8_t flags) {
    Put16(prompt);
    Put16(help);
    Put16(id);
    Put16(st.varStore);
    Put16(st.offset);
    Put8(flags);
  }

  static uint8_t SizeType(uint64_t width) {
    return width == 1 ? EFI_IFR_TYPE_NUM_SIZE_8 : width == 2 ? EFI_IFR_TYPE_NUM_SIZE_16
                                                : width == 4 ? EFI_IFR_TYPE_NUM_SIZE_32 : EFI_IFR_TYPE_NUM_SIZE_64;
  }
  static uint64_t MaxOf(uint64_t width) { return width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1; }

  // One default op-code per declared default store, all with the same value.
  void Defaults(const SourcePos &pos, uint8_t type, const std::vector<uint8_t> &value) {
    if (defaultStores_.empty()) {
      diag_.Error(pos, "a default needs defaultstore declarations in the form set header");
      return;
    }
    for (uint16_t d : defaultStores_) {
      size_t at = Begin(EFI_IFR_DEFAULT_OP, false);
      Put16(d);
      Put8(type);
      out_.insert(out_.end(), value.begin(), value.end());
      Finish(at);
    }
  }

  static std::vector<uint8_t> LE(uint64_t v, int width) {
    std::vector<uint8_t> b;
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  }

  void EmitQuestion(const Stmt &s) {
    const std::string &k = s.keyword;
    Attrs a(s.attrs, k, s.pos, diag_);
    uint64_t id = 0;
    if (Number(a.Get("id", true), 0xFFFF, id) && id == 0) diag_.Error(s.pos, "question id 0 is reserved");
    uint16_t prompt = StringRef(a.Get("prompt", true));
    uint16_t help = StringRef(a.Get("help", false));
    uint8_t extra = 0;
    uint8_t qflags = QuestionFlags(a.Get("flags", false), k == "date" || k == "time", k == "date", extra);
    Storage st;

    if (k == "checkbox") {
      ResolveStorage(a.Get("varid", true), 1, st);
      uint64_t def = 0;
      const Attr *da = a.Get("default", false);
      if (da) Number(da, 1, def);
      a.Finish();
      // Without default stores an unset default has nowhere to go and is left out.
      bool withDefaults = da || !defaultStores_.empty();
      size_t at = Begin(EFI_IFR_CHECKBOX_OP, withDefaults);
      QuestionHeader(prompt, help, id, st, qflags);
      Put8(def ? EFI_IFR_CHECKBOX_DEFAULT | EFI_IFR_CHECKBOX_DEFAULT_MFG : 0);
      Finish(at);
      if (withDefaults) {
        Defaults(s.pos, EFI_IFR_TYPE_BOOLEAN, {static_cast<uint8_t>(def)});
        End();
      }
    } else if (k == "numeric" || k == "oneof") {
      uint64_t width = 1;
      const Attr *wa = a.Get("width", false);
      if (wa && Number(wa, 8, width) && width != 1 && width != 2 && width != 4 && width != 8) {
        diag_.Error(wa->value.pos, "width must be 1, 2, 4 or 8");
        width = 1;
      }
      ResolveStorage(a.Get("varid", true), width, st);
      uint64_t max = MaxOf(width);
      uint8_t sizeFlag = static_cast<uint8_t>(width == 1 ? EFI_IFR_NUMERIC_SIZE_1 : width == 2 ? EFI_IFR_NUMERIC_SIZE_2
                                                          : width == 4 ? EFI_IFR_NUMERIC_SIZE_4 : EFI_IFR_NUMERIC_SIZE_8);
      if (k == "numeric") {
        uint64_t lo = 0, hi = 0, step = 0, def = 0;
        Number(a.Get("minimum", true), max, lo);
        Number(a.Get("maximum", true), max, hi);
        const Attr *sa = a.Get("step", false);
        if (sa) Number(sa, max, step);
        const Attr *da = a.Get("default", false);
        bool haveDefault = da && Number(da, max, def);
        a.Finish();
        if (lo > hi) diag_.Error(s.pos, "minimum " + std::to_string(lo) + " is above maximum " + std::to_string(hi));
        if (haveDefault && (def < lo || def > hi))
          diag_.Error(da->value.pos, "default " + std::to_string(def) + " is outside " + std::to_string(lo) + ".." +
                                         std::to_string(hi));
        size_t at = Begin(EFI_IFR_NUMERIC_OP, haveDefault);
        QuestionHeader(prompt, help, id, st, qflags);
        Put8(sizeFlag | EFI_IFR_DISPLAY_UINT_DEC);
        PutN(lo, static_cast<int>(width));
        PutN(hi, static_cast<int>(width));
        PutN(step, static_cast<int>(width));
        Finish(at);
        if (haveDefault) {
          Defaults(s.pos, SizeType(width), LE(def, static_cast<int>(width)));
          End();
        }
      } else {
        a.Finish();
        size_t at = Begin(EFI_IFR_ONE_OF_OP, true);
        QuestionHeader(prompt, help, id, st, qflags);
        Put8(sizeFlag);
        for (int i = 0; i < 3; ++i) PutN(0, static_cast<int>(width));  // a one-of's range is unused
        Finish(at);
        if (s.options.empty()) diag_.Error(s.pos, "oneof without options");
        const Stmt *defaultOption = nullptr;
        uint64_t defaultValue = 0;
        std::map<uint64_t, int> values;
        for (const auto &o : s.options) {
          Attrs oa(o.attrs, "option", o.pos, diag_);
          uint16_t text = StringRef(oa.Get("text", true));
          uint64_t value = 0;
          Number(oa.Get("value", true), max, value);
          uint8_t oflags = 0;
          const Attr *fa = oa.Get("flags", false);
          if (fa) {
            if (fa->value.kind == Value::Name && fa->value.name == "default") {
              oflags = EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG;
              if (defaultOption)
                diag_.Error(o.pos, "second default option (first at line " + std::to_string(defaultOption->pos.line) + ")");
              defaultOption = &o;
              defaultValue = value;
            } else {
              diag_.Error(fa->value.pos, "option flags can only be: default");
            }
          }
          oa.Finish();
          auto [it, fresh] = values.emplace(value, o.pos.line);
          if (!fresh)
            diag_.Error(o.pos, "option value " + std::to_string(value) + " repeated (first at line " +
                                   std::to_string(it->second) + ")");
          size_t oat = Begin(EFI_IFR_ONE_OF_OPTION_OP, false);
          Put16(text);
          Put8(oflags);
          Put8(SizeType(width));
          PutN(value, static_cast<int>(width));
          Finish(oat);
        }
        if (defaultOption) Defaults(defaultOption->pos, SizeType(width), LE(defaultValue, static_cast<int>(width)));
        End();
      }
    } else if (k == "action") {
      const Attr *ca = a.Get("config", false);
      uint16_t config = StringRef(ca);
      a.Finish();
      size_t at = Begin(EFI_IFR_ACTION_OP, false);
      QuestionHeader(prompt, help, id, st, qflags);
      if (ca) Put16(config);
      Finish(at);
    } else if (k == "goto") {
      uint64_t form = 0;
      const Attr *fa = a.Get("form", true);
      if (Number(fa, 0xFFFF, form) && !forms_.count(form))
        diag_.Error(fa->value.pos, "goto to form " + std::to_string(form) + ", which is not in this form set");
      a.Finish();
      size_t at = Begin(EFI_IFR_REF_OP, false);
      QuestionHeader(prompt, help, id, st, qflags);
      Put16(form);
      Finish(at);
    } else if (k == "date" || k == "time") {
      bool isDate = k == "date";
      const Attr *da = a.Get("default", false);
      a.Finish();
      std::vector<uint8_t> value;
      if (da) {
        const Value &v = da->value;
        if (isDate && v.kind == Value::Date) {
          if (v.parts[0] > 0xFFFF || v.parts[1] < 1 || v.parts[1] > 12 || v.parts[2] < 1 || v.parts[2] > 31)
            diag_.Error(v.pos, "date default must be YYYY/MM/DD with month 1-12 and day 1-31");
          value = LE(v.parts[0], 2);
          value.push_back(static_cast<uint8_t>(v.parts[1]));
          value.push_back(static_cast<uint8_t>(v.parts[2]));
        } else if (!isDate && v.kind == Value::Time) {
          if (v.parts[0] > 23 || v.parts[1] > 59 || v.parts[2] > 59)
            diag_.Error(v.pos, "time default must be HH:MM[:SS] with hour 0-23 and minute, second 0-59");
          for (int i = 0; i < 3; ++i) value.push_back(static_cast<uint8_t>(v.parts[i]));
        } else {
          diag_.Error(v.pos, isDate ? "date default must be YYYY/MM/DD" : "time default must be HH:MM or HH:MM:SS");
          da = nullptr;
        }
      }
      size_t at = Begin(isDate ? EFI_IFR_DATE_OP : EFI_IFR_TIME_OP, da != nullptr);
      QuestionHeader(prompt, help, id, st, qflags);
      Put8(extra | QF_DATE_STORAGE_TIME);  // the browser's own clock, no varstore
      Finish(at);
      if (da) {
        Defaults(s.pos, isDate ? EFI_IFR_TYPE_DATE : EFI_IFR_TYPE_TIME, value);
        End();
      }
    }
  }

  // --- expressions, in postfix order

  bool OperandQuestion(const Operand &op, uint16_t &qid) {
    if (op.kind == Operand::Question) {
      if (op.number > 0xFFFF || !questions_.count(op.number)) {
        diag_.Error(op.pos, "condition on unknown question " + std::to_string(op.number));
        return false;
      }
      qid = static_cast<uint16_t>(op.number);
      return true;
    }
    // Store[offset]: the one question of the set stored at exactly that byte.
    if (!varStores_.count(op.store)) {
      diag_.Error(op.pos, "unknown varstore " + op.store + " in condition");
      return false;
    }
    std::vector<uint64_t> found;
    for (const auto &[id, q] : questions_)
      if (q.store == op.store && q.offset == op.offset) found.push_back(id);
    std::string ref = op.store + "[" + std::to_string(op.offset) + "]";
    if (found.empty()) {
      diag_.Error(op.pos, "condition on " + ref + ", but no question of this form set stores there");
      return false;
    }
    if (found.size() > 1) {
      std::string ids;
      for (uint64_t id : found) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
      diag_.Error(op.pos, "condition on " + ref + " is ambiguous: questions " + ids + " store there; write question N");
      return false;
    }
    qid = static_cast<uint16_t>(found[0]);
    return true;
  }

  void EmitExpr(const Expr &e) {
    switch (e.kind) {
      case Expr::True:
        Put8(EFI_IFR_TRUE_OP), Put8(2);
        return;
      case Expr::False:
        Put8(EFI_IFR_FALSE_OP), Put8(2);
        return;
      case Expr::Not:
        EmitExpr(*e.children[0]);
        Put8(EFI_IFR_NOT_OP), Put8(2);
        return;
      case Expr::And:
      case Expr::Or: {
        uint8_t op = e.kind == Expr::And ? EFI_IFR_AND_OP : EFI_IFR_OR_OP;
        EmitExpr(*e.children[0]);
        for (size_t i = 1; i < e.children.size(); ++i) {
          EmitExpr(*e.children[i]);
          Put8(op), Put8(2);
        }
        return;
      }
      case Expr::In: {
        uint16_t q = 0;
        if (e.lhs.kind == Operand::Const) {
          diag_.Error(e.lhs.pos, "the left side of 'in' must be a question");
          return;
        }
        if (!OperandQuestion(e.lhs, q)) return;
        if (e.list.size() > 60) {
          diag_.Error(e.pos, "a value list holds at most 60 values");
          return;
        }
        size_t at = Begin(EFI_IFR_EQ_ID_VAL_LIST_OP, false);
        Put16(q);
        Put16(e.list.size());
        for (uint64_t v : e.list) {
          if (v > 0xFFFF) diag_.Error(e.pos, "value " + std::to_string(v) + " in the list is larger than 0xFFFF");
          Put16(v);
        }
        Finish(at);
        return;
      }
      case Expr::Eq:
      case Expr::Ne: {
        const Operand *q1 = &e.lhs, *q2 = &e.rhs;
        if (q1->kind == Operand::Const) std::swap(q1, q2);
        if (q1->kind == Operand::Const) {
          diag_.Error(e.pos, "a test compares a question with a value or another question, not two numbers");
          return;
        }
        uint16_t a = 0, b = 0;
        if (!OperandQuestion(*q1, a)) return;
        if (q2->kind == Operand::Const) {
          if (q2->number > 0xFFFF) {
            diag_.Error(q2->pos, "value " + std::to_string(q2->number) + " is larger than 0xFFFF");
            return;
          }
          size_t at = Begin(EFI_IFR_EQ_ID_VAL_OP, false);
          Put16(a);
          Put16(q2->number);
          Finish(at);
        } else {
          if (!OperandQuestion(*q2, b)) return;
          size_t at = Begin(EFI_IFR_EQ_ID_ID_OP, false);
          Put16(a);
          Put16(b);
          Finish(at);
        }
        if (e.kind == Expr::Ne) Put8(EFI_IFR_NOT_OP), Put8(2);
        return;
      }
    }
  }

  const StringTable &strings_;
  const std::map<std::string, std::pair<Guid, SourcePos>> &guids_;
  Diagnostics &diag_;
  std::vector<uint8_t> out_;
  std::vector<uint16_t> defaultStores_;
  std::map<std::string, VarStoreInfo> varStores_;
  std::map<uint64_t, SourcePos> forms_;
  std::map<uint64_t, QuestionInfo> questions_;
};

}  // namespace

FileReader DiskReader() {
  return [](const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
  };
}

bool CompileForms(const std::string &path, const FileReader &reader, const StringTable &strings,
                  FormsOutput &out, Diagnostics &diag) {
  Sources sources(reader, diag);
  std::vector<Token> tokens;
  bool loaded = sources.Load(path, nullptr, tokens);
  out.inputs = sources.Files();
  if (!loaded) return false;
  FormSetNode set;
  std::map<std::string, std::pair<Guid, SourcePos>> guids;
  Parser parser(std::move(tokens), diag);
  if (!parser.Parse(set, guids)) return false;
  Emitter emitter(strings, guids, diag);
  return emitter.Emit(set, out.package);
}

std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> out;
  uint32_t total = static_cast<uint32_t>(bytes.size() + 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(total >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::string CppArray(const std::vector<uint8_t> &bytes, const std::string &symbol, const std::string &origin,
                     const std::string &ns, size_t room) {
  std::string s;
  s += "// Generated by formsc from " + origin + "; do not edit.\n";
  s += "#include <stdint.h>\n\nnamespace " + ns + " {\n\n";
  if (room == 0) {
    s += "extern const uint8_t " + symbol + "[];\nextern const uint32_t " + symbol + "Size;\n\n";
    s += "alignas(4) const uint8_t " + symbol + "[" + std::to_string(bytes.size()) + "] = {";
  } else {
    // The array inside a writable block with kRoomBefore bytes before it and `room` after,
    // in which a user can put a package list together around the bytes without copying them.
    const size_t total = kRoomBefore + bytes.size() + room;
    s += "extern const uint8_t *const " + symbol + ";\nextern const uint32_t " + symbol + "Size;\n";
    s += "extern uint8_t " + symbol + "Room[];\nextern const uint32_t " + symbol + "RoomSize;\n\n";
    s += "alignas(8) uint8_t " + symbol + "Room[" + std::to_string(total) + "] = {\n   ";
    for (size_t i = 0; i < kRoomBefore; ++i) s += " 0x00,";
  }
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) s += "\n   ";
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    s += buf;
  }
  s += "\n};\n";
  if (room != 0) {
    s += "const uint8_t *const " + symbol + " = " + symbol + "Room + " + std::to_string(kRoomBefore) + ";\n";
    s += "const uint32_t " + symbol + "RoomSize = " + std::to_string(kRoomBefore + bytes.size() + room) + ";\n";
  }
  s += "const uint32_t " + symbol + "Size = " + std::to_string(bytes.size()) + ";\n\n}  // namespace " + ns + "\n";
  return s;
}

}  // namespace formsc
