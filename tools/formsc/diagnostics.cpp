#include "tools/formsc/diagnostics.h"

namespace formsc {

void Diagnostics::Error(const SourcePos &pos, const std::string &message) {
  if (TooMany()) return;
  std::string where = pos.file ? *pos.file : std::string("<input>");
  where += ":" + std::to_string(pos.line);
  // Real columns start at 1; 0 means none was recorded, giving "x:7" rather than "x:7:0".
  if (pos.column > 0) where += ":" + std::to_string(pos.column);
  messages_.push_back(where + ": error: " + message);
}

void Diagnostics::Error(const std::string &file, int line, const std::string &message) {
  if (TooMany()) return;
  // Line 0: about the file as a whole.
  messages_.push_back(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": error: " + message);
}

std::string Diagnostics::Text() const {
  std::string out;
  for (const auto &m : messages_) out += m + "\n";
  return out;
}

}  // namespace formsc
