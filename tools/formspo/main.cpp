// formspo: one language of the setup strings to a gettext PO catalogue and back.
//
//   formspo export FORMS_DIR TAG PO_FILE   writes FORMS_DIR/strings/TAG.strings as PO_FILE
//   formspo import FORMS_DIR TAG PO_FILE   reads PO_FILE back into FORMS_DIR/strings/TAG.strings
//
// FORMS_DIR holds the form sets (*.forms, read for where each string is used) and
// strings/ the string files, en-US.strings the source language.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"
#include "tools/formsdump/ifr_reader.h"
#include "tools/formspo/translation.h"

namespace {

int Usage() {
  std::cerr << "usage: formspo export FORMS_DIR TAG PO_FILE   (e.g. formspo export setup/core/forms de-DE de-DE.po)\n"
               "       formspo import FORMS_DIR TAG PO_FILE\n";
  return 2;
}

// Uses the same disk reader that LoadUses hands to the compiler.
bool ReadFile(const std::string &path, std::string &text) { return formsc::DiskReader()(path, text); }

// Written beside the target and renamed over it, so that the file is either the old or the new.
bool WriteFileAtomically(const std::string &path, const std::string &data) {
  // The temporary file sits in the target's own directory, so the rename does not have to cross
  // file systems.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The explicit flush brings out write errors, such as a full disk, while they can still be
    // tested. The end of the block then closes the stream before the rename.
    if (!out.flush()) {
      std::cerr << "formspo: cannot write " << temp << "\n";
      std::filesystem::remove(temp);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::cerr << "formspo: cannot replace " << path << ": " << ec.message() << "\n";
    std::filesystem::remove(temp);
    return false;
  }
  return true;
}

// Returns the raw text along with the table parsed from it. ImportPo needs the two as a pair,
// because it edits the text at offsets stored in the table's entries.
bool LoadStrings(const std::string &path, std::string &text, formsc::StringTable &table, formsc::Diagnostics &diag) {
  if (!ReadFile(path, text)) {
    diag.Error(path, 0, "cannot read file");
    return false;
  }
  return formsc::ParseStringsFile(path, text, table, diag);
}

// Compiles every form set of the folder and reads the packages back for the string uses.
bool LoadUses(const std::string &formsDir, const formsc::StringTable &english, formspo::StringUses &uses,
              formsc::Diagnostics &diag) {
  std::vector<std::string> sources;
  std::error_code ec;
  // With an error code the iterator does not throw on a missing folder. It compares equal to the
  // end, the loop runs zero times, and the test below reports it.
  for (const auto &f : std::filesystem::directory_iterator(formsDir, ec))
    if (f.path().extension() == ".forms") sources.push_back(f.path().string());
  if (ec || sources.empty()) {
    diag.Error(formsDir, 0, "no *.forms files here");
    return false;
  }
  // Directory order is unspecified; sorting makes the order of compiling and of the diagnostics
  // repeatable.
  std::sort(sources.begin(), sources.end());
  for (const auto &src : sources) {
    formsc::FormsOutput out;
    if (!formsc::CompileForms(src, formsc::DiskReader(), english, out, diag)) return false;
    std::vector<formsdump::FormSet> sets;
    std::string error;
    // Uses are taken from the compiled package rather than the source, so they reflect the string
    // ids that the forms really carry.
    if (!formsdump::ReadFormPackage(out.package.data(), out.package.size(), sets, error)) {
      diag.Error(src, 0, "compiled package does not read back: " + error);
      return false;
    }
    // The map is shared by all sources: a string used by two form sets ends up with one entry that
    // combines both.
    formspo::CollectUses(sets, uses);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return Usage();
  const std::string mode = argv[1], formsDir = argv[2], tag = argv[3], poPath = argv[4];
  if (mode != "export" && mode != "import") return Usage();
  if (tag == "en-US") {
    std::cerr << "formspo: en-US is the source language; its texts are the msgids\n";
    return 2;
  }
  const std::string stringsDir = formsDir + "/strings/";
  formsc::Diagnostics diag;
  std::string englishText, langText;
  formsc::StringTable english, lang;
  formspo::StringUses uses;
  // The order matters, and the chain stops at the first failure: the reference check needs both
  // tables, and LoadUses compiles the forms with the English one.
  bool ok = LoadStrings(stringsDir + "en-US.strings", englishText, english, diag) &&
            LoadStrings(stringsDir + tag + ".strings", langText, lang, diag) &&
            formsc::CheckAgainstReference(english, lang, diag) && LoadUses(formsDir, english, uses, diag);
  if (!ok) {
    std::cerr << diag.Text();
    return 1;
  }
  if (mode == "export") {
    char date[32];
    std::time_t now = std::time(nullptr);
    // gmtime gives UTC, which is what the literal +0000 claims. With a four-digit year the result
    // takes 21 characters plus the terminator, well within the buffer.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M+0000", std::gmtime(&now));
    std::string po = formspo::ExportPo(english, lang, uses, date);
    if (!WriteFileAtomically(poPath, po)) return 1;
    // ExportPo returns only text, so the units are built again for the count; the same inputs give
    // the same list.
    size_t entries = formspo::TranslationUnits(english, lang, uses).size();
    std::printf("formspo: %s: %zu entries of %s\n", poPath.c_str(), entries, lang.file.c_str());
    return 0;
  }
  std::string poText;
  if (!ReadFile(poPath, poText)) {
    std::cerr << "formspo: cannot read " << poPath << "\n";
    return 1;
  }
  formspo::ImportResult result;
  // Nothing has been written up to here, so a refused catalogue leaves the string file untouched.
  if (!formspo::ImportPo(poPath, poText, english, lang, langText, uses, result, diag)) {
    std::cerr << diag.Text() << "formspo: " << lang.file << " left as it was\n";
    return 1;
  }
  // With no changed text the write is skipped, which also keeps the file's modification time.
  if (result.changed && !WriteFileAtomically(lang.file, result.stringsText)) return 1;
  std::printf("formspo: %s: %zu texts changed%s", lang.file.c_str(), result.changed,
              result.changed ? "" : ", file not rewritten");
  if (result.keptTooWide) std::printf("; %zu unchanged texts were already wider than their place", result.keptTooWide);
  std::printf("\n");
  return 0;
}
