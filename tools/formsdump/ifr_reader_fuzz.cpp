// Any bytes: the package reader accepts or refuses them without reading past the input,
// and whatever it accepts can be printed.
#include <cstddef>
#include <cstdint>

#include "tools/formsdump/form_printer.h"
#include "tools/formsdump/ifr_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  formsdump::Packages packages;
  std::string error;
  if (formsdump::ReadPackages(data, size, packages, error)) {
    for (const auto &set : packages.formSets) formsdump::PrintFormSet(set, packages.strings, {});
  }
  return 0;
}
