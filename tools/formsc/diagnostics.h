// Error collection shared by the string and forms front ends: every message names the
// file and line it is about, and compilation gives up after a fixed number of them.
#pragma once

#include <string>
#include <vector>

namespace formsc {

struct SourcePos {
  const std::string *file = nullptr;  // owned by the compilation that made the position
  int line = 0;
  int column = 0;
};

class Diagnostics {
 public:
  static constexpr size_t kMaxErrors = 20;

  void Error(const SourcePos &pos, const std::string &message);
  void Error(const std::string &file, int line, const std::string &message);
  bool Failed() const { return !messages_.empty(); }
  bool TooMany() const { return messages_.size() >= kMaxErrors; }
  const std::vector<std::string> &Messages() const { return messages_; }
  std::string Text() const;  // all messages, one per line

 private:
  std::vector<std::string> messages_;
};

}  // namespace formsc
