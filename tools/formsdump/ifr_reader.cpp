#include "tools/formsdump/ifr_reader.h"

#include <cstdio>
#include <cstring>

#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"

namespace formsdump {
namespace {

// Values are put together byte by byte, low byte first, so p needs no alignment and the host's
// byte order does not matter.
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// p[3] is cast before the shift because it would otherwise be promoted to int, and a byte of 0x80
// or more moved up by 24 does not fit there.
uint32_t Get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Starts at the highest byte and works down; n may be at most 8. The bytes 34 12 give 0x1234.
uint64_t GetN(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// The 16 bytes stay in stored order; GuidText sorts out which of them form little-endian numbers.
Guid GetGuid(const uint8_t *p) {
  Guid g;
  std::memcpy(g.data(), p, 16);
  return g;
}

std::string Hex(uint64_t v, int digits = 2) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The range tests rely on op-code numbers being consecutive, so they also take in expression
// op-codes that ExpressionOp does not decode and marks as opaque.
bool IsExpressionOp(uint8_t op) {
  return (op >= EFI_IFR_EQ_ID_VAL_OP && op <= EFI_IFR_NOT_OP) || op == EFI_IFR_TO_LOWER_OP || op == EFI_IFR_TO_UPPER_OP ||
         op == EFI_IFR_MAP_OP || op == EFI_IFR_MATCH_OP || op == EFI_IFR_GET_OP || op == EFI_IFR_SET_OP ||
         op == EFI_IFR_READ_OP || (op >= EFI_IFR_EQUAL_OP && op <= EFI_IFR_SPAN_OP) || op == EFI_IFR_CATENATE_OP ||
         op == EFI_IFR_SECURITY_OP || op == EFI_IFR_MATCH2_OP;
}

// OpCode sends these to Statement, which expects a full question header in each of them.
bool IsQuestionOp(uint8_t op) {
  switch (op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_RESET_BUTTON_OP:
      return true;
    default:
      return false;
  }
}

// Fixed part of each op-code this reader interprets; the length byte may not be shorter.
int MinLength(uint8_t op) {
  // Run applies these minimums before it calls OpCode, which is why the fixed fields can be read
  // there without further checks. Parts of variable size are checked where they are read.
  switch (op) {
    case EFI_IFR_FORM_SET_OP: return sizeof(EFI_IFR_FORM_SET);
    case EFI_IFR_FORM_OP: return sizeof(EFI_IFR_FORM);
    case EFI_IFR_SUBTITLE_OP: return sizeof(EFI_IFR_SUBTITLE);
    case EFI_IFR_TEXT_OP: return sizeof(EFI_IFR_TEXT);
    case EFI_IFR_CHECKBOX_OP: return sizeof(EFI_IFR_CHECKBOX);
    case EFI_IFR_NUMERIC_OP:
    // Numeric and one-of share their layout up to the range. The 3 covers minimum, maximum and
    // step at one byte each; Statement checks again once it knows the real width.
    case EFI_IFR_ONE_OF_OP: return offsetof(EFI_IFR_NUMERIC, data) + 3;
    case EFI_IFR_ONE_OF_OPTION_OP: return offsetof(EFI_IFR_ONE_OF_OPTION, Value) + 1;
    case EFI_IFR_ACTION_OP: return sizeof(EFI_IFR_ACTION_1);
    case EFI_IFR_REF_OP: return sizeof(EFI_IFR_REF) - 2;  // a REF without form id is legal
    case EFI_IFR_DATE_OP: return sizeof(EFI_IFR_DATE);
    case EFI_IFR_TIME_OP: return sizeof(EFI_IFR_TIME);
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_RESET_BUTTON_OP: return 2 + 4;  // at least a statement header
    case EFI_IFR_DEFAULTSTORE_OP: return sizeof(EFI_IFR_DEFAULTSTORE);
    case EFI_IFR_VARSTORE_OP: return offsetof(EFI_IFR_VARSTORE, Name) + 1;
    case EFI_IFR_DEFAULT_OP: return offsetof(EFI_IFR_DEFAULT, Value) + 1;
    case EFI_IFR_GUID_OP: return sizeof(EFI_IFR_GUID);
    case EFI_IFR_EQ_ID_VAL_OP: return sizeof(EFI_IFR_EQ_ID_VAL);
    case EFI_IFR_EQ_ID_ID_OP: return sizeof(EFI_IFR_EQ_ID_ID);
    case EFI_IFR_EQ_ID_VAL_LIST_OP: return offsetof(EFI_IFR_EQ_ID_VAL_LIST, ValueList);
    // The op-code byte and the length byte, which each op-code has.
    default: return 2;
  }
}

// The depth is tested after each op-code, and one op-code opens at most one scope, so stack_
// cannot grow past 257 levels.
constexpr size_t kMaxScopeDepth = 256;
constexpr int kMaxExprDepth = 256;

class FormReader {
 public:
  FormReader(const uint8_t *data, size_t size, std::vector<FormSet> &out, std::string &error)
      : d_(data), size_(size), out_(out), error_(error) {}

  bool Run() {
    if (size_ < 4) return Fail(0, "form package shorter than its header");
    // The low 24 bits are the package length, header included, and the top byte is the type.
    uint32_t header = Get32(d_);
    uint32_t length = header & 0xFFFFFF;
    if ((header >> 24) != EFI_HII_PACKAGE_FORMS) return Fail(0, "not a form package (type " + Hex(header >> 24) + ")");
    if (length < 4 || length > size_) return Fail(0, "package length " + std::to_string(length) + " does not fit " + std::to_string(size_) + " bytes");
    // Reading stops at the declared length, not at size, so bytes behind the package are ignored.
    end_ = length;
    size_t at = 4;
    while (at < end_) {
      if (end_ - at < 2) return Fail(at, "truncated op-code header");
      uint8_t op = d_[at];
      // The second byte holds the length in its low seven bits and the scope flag on top: 0x86
      // means six bytes and an open scope.
      uint8_t len = d_[at + 1] & 0x7F;
      bool scope = (d_[at + 1] & 0x80) != 0;
      // A length of 0 would leave at where it is and the loop would never end; 1 would not even
      // cover the header.
      if (len < 2) return Fail(at, "op-code " + Hex(op) + " has length " + std::to_string(len));
      if (len > end_ - at) return Fail(at, "op-code " + Hex(op) + " of length " + std::to_string(len) + " runs past the package end");
      if (len < MinLength(op))
        return Fail(at, "op-code " + Hex(op) + " has length " + std::to_string(len) + ", shorter than its layout (" +
                            std::to_string(MinLength(op)) + ")");
      if (!OpCode(at, op, len, scope)) return false;
      if (stack_.size() > kMaxScopeDepth) return Fail(at, "scopes nested deeper than " + std::to_string(kMaxScopeDepth));
      at += len;
    }
    // A scope still open here lacks its end op-code, so the nesting of what was read is
    // incomplete.
    if (!stack_.empty()) return Fail(end_, std::to_string(stack_.size()) + " scope(s) not closed at the package end");
    if (exprOpen_) return Fail(end_, "condition without statements at the package end");
    return true;
  }

 private:
  enum class Scope { FormSet, Form, Question, Condition, Expression, Other };
  // offset is where the scope was opened. item is an index, not a pointer, because the form's
  // items keep growing while the scope is open and may move in memory.
  struct Level {
    Scope kind;
    size_t offset;
    size_t item = 0;  // Question: index in the current form's items
  };

  bool Fail(size_t at, const std::string &msg) {
    error_ = "offset " + std::to_string(at) + ": " + msg;
    return false;
  }

  // out_ may end with a finished set, even one from an earlier package, so inSet_ has to confirm
  // that the last one is still open.
  FormSet *Set() { return out_.empty() || !inSet_ ? nullptr : &out_.back(); }
  // Null between forms as well: the last form stays in the list after its end op-code, and only
  // inForm_ tells that it is closed.
  Form *CurrentForm() {
    FormSet *s = Set();
    return s && inForm_ && !s->forms.empty() ? &s->forms.back() : nullptr;
  }
  // The question whose scope is innermost (options may sit in conditions inside it).
  Item *CurrentQuestion() {
    Form *f = CurrentForm();
    // Walks outwards from the innermost scope, passing over conditions and uninterpreted scopes.
    // It stops at a form or form set, since a question cannot be found beyond them.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->kind == Scope::Question) return f && it->item < f->items.size() ? &f->items[it->item] : nullptr;
      if (it->kind == Scope::Form || it->kind == Scope::FormSet) return nullptr;
    }
    return nullptr;
  }

  // Finishes the expression that opened the innermost condition scope.
  bool CloseExpression(size_t at) {
    // OpCode calls this for the first op-code that is not part of the expression, because the
    // format has no explicit end for it.
    if (!exprOpen_) return true;
    exprOpen_ = false;
    // The condition itself stays in force, only without expr, so items under it are still shown as
    // conditional.
    if (exprOpaque_) {
      rpn_.clear();
      return true;
    }
    if (rpn_.size() != 1) {
      rpn_.clear();
      return Fail(at, "condition expression does not reduce to one value");
    }
    // The condition is shared with conditions_, so items created from now on see the finished
    // expression through their copies of the pointer.
    pendingCondition_->expr = std::move(rpn_.back());
    rpn_.clear();
    return true;
  }

  bool ExpressionOp(size_t at, uint8_t op, uint8_t len, bool scope) {
    const uint8_t *p = d_ + at;
    if (scope && !exprScoped_ && !exprOpaque_ && rpn_.empty() && !stack_.empty() &&
        stack_.back().kind == Scope::Condition) {
      // The first op-code of an expression of several opens its scope; END closes it.
      exprScoped_ = true;
      stack_.push_back({Scope::Expression, at});
      exprDepth_ = stack_.size();
      scope = false;
    }
    if (scope) {
      // Scoped expression op-codes (map and the like) are kept opaque.
      exprOpaque_ = true;
      stack_.push_back({Scope::Other, at});
      return true;
    }
    if (exprOpaque_) {
      // No tree is kept of an opaque expression: only the bounds of a value list are checked.
      if (op == EFI_IFR_EQ_ID_VAL_LIST_OP) {
        uint16_t n = Get16(p + 4);
        if (6u + 2u * n > len) return Fail(at, "value list of " + std::to_string(n) + " values runs past its op-code");
      }
      return true;
    }
    auto node = std::make_unique<Expr>();
    node->opcode = op;
    auto pop = [&](int n) {
      if (static_cast<int>(rpn_.size()) < n) return false;
      node->children.reserve(n);
      for (int i = 0; i < n; ++i) node->children.insert(node->children.begin(), std::move(rpn_.back())), rpn_.pop_back();
      return true;
    };
    switch (op) {
      case EFI_IFR_EQ_ID_VAL_OP:
        node->kind = Expr::EqVal;
        node->question = Get16(p + 2);
        node->value = Get16(p + 4);
        break;
      case EFI_IFR_EQ_ID_ID_OP:
        node->kind = Expr::EqId;
        node->question = Get16(p + 2);
        node->question2 = Get16(p + 4);
        break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        node->kind = Expr::EqList;
        node->question = Get16(p + 2);
        uint16_t n = Get16(p + 4);
        if (6u + 2u * n > len) return Fail(at, "value list of " + std::to_string(n) + " values runs past its op-code");
        node->list.reserve(n);
        for (uint16_t i = 0; i < n; ++i) node->list.push_back(Get16(p + 6 + 2 * i));
        break;
      }
      case EFI_IFR_TRUE_OP: node->kind = Expr::True; break;
      case EFI_IFR_FALSE_OP: node->kind = Expr::False; break;
      case EFI_IFR_NOT_OP:
        node->kind = Expr::Not;
        if (!pop(1)) return Fail(at, "'not' without an operand");
        break;
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
        node->kind = op == EFI_IFR_AND_OP ? Expr::And : Expr::Or;
        if (!pop(2)) return Fail(at, std::string(op == EFI_IFR_AND_OP ? "'and'" : "'or'") + " without two operands");
        // a or b or c arrives as (a or b) or c: keep chains flat, one node with all operands.
        if (node->children[0]->kind == node->kind) {
          std::unique_ptr<Expr> left = std::move(node->children[0]);
          std::unique_ptr<Expr> right = std::move(node->children[1]);
          node->children = std::move(left->children);
          node->children.push_back(std::move(right));
        }
        break;
      default:
        exprOpaque_ = true;  // operand counts of other op-codes are not tracked
        return true;
    }
    for (const auto &c : node->children)
      if (c->depth + 1 > node->depth) node->depth = c->depth + 1;
    // Printing and freeing walk the tree recursively; keep it shallow.
    if (node->depth > kMaxExprDepth) return Fail(at, "condition expression nested deeper than " + std::to_string(kMaxExprDepth));
    rpn_.push_back(std::move(node));
    return true;
  }

  bool OpCode(size_t at, uint8_t op, uint8_t len, bool scope) {
    const uint8_t *p = d_ + at;
    if (exprOpen_ && stack_.size() == exprDepth_ && IsExpressionOp(op)) return ExpressionOp(at, op, len, scope);
    if (exprOpen_ && stack_.size() > exprDepth_) {
      // inside a scoped expression op-code
      if (op == EFI_IFR_END_OP) stack_.pop_back();
      else if (scope) stack_.push_back({Scope::Other, at});
      return true;
    }
    if (exprOpen_ && !CloseExpression(at)) return false;

    if (op == EFI_IFR_END_OP) {
      if (stack_.empty()) return Fail(at, "end op-code closes no scope");
      Level top = stack_.back();
      stack_.pop_back();
      if (top.kind == Scope::Condition) conditions_.pop_back();
      if (top.kind == Scope::Form) inForm_ = false;
      if (top.kind == Scope::FormSet) inSet_ = false;
      return true;
    }

    if (op == EFI_IFR_FORM_SET_OP) {
      if (inSet_) return Fail(at, "form set inside a form set");
      if (!scope) return Fail(at, "form set op-code without scope");
      int count = p[22] & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
      if (23 + 16 * count > len) return Fail(at, "form set class GUIDs run past the op-code");
      FormSet s;
      s.guid = GetGuid(p + 2);
      s.title = Get16(p + 18);
      s.help = Get16(p + 20);
      for (int i = 0; i < count; ++i) s.classGuids.push_back(GetGuid(p + 23 + 16 * i));
      out_.push_back(std::move(s));
      inSet_ = true;
      stack_.push_back({Scope::FormSet, at});
      return true;
    }
    FormSet *set = Set();
    if (!set) return Fail(at, "op-code " + Hex(op) + " outside a form set");

    switch (op) {
      case EFI_IFR_DEFAULTSTORE_OP:
        set->defaultStores.push_back({Get16(p + 4), Get16(p + 2)});
        break;
      case EFI_IFR_VARSTORE_OP: {
        VarStore v;
        v.guid = GetGuid(p + 2);
        v.id = Get16(p + 18);
        v.size = Get16(p + 20);
        size_t n = 0;
        while (22 + n < len && p[22 + n] != 0) ++n;
        if (22 + n >= len) return Fail(at, "varstore name is not terminated inside its op-code");
        v.name.assign(reinterpret_cast<const char *>(p + 22), n);
        set->varStores.push_back(std::move(v));
        break;
      }
      case EFI_IFR_FORM_OP: {
        if (inForm_) return Fail(at, "form inside a form");
        if (!scope) return Fail(at, "form op-code without scope");
        Form f;
        f.id = Get16(p + 2);
        f.title = Get16(p + 4);
        set->forms.push_back(std::move(f));
        inForm_ = true;
        stack_.push_back({Scope::Form, at});
        return true;
      }
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP: {
        if (!scope) return Fail(at, "condition op-code " + Hex(op) + " without scope");
        auto c = std::make_shared<Condition>();
        c->kind = op == EFI_IFR_SUPPRESS_IF_OP ? Condition::Suppress
                  : op == EFI_IFR_GRAY_OUT_IF_OP ? Condition::GrayOut : Condition::Disable;
        pendingCondition_ = c;
        conditions_.push_back(c);
        stack_.push_back({Scope::Condition, at});
        exprOpen_ = true;
        exprOpaque_ = false;
        exprScoped_ = false;
        exprDepth_ = stack_.size();
        return true;
      }
      case EFI_IFR_GUID_OP: {
        Guid g = GetGuid(p + 2);
        bool ext = std::memcmp(g.data(), &IfrExtensionGuid, 16) == 0 && len >= 19;
        if (ext && (p[18] == IFR_EXT_OP_CLASS || p[18] == IFR_EXT_OP_SUBCLASS || p[18] == IFR_EXT_OP_LABEL)) {
          if (len < 21) return Fail(at, "extension op-code " + Hex(p[18]) + " shorter than 21 bytes");
          uint16_t v = Get16(p + 19);
          if (p[18] == IFR_EXT_OP_CLASS) set->klass = v;
          else if (p[18] == IFR_EXT_OP_SUBCLASS) set->subclass = v;
          else if (Form *f = CurrentForm()) {
            Item it;
            it.kind = Item::Label;
            it.opcode = op;
            it.label = v;
            it.conditions = conditions_;
            f->items.push_back(std::move(it));
          } else {
            return Fail(at, "label outside a form");
          }
        }
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP: {
        Item *q = CurrentQuestion();
        Option o;
        o.text = Get16(p + 2);
        o.flags = p[4];
        o.type = p[5];
        int n = static_cast<int>(IfrFixedValueSize(o.type));
        if (n > 0) {
          if (6 + n > len) return Fail(at, "option value runs past its op-code");
          o.value = GetN(p + 6, n);
        }
        if (q) q->options.push_back(o);
        break;
      }
      case EFI_IFR_DEFAULT_OP: {
        Item *q = CurrentQuestion();
        Default df;
        df.store = Get16(p + 2);
        df.type = p[4];
        int n = static_cast<int>(IfrFixedValueSize(df.type));
        if (n > 0) {
          if (5 + n > len) return Fail(at, "default value runs past its op-code");
          df.value = GetN(p + 5, n);
        }
        if (q) q->defaults.push_back(df);
        break;
      }
      default:
        if (op == EFI_IFR_SUBTITLE_OP || op == EFI_IFR_TEXT_OP || IsQuestionOp(op)) return Statement(at, op, len, scope);
        break;  // other op-codes (and expressions of scopes not interpreted here) are passed over
    }
    if (scope) stack_.push_back({Scope::Other, at});
    return true;
  }

  bool Statement(size_t at, uint8_t op, uint8_t len, bool scope) {
    const uint8_t *p = d_ + at;
    Form *f = CurrentForm();
    if (!f) return Fail(at, "statement op-code " + Hex(op) + " outside a form");
    Item it;
    it.opcode = op;
    it.prompt = Get16(p + 2);
    it.help = Get16(p + 4);
    // The list is copied but the conditions in it are shared, so the items under one condition
    // refer to the same object.
    it.conditions = conditions_;
    if (op == EFI_IFR_SUBTITLE_OP) {
      it.kind = Item::Subtitle;
      it.flags = p[6];
    } else if (op == EFI_IFR_TEXT_OP) {
      it.kind = Item::Text;
      it.text2 = Get16(p + 6);
    } else {
      it.kind = Item::Question;
      // MinLength lets some question op-codes pass with only 6 or more bytes, so the 13 bytes of
      // the common question header are checked here before they are read.
      if (len < 13) return Fail(at, "question op-code " + Hex(op) + " shorter than its question header");
      it.id = Get16(p + 6);
      it.varStore = Get16(p + 8);
      it.offset = Get16(p + 10);
      it.questionFlags = p[12];
      if (op == EFI_IFR_CHECKBOX_OP || op == EFI_IFR_DATE_OP || op == EFI_IFR_TIME_OP) it.flags = p[13];
      if (op == EFI_IFR_NUMERIC_OP || op == EFI_IFR_ONE_OF_OP) {
        it.flags = p[13];
        // The size bits 0 to 3 stand for widths of 1, 2, 4 and 8 bytes.
        it.width = 1 << (it.flags & EFI_IFR_NUMERIC_SIZE);
        // Minimum, maximum and step follow from offset 14 at that width, so four-byte values need
        // 14 + 12 = 26 bytes.
        if (14 + 3 * it.width > len) return Fail(at, "range of width " + std::to_string(it.width) + " runs past its op-code");
        it.minimum = GetN(p + 14, it.width);
        it.maximum = GetN(p + 14 + it.width, it.width);
        it.step = GetN(p + 14 + 2 * it.width, it.width);
      }
      // The shorter form without a form identifier is accepted and leaves targetForm at its
      // initial value.
      if (op == EFI_IFR_REF_OP && len >= 15) it.targetForm = Get16(p + 13);
    }
    // The kind is saved first, because it is moved from on the next line and should not be read
    // afterwards.
    bool question = it.kind == Item::Question;
    f->items.push_back(std::move(it));
    // size() - 1 is the item just added, so the scope must be pushed after it. CurrentQuestion
    // uses this index to attach options and defaults.
    if (scope) stack_.push_back({question ? Scope::Question : Scope::Other, at, f->items.size() - 1});
    return true;
  }

  const uint8_t *d_;
  size_t size_;
  size_t end_ = 0;
  std::vector<FormSet> &out_;
  std::string &error_;
  std::vector<Level> stack_;
  std::vector<std::shared_ptr<const Condition>> conditions_;
  std::shared_ptr<Condition> pendingCondition_;
  std::vector<std::unique_ptr<Expr>> rpn_;
  bool exprOpen_ = false, exprOpaque_ = false;
  bool exprScoped_ = false;  // the expression opened a scope of its own (several op-codes)
  size_t exprDepth_ = 0;
  bool inSet_ = false, inForm_ = false;
};

}  // namespace

std::string GuidText(const Guid &g) {
  char buf[40];
  // The first three groups are little-endian numbers, while the last eight bytes print in stored
  // order. The 36 characters and the terminating zero fit the buffer.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Get32(g.data()), Get16(g.data() + 4),
                Get16(g.data() + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

bool ReadFormPackage(const uint8_t *data, size_t size, std::vector<FormSet> &out, std::string &error) {
  return FormReader(data, size, out, error).Run();
}

bool ReadStringPackage(const uint8_t *data, size_t size, StringPackage &out, std::string &error) {
  auto fail = [&](size_t at, const std::string &msg) {
    error = "offset " + std::to_string(at) + ": " + msg;
    return false;
  };
  if (size < 4) return fail(0, "string package shorter than its header");
  uint32_t header = Get32(data);
  uint32_t length = header & 0xFFFFFF;
  if ((header >> 24) != EFI_HII_PACKAGE_STRINGS) return fail(0, "not a string package");
  if (length > size) return fail(0, "package length " + std::to_string(length) + " does not fit " + std::to_string(size) + " bytes");
  // This makes sure the two offsets can be read, and that at least one byte is left for the
  // language tag.
  if (length < offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + 1) return fail(0, "string package shorter than its header");
  uint32_t hdrSize = Get32(data + 4);
  uint32_t info = Get32(data + 8);
  const size_t langAt = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
  if (hdrSize < langAt + 1 || hdrSize > length) return fail(4, "header size " + std::to_string(hdrSize) + " is out of range");
  // The offset may equal length, in which case the loop does not run and the missing end block is
  // reported.
  if (info < hdrSize || info > length) return fail(8, "string information offset " + std::to_string(info) + " is out of range");
  size_t n = 0;
  while (langAt + n < hdrSize && data[langAt + n] != 0) ++n;
  if (langAt + n >= hdrSize) return fail(langAt, "language tag is not terminated inside the header");
  out.language.assign(reinterpret_cast<const char *>(data + langAt), n);
  // Clearing keeps strings from an earlier use of out from mixing with those of this package.
  out.strings.clear();

  // Identifiers are not stored in the package; they follow from counting. After strings 1 and 2
  // the counter is 3, and a skip of 2 makes the next string number 5.
  uint32_t id = 1;
  size_t at = info;
  auto ucs2 = [&](size_t &pos, std::u16string &text) {
    text.clear();
    for (;;) {
      // pos is never beyond length here, since callers check it before the first call; otherwise
      // this unsigned subtraction would wrap and pass the test.
      if (length - pos < 2) return false;
      char16_t c = static_cast<char16_t>(Get16(data + pos));
      pos += 2;
      if (c == 0) return true;
      text.push_back(c);
    }
  };
  auto bytes = [&](size_t &pos, std::u16string &text) {
    text.clear();
    for (;;) {
      if (pos >= length) return false;
      uint8_t c = data[pos++];
      if (c == 0) return true;
      // Each byte becomes one 16-bit unit unchanged.
      text.push_back(c);
    }
  };
  auto define = [&](size_t where, std::u16string text) {
    // id is wider than 16 bits so that this test can work; the cast below would turn 65536 into 0.
    if (id > 0xFFFF) return fail(where, "string identifier past 65535");
    out.strings[static_cast<uint16_t>(id++)] = std::move(text);
    return true;
  };
  while (at < length) {
    uint8_t type = data[at];
    size_t pos = at + 1;
    std::u16string text;
    switch (type) {
      case EFI_HII_SIBT_END:
        // The end block finishes the package at once, and bytes behind it are not looked at.
        // Running out of data without it is an error.
        return true;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT: {
        // The font variants carry a font identifier byte ahead of the text, which is passed over.
        if (type == EFI_HII_SIBT_STRING_UCS2_FONT || type == EFI_HII_SIBT_STRING_SCSU_FONT) ++pos;
        bool wide = type == EFI_HII_SIBT_STRING_UCS2 || type == EFI_HII_SIBT_STRING_UCS2_FONT;
        if (pos > length || !(wide ? ucs2(pos, text) : bytes(pos, text))) return fail(at, "string is not terminated inside the package");
        if (!define(at, text)) return false;
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        if (type == EFI_HII_SIBT_STRINGS_UCS2_FONT || type == EFI_HII_SIBT_STRINGS_SCSU_FONT) ++pos;
        if (pos + 2 > length) return fail(at, "string block runs past the package end");
        // One block defines count strings with consecutive identifiers; a count of 0 is valid and
        // defines none.
        uint16_t count = Get16(data + pos);
        pos += 2;
        bool wide = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        for (uint16_t i = 0; i < count; ++i) {
          if (!(wide ? ucs2(pos, text) : bytes(pos, text))) return fail(at, "string is not terminated inside the package");
          if (!define(at, text)) return false;
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (pos + 2 > length) return fail(at, "duplicate block runs past the package end");
        auto it = out.strings.find(Get16(data + pos));
        // The reference can only find strings defined earlier in the package. An unknown one gives
        // an empty text but still uses up an identifier, so the numbering of later strings is
        // unaffected.
        if (!define(at, it == out.strings.end() ? std::u16string() : it->second)) return false;
        pos += 2;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (pos + 1 > length) return fail(at, "skip block runs past the package end");
        id += data[pos];
        pos += 1;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (pos + 2 > length) return fail(at, "skip block runs past the package end");
        id += Get16(data + pos);
        pos += 2;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        size_t fieldSize = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
        if (pos + 1 + fieldSize > length) return fail(at, "extended block runs past the package end");
        // The length field comes after the block type and a second type byte, hence pos + 1.
        uint64_t blockLen = GetN(data + pos + 1, static_cast<int>(fieldSize));
        // The length covers the whole block from its first byte, so a two-byte field means at
        // least 4. The lower bound also guarantees that at moves forward.
        if (blockLen < 2 + fieldSize || blockLen > length - at) return fail(at, "extended block length " + std::to_string(blockLen) + " is out of range");
        pos = at + blockLen;
        break;
      }
      default:
        return fail(at, "unknown string block type " + Hex(type));
    }
    // 0x10000 itself is allowed: it is the counter's value right after string 65535, and define
    // refuses it if another string follows.
    if (id > 0x10000) return fail(at, "string identifier past 65535");
    at = pos;
  }
  return fail(at, "string package has no end block");
}

bool ReadPackages(const uint8_t *data, size_t size, Packages &out, std::string &error) {
  size_t start = 0;
  // Three layouts are told apart by a stored length that equals size: at offset 0 for a
  // length-prefixed block, or after a 16-byte GUID for a package list. Anything else is read as
  // packages starting at offset 0.
  if (size >= 4 && Get32(data) == size) {
    start = 4;  // length-prefixed block
  } else if (size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) && Get32(data + 16) == size) {
    start = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  }
  size_t at = start;
  while (at < size) {
    if (size - at < 4) {
      error = "offset " + std::to_string(at) + ": truncated package header";
      return false;
    }
    uint32_t header = Get32(data + at);
    uint32_t length = header & 0xFFFFFF;
    uint8_t type = static_cast<uint8_t>(header >> 24);
    // Besides the upper bound, a length below 4 must be refused, as 0 would keep the loop at the
    // same package.
    if (length < 4 || length > size - at) {
      error = "offset " + std::to_string(at) + ": package length " + std::to_string(length) + " does not fit the " +
              std::to_string(size - at) + " bytes left";
      return false;
    }
    std::string err;
    if (type == EFI_HII_PACKAGE_FORMS) {
      // Only this package's bytes are handed over, so offsets in err count from its start; the
      // message adds where the package lies in the block.
      if (!ReadFormPackage(data + at, length, out.formSets, err)) {
        error = "form package at offset " + std::to_string(at) + ": " + err;
        return false;
      }
    } else if (type == EFI_HII_PACKAGE_STRINGS) {
      StringPackage sp;
      if (!ReadStringPackage(data + at, length, sp, err)) {
        error = "string package at offset " + std::to_string(at) + ": " + err;
        return false;
      }
      out.strings.push_back(std::move(sp));
    }
    // Other package types, such as the end package of a list, are stepped over by their length.
    at += length;
  }
  return true;
}

std::string Utf8(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // A surrogate pair is joined into one code point, and the ++i consumes its second half: D83D
      // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      // Strings read from a package may contain one, since their units are not checked.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // The lead byte shows the sequence length and the top bits; each later byte takes six more.
      // U+20AC gives E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The names are string literals, so the pointer stays valid; an op-code not listed gets the
// general word instead of null, and callers can append the result directly.
const char *QuestionKind(uint8_t op) {
  switch (op) {
    case EFI_IFR_CHECKBOX_OP: return "checkbox";
    case EFI_IFR_ONE_OF_OP: return "one-of";
    case EFI_IFR_NUMERIC_OP: return "numeric";
    case EFI_IFR_ACTION_OP: return "action";
    case EFI_IFR_REF_OP: return "link";
    case EFI_IFR_DATE_OP: return "date";
    case EFI_IFR_TIME_OP: return "time";
    case EFI_IFR_PASSWORD_OP: return "password";
    case EFI_IFR_STRING_OP: return "string";
    case EFI_IFR_ORDERED_LIST_OP: return "ordered-list";
    case EFI_IFR_RESET_BUTTON_OP: return "reset-button";
  }
  return "question";
}

}  // namespace formsdump
