// Compiles a small form set and its strings with formsc, for tests that link formsc_lib.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"

namespace sim::hiitest {

struct CompiledForms {
  std::vector<uint8_t> forms, strings;
};

// The form text is handed over whatever path the compiler asks its reader for. Failed steps are
// reported through EXPECT_TRUE, which does not stop the function, so a caller may get back
// incomplete packages.
inline CompiledForms CompileForms(const std::string &forms, const std::string &strings) {
  CompiledForms out;
  formsc::StringTable table;
  formsc::Diagnostics diag;
  // Strings come first: CompileForms takes the table that this call fills.
  EXPECT_TRUE(formsc::ParseStringsFile("en-US.strings", strings, table, diag)) << diag.Text();
  formsc::FormsOutput compiled;
  formsc::FileReader reader = [&](const std::string &, std::string &text) {
    text = forms;
    return true;
  };
  EXPECT_TRUE(formsc::CompileForms("t.forms", reader, table, compiled, diag)) << diag.Text();
  out.forms = compiled.package;
  out.strings = formsc::BuildStringPackage(table);
  return out;
}

}  // namespace sim::hiitest
