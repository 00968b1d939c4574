// The forms compiler: *.forms sources (setup/core/forms/LANGUAGE.md) to an IFR form
// package (EFI_HII_PACKAGE_FORMS: package header followed by the op-codes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/formsc/diagnostics.h"
#include "tools/formsc/strings_file.h"

namespace formsc {

// Reads a source file by path; false when it cannot be read.
using FileReader = std::function<bool(const std::string &path, std::string &text)>;

FileReader DiskReader();

struct FormsOutput {
  std::vector<uint8_t> package;     // the form package, without the length prefix
  std::vector<std::string> inputs;  // every file read, the main source first
};

// Compiles one form-set source. String names are resolved in `strings` (the reference
// language). False, with diagnostics naming file and line, on any error.
bool CompileForms(const std::string &path, const FileReader &reader, const StringTable &strings,
                  FormsOutput &out, Diagnostics &diag);

// The 32-bit total length (counting itself) followed by the bytes.
std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t> &bytes);

// Room that CppArray leaves before the array when asked for room: a package-list header
// (20 bytes) ends where the array's packages begin, over its 4-byte length prefix.
inline constexpr size_t kRoomBefore = 16;

// A C++ source defining `namespace setup { const uint8_t <symbol>[]; const uint32_t <symbol>Size; }`.
// With room, the bytes stand kRoomBefore bytes into the writable `uint8_t <symbol>Room[]` of
// `<symbol>RoomSize` bytes, `room` bytes of zeros after them, and <symbol> is a pointer to
// them.
std::string CppArray(const std::vector<uint8_t> &bytes, const std::string &symbol, const std::string &origin,
                     const std::string &ns = "setup", size_t room = 0);

}  // namespace formsc
