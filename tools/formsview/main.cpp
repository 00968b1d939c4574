// formsview: writes the setup viewer page from compiled form and string packages.
//
//   formsview -o PAGE.html [--variables FILE] [--strings FILE]... FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/formsdump/ifr_reader.h"
#include "tools/formsview/page_model.h"
#include "tools/formsview/page_writer.h"

namespace {

int Usage() {
  std::cerr << "usage: formsview -o PAGE.html [--variables FILE] [--strings FILE]... FILE...\n"
               "  FILE: compiled form or string packages (formsc output, a package list or bare packages)\n"
               "  --variables: a variable file (sim/variables.h format) whose values the page starts from\n";
  return 2;
}

// Replaces out with the raw bytes of the file. Only a failed open gives false; an empty file
// succeeds with an empty string, and it is left to the parsers to judge that.
bool ReadFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string output, variables;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The value options match only while another argument follows, so a trailing "-o" reaches the
    // '-' branch and prints the usage text. A repeated -o or --variables replaces the earlier one.
    // String files join the same list as form files and are read in command-line order.
    if ((a == "-o" || a == "--output") && i + 1 < argc) output = argv[++i];
    else if (a == "--variables" && i + 1 < argc) variables = argv[++i];
    else if (a == "--strings" && i + 1 < argc) files.push_back(argv[++i]);
    else if (!a.empty() && a[0] == '-') return Usage();
    else files.push_back(a);
  }
  if (output.empty() || files.empty()) return Usage();

  auto start = std::chrono::steady_clock::now();
  formsdump::Packages packages;
  for (const auto &f : files) {
    std::string bytes, error;
    if (!ReadFile(f, bytes)) {
      std::cerr << "formsview: cannot read " << f << "\n";
      return 1;
    }
    if (!formsdump::ReadPackages(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), packages, error)) {
      std::cerr << "formsview: " << f << ": malformed: " << error << "\n";
      return 1;
    }
  }
  std::vector<formsview::DumpVariable> dump;
  // The input holds only pointers to packages and dump, so both are declared here and have to
  // outlive the PageData call.
  formsview::PageInput in;
  in.packages = &packages;
  if (!variables.empty()) {
    std::string text, error;
    if (!ReadFile(variables, text)) {
      std::cerr << "formsview: cannot read " << variables << "\n";
      return 1;
    }
    if (!formsview::ReadVariableDump(text, dump, error)) {
      std::cerr << "formsview: " << variables << ": " << error << "\n";
      return 1;
    }
    in.dump = &dump;
    // Keeps the part after the last slash: "out/vars.txt" gives "vars.txt". Without a slash
    // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    in.dumpName = variables.substr(variables.find_last_of('/') + 1);
  }
  // The page is complete in memory before the output is opened with trunc, so input that fails to
  // load leaves an existing page untouched.
  std::string page = formsview::WritePage(formsview::PageData(in));
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << page;
  // One test covers a failed open, a failed write and a failed flush, because the stream keeps its
  // error state.
  if (!out.flush()) {
    std::cerr << "formsview: cannot write " << output << "\n";
    return 1;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  size_t forms = 0;
  for (const auto &s : packages.formSets) forms += s.forms.size();
  // The temporary string behind c_str() lives until the end of this full expression, so printf can
  // still read it.
  std::printf("formsview: %s: %zu bytes; %zu form sets, %zu forms, %zu languages%s; written in %.1f ms\n",
              output.c_str(), page.size(), packages.formSets.size(), forms, packages.strings.size(),
              in.dump ? (", values from " + in.dumpName).c_str() : "", ms);
  return 0;
}
