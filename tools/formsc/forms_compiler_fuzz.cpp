// Any strings text and forms source (split at the first NUL byte): formsc either reports
// errors or emits packages that the simulated HII database's checks and the reverse
// tool's reader both accept, with every string text intact.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/hii/package_check.h"
#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"
#include "tools/formsdump/ifr_reader.h"

namespace {

const char kDefaultStrings[] = "language \"en-US\"\n1 STR_A \"A\"\n2 STR_B \"B\"\n3 STR_C \"\"\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t nul = input.find('\0');
  std::string stringsText = nul == std::string::npos ? kDefaultStrings : input.substr(0, nul);
  std::string source = nul == std::string::npos ? input : input.substr(nul + 1);

  formsc::StringTable table;
  formsc::Diagnostics diag;
  if (!formsc::ParseStringsFile("f.strings", stringsText, table, diag)) return 0;
  std::vector<uint8_t> strings = formsc::BuildStringPackage(table);
  std::string error;
  if (strings.size() <= 0xFFFFFF) {
    if (!sim::CheckStringPackage(strings.data(), strings.size(), error)) std::abort();
    formsdump::StringPackage read;
    if (!formsdump::ReadStringPackage(strings.data(), strings.size(), read, error)) std::abort();
    if (read.strings.size() != table.entries.size()) std::abort();
    for (const auto &e : table.entries)
      if (read.strings[e.id] != e.text) std::abort();
  }

  formsc::FormsOutput out;
  formsc::FileReader reader = [&](const std::string &path, std::string &text) {
    if (path != "f.forms") return false;
    text = source;
    return true;
  };
  if (!formsc::CompileForms("f.forms", reader, table, out, diag)) return 0;
  if (!sim::CheckFormPackage(out.package.data(), out.package.size(), error)) std::abort();
  std::vector<formsdump::FormSet> sets;
  if (!formsdump::ReadFormPackage(out.package.data(), out.package.size(), sets, error)) std::abort();
  if (sets.size() != 1) std::abort();
  return 0;
}
