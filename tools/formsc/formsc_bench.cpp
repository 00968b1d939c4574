// Figures for the setup packages: compiled size of each form set and of each language's
// string package, and how long formsc takes for them (mean of repeated in-process runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"

namespace fs = std::filesystem;

// The string files come first because that loop also leaves the en-US table in ref, which the form
// compilations below need. A missing en-US file ends the run with status 0, while a parse or
// compile error ends it with 1.
int main() {
  fs::path dir = fs::path(FORMS_SOURCE_DIR);
  fs::path refPath = dir / "strings" / "en-US.strings";
  std::string text;
  if (!formsc::DiskReader()(refPath.string(), text)) {
    std::printf("no %s\n", refPath.c_str());
    return 0;
  }
  constexpr int kRuns = 50;
  using Clock = std::chrono::steady_clock;

  std::vector<fs::path> stringFiles;
  for (const auto &e : fs::directory_iterator(dir / "strings"))
    if (e.path().extension() == ".strings") stringFiles.push_back(e.path());
  // directory_iterator promises no order, so sorting keeps the rows in the same place from run to
  // run.
  std::sort(stringFiles.begin(), stringFiles.end());
  std::printf("%-28s %10s %12s\n", "package", "bytes", "compile ms");
  formsc::StringTable ref;
  for (const auto &f : stringFiles) {
    std::string t;
    formsc::DiskReader()(f.string(), t);
    formsc::StringTable table;
    std::vector<uint8_t> pkg;
    auto start = Clock::now();
    // The file is read before the clock starts; only parsing and building count. ParseStringsFile
    // resets table on entry, so repeated runs do not pile up entries.
    for (int i = 0; i < kRuns; ++i) {
      formsc::Diagnostics diag;
      if (!formsc::ParseStringsFile(f.string(), t, table, diag)) {
        std::printf("%s: %s", f.c_str(), diag.Text().c_str());
        return 1;
      }
      pkg = formsc::BuildStringPackage(table);
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns;
    std::printf("%-28s %10zu %12.3f\n", ("strings " + f.stem().string()).c_str(), pkg.size(), ms);
    if (f.stem() == "en-US") ref = table;
  }

  std::vector<fs::path> sources;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".forms") sources.push_back(e.path());
  std::sort(sources.begin(), sources.end());
  size_t total = 0;
  double totalMs = 0;
  for (const auto &src : sources) {
    formsc::FormsOutput out;
    auto start = Clock::now();
    // Unlike the string loop, this one hands DiskReader to the timed call, so any reading
    // CompileForms does through it is part of the mean.
    for (int i = 0; i < kRuns; ++i) {
      formsc::Diagnostics diag;
      if (!formsc::CompileForms(src.string(), formsc::DiskReader(), ref, out, diag)) {
        std::printf("%s", diag.Text().c_str());
        return 1;
      }
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns;
    size_t bytes = out.package.size() + 4;  // with the length prefix
    total += bytes;
    totalMs += ms;
    std::printf("%-28s %10zu %12.3f\n", ("forms " + src.stem().string()).c_str(), bytes, ms);
  }
  std::printf("%-28s %10zu %12.3f\n", "all form packages", total, totalMs);
  return 0;
}
