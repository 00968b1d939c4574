// Reads compiled HII form and string packages into a form-set model, checking every
// length and scope against the bytes handed in. Host code, shared by formsdump, its
// tests and its fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace formsdump {

using Guid = std::array<uint8_t, 16>;

struct Expr {
  enum Kind { EqVal, EqId, EqList, And, Or, Not, True, False, Other } kind = Other;
  uint16_t question = 0, question2 = 0, value = 0;
  std::vector<uint16_t> list;
  uint8_t opcode = 0;  // Other
  int depth = 1;       // of the tree below and including this node
  std::vector<std::unique_ptr<Expr>> children;
};

struct Condition {
  enum Kind { Suppress, GrayOut, Disable } kind = Suppress;
  std::unique_ptr<Expr> expr;  // null when the expression uses op-codes this reader does not interpret
};

struct Option {
  uint16_t text = 0;
  uint8_t flags = 0;
  uint8_t type = 0;
  uint64_t value = 0;
};

struct Default {
  uint16_t store = 0;
  uint8_t type = 0;
  uint64_t value = 0;  // numbers and booleans; dates and times packed little-endian
};

struct Item {
  enum Kind { Subtitle, Text, Label, Question, Other } kind = Other;
  uint8_t opcode = 0;
  uint16_t prompt = 0, help = 0, text2 = 0;
  uint16_t label = 0;
  // Questions
  uint16_t id = 0, varStore = 0, offset = 0;
  uint8_t questionFlags = 0, flags = 0;
  int width = 0;  // numeric, one-of
  uint64_t minimum = 0, maximum = 0, step = 0;
  uint16_t targetForm = 0;  // link
  std::vector<Option> options;
  std::vector<Default> defaults;
  std::vector<std::shared_ptr<const Condition>> conditions;  // outermost first
};

struct Form {
  uint16_t id = 0, title = 0;
  std::vector<Item> items;
};

struct VarStore {
  uint16_t id = 0, size = 0;
  Guid guid{};
  std::string name;
};

struct DefaultStore {
  uint16_t id = 0, name = 0;
};

struct FormSet {
  Guid guid{};
  uint16_t title = 0, help = 0;
  std::vector<Guid> classGuids;
  std::optional<uint16_t> klass, subclass;
  std::vector<DefaultStore> defaultStores;
  std::vector<VarStore> varStores;
  std::vector<Form> forms;
};

struct StringPackage {
  std::string language;
  std::map<uint16_t, std::u16string> strings;
};

struct Packages {
  std::vector<FormSet> formSets;
  std::vector<StringPackage> strings;
};

// One form package (starting with its package header). False with a message naming the
// byte offset when it is malformed.
bool ReadFormPackage(const uint8_t *data, size_t size, std::vector<FormSet> &out, std::string &error);

// One string package (starting with its package header).
bool ReadStringPackage(const uint8_t *data, size_t size, StringPackage &out, std::string &error);

// A file's contents: a length-prefixed block (32-bit total length counting itself), a
// package list, or bare packages back to back. Form and string packages are read; END
// packages and other types are skipped.
bool ReadPackages(const uint8_t *data, size_t size, Packages &out, std::string &error);

std::string GuidText(const Guid &g);

// The kind of a question's op-code as the listings name it ("checkbox", "one-of", ...).
const char *QuestionKind(uint8_t op);

// A package text (UCS-2) as UTF-8; unpaired surrogates become U+FFFD, so the result is
// always valid UTF-8.
std::string Utf8(const std::u16string &s);

}  // namespace formsdump
