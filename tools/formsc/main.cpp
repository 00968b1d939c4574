// formsc: compiles setup form sets and string files into HII packages.
//
//   formsc forms   --strings <ref.strings> -o <out.bin> [--cpp <out.cpp> --symbol <Name>]
//                  [--depfile <out.d>] <source.forms>
//   formsc strings -o <out.bin> [--cpp <out.cpp> --symbol <Name> [--room <bytes>]] <tag.strings>...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/formsc/forms_compiler.h"
#include "tools/formsc/strings_file.h"

namespace {

// Returns 2 so that callers can write "return Usage()". Failed reads, compilations and writes end
// with 1 instead.
int Usage() {
  std::cerr << "usage: formsc forms --strings <ref.strings> -o <out.bin> [--cpp <out.cpp> --symbol <Name>] "
               "[--depfile <out.d>] <source.forms>\n"
               "       formsc strings -o <out.bin> [--cpp <out.cpp> --symbol <Name> [--room <bytes>]] <tag.strings>...\n"
               "       --namespace <name> puts the generated array in that C++ namespace (default setup)\n";
  return 2;
}

bool ReadFile(const std::string &path, std::string &text) { return formsc::DiskReader()(path, text); }

bool WriteFile(const std::string &path, const std::string &data) {
  // Binary mode matters because packages hold arbitrary bytes, and a newline translation would
  // change them and their length.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the stream is tested afterwards; a full disk may show up only
  // at this point.
  out.close();
  if (!out) {
    std::cerr << "formsc: cannot write " << path << "\n";
    return false;
  }
  return true;
}

std::string gNamespace = "setup";  // --namespace: where the generated array is declared

size_t gRoom = 0;  // --room: writable bytes after the array (see CppArray)

// Writes the binary first and the C++ array only if --cpp was given. If the second write fails,
// the binary stays on disk and the caller returns 1.
bool WriteOutputs(const std::vector<uint8_t> &prefixed, const std::string &bin, const std::string &cpp,
                  const std::string &symbol, const std::string &origin) {
  if (!WriteFile(bin, std::string(prefixed.begin(), prefixed.end()))) return false;
  if (!cpp.empty() && !WriteFile(cpp, formsc::CppArray(prefixed, symbol, origin, gNamespace, gRoom))) return false;
  return true;
}

bool LoadStrings(const std::string &path, formsc::StringTable &table, formsc::Diagnostics &diag) {
  std::string text;
  if (!ReadFile(path, text)) {
    diag.Error(path, 0, "cannot read file");
    return false;
  }
  return formsc::ParseStringsFile(path, text, table, diag);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  std::string out, cpp, symbol, depfile, stringsRef;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an option
    // or input. Returns false if the option came last.
    auto value = [&](std::string &dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    if (a == "-o") {
      if (!value(out)) return Usage();
    } else if (a == "--cpp") {
      if (!value(cpp)) return Usage();
    } else if (a == "--symbol") {
      if (!value(symbol)) return Usage();
    } else if (a == "--depfile") {
      if (!value(depfile)) return Usage();
    } else if (a == "--namespace") {
      if (!value(gNamespace)) return Usage();
    } else if (a == "--strings") {
      if (!value(stringsRef)) return Usage();
    } else if (a == "--room") {
      std::string room;
      // Only digits, at most seven, reach std::stoul, so it cannot throw; the largest value is
      // 9999999.
      if (!value(room) || room.empty() || room.find_first_not_of("0123456789") != std::string::npos ||
          room.size() > 7)
        return Usage();
      gRoom = std::stoul(room);
    } else if (!a.empty() && a[0] == '-') {
      // An argument that starts with '-' is never taken as an input file, so a mistyped option
      // stops the run.
      return Usage();
    } else {
      inputs.push_back(a);
    }
  }
  // A generated array needs a name, so --cpp without --symbol is refused before a file is read.
  if (out.empty() || inputs.empty() || (!cpp.empty() && symbol.empty())) return Usage();

  formsc::Diagnostics diag;
  if (mode == "strings") {
    std::vector<formsc::StringTable> tables(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The first file is the reference for the others. The loop goes on after an error, so one
      // run reports problems from several files; a file that did not load is not compared.
      if (LoadStrings(inputs[i], tables[i], diag) && i > 0) formsc::CheckAgainstReference(tables[0], tables[i], diag);
    }
    if (diag.Failed()) {
      std::cerr << diag.Text();
      return 1;
    }
    std::vector<uint8_t> all;
    for (const auto &t : tables) {
      std::vector<uint8_t> pkg = formsc::BuildStringPackage(t);
      // The length field in a package header has 24 bits, so 0xFFFFFF is the largest size it can
      // state.
      if (pkg.size() > 0xFFFFFF) {
        std::cerr << t.file << ": error: string package is larger than 16 MiB\n";
        return 1;
      }
      all.insert(all.end(), pkg.begin(), pkg.end());
    }
    // The packages follow each other in command-line order under one length prefix that covers
    // them together.
    return WriteOutputs(formsc::LengthPrefixed(all), out, cpp, symbol, "the string files") ? 0 : 1;
  }
  if (mode == "forms") {
    if (stringsRef.empty() || inputs.size() != 1) return Usage();
    formsc::StringTable strings;
    if (!LoadStrings(stringsRef, strings, diag)) {
      std::cerr << diag.Text();
      return 1;
    }
    formsc::FormsOutput result;
    bool ok = formsc::CompileForms(inputs[0], formsc::DiskReader(), strings, result, diag);
    if (!ok) {
      std::cerr << diag.Text();
      return 1;
    }
    if (!WriteOutputs(formsc::LengthPrefixed(result.package), out, cpp, symbol, inputs[0])) return 1;
    if (!depfile.empty()) {
      // Builds a make rule such as "out.bin: a.forms b.inc en.strings". The strings file is added
      // by hand because it is loaded here, not through the compiler's reader.
      std::string d = out + ":";
      for (const auto &f : result.inputs) d += " " + f;
      d += " " + stringsRef + "\n";
      if (!WriteFile(depfile, d)) return 1;
    }
    return 0;
  }
  return Usage();
}
