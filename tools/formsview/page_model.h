// The setup viewer's data: the form sets, strings and stores read by formsdump's reader,
// as the JSON document the page's script renders and evaluates. Conditions become small
// expression trees with the form browser's meaning (sim/hii/form_browser.cpp): an
// expression the reader could not interpret counts as false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formsc/string_rules.h"
#include "tools/formsdump/ifr_reader.h"

namespace formsview {

// One variable of a dump (the simulated platform's variable file).
struct DumpVariable {
  std::string name;  // ASCII, as varstores name them
  formsdump::Guid guid{};
  std::vector<uint8_t> data;
};

// Screen columns a text may take where the browser draws it on an 80-column screen: a
// question's prompt before the value column at 52 (as sim/hii/form_screen.cpp draws it),
// an option in the 50-column options pop-up, a title, subtitle or text line across the
// screen. Wider texts are flagged; help texts are wrapped and have no limit.
struct Places {
  int prompt = formsc::kPromptColumns;
  int option = formsc::kOptionColumns;
  int line = formsc::kLineColumns;
};

struct PageInput {
  const formsdump::Packages *packages = nullptr;
  const std::vector<DumpVariable> *dump = nullptr;  // optional
  std::string dumpName;                             // shown in the page
  Places places;
};

// The document; every '<' is escaped so that it can sit inside a <script> element.
std::string PageData(const PageInput &in);

// Loads a variable file in the format of sim/variables.h; false with a message.
bool ReadVariableDump(const std::string &text, std::vector<DumpVariable> &out, std::string &error);

}  // namespace formsview
