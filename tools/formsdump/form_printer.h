// Prints a form set read by ifr_reader as the tree described in setup/core/forms/LANGUAGE.md.
#pragma once

#include <string>
#include <vector>

#include "tools/formsdump/ifr_reader.h"

namespace formsdump {

struct PrintOptions {
  std::string language = "en-US";
  bool trim = false;  // strip blanks at both ends of texts
};

std::string PrintFormSet(const FormSet &set, const std::vector<StringPackage> &strings, const PrintOptions &options);

}  // namespace formsdump
