// formsdump: prints compiled setup form packages as form trees.
//
//   formsdump [--lang TAG] [--strings FILE]... [--trim] FILE...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/formsdump/form_printer.h"
#include "tools/formsdump/ifr_reader.h"

namespace {

// Returns 2 so that callers can tell a wrong command line from a file that could not be loaded,
// which makes main return 1.
int Usage() {
  std::cerr << "usage: formsdump [--lang TAG] [--strings FILE]... [--trim] FILE...\n"
               "  FILE: a length-prefixed package block (formsc output), a package list or bare packages\n";
  return 2;
}

// Adds the packages of one file to those already in packages, so several files build up one set.
// An unreadable or malformed file is reported with its path and gives false.
bool Load(const std::string &path, formsdump::Packages &packages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "formsdump: cannot read " << path << "\n";
    return false;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!formsdump::ReadPackages(bytes.data(), bytes.size(), packages, error)) {
    std::cerr << "formsdump: " << path << ": malformed: " << error << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  formsdump::PrintOptions options;
  std::vector<std::string> stringFiles, files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value fails the argc test, falls through to the '-' branch
    // and ends in the usage text.
    if (a == "--lang" && i + 1 < argc) {
      options.language = argv[++i];
    } else if (a == "--strings" && i + 1 < argc) {
      stringFiles.push_back(argv[++i]);
    } else if (a == "--trim") {
      options.trim = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return Usage();
  formsdump::Packages packages;
  for (const auto &f : stringFiles)
    if (!Load(f, packages)) return 1;
  for (const auto &f : files)
    if (!Load(f, packages)) return 1;
  // Printing starts only after every file has loaded, so a bad file leaves standard output empty.
  // The language warning goes to standard error and does not change the exit status.
  bool found = false;
  for (const auto &p : packages.strings) found |= p.language == options.language;
  if (!packages.strings.empty() && !found)
    std::cerr << "formsdump: no string package for " << options.language << "; using en-US\n";
  for (const auto &set : packages.formSets) std::cout << formsdump::PrintFormSet(set, packages.strings, options);
  return 0;
}
