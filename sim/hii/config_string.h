// The UEFI configuration-string grammar as the simulated routing and browser read and
// write it:
//   <ConfigHdr>   GUID=<32 hex: the GUID's bytes in memory order>&NAME=<4 hex per UCS-2
//                 character, most significant digit first>&PATH=<2 hex per device-path byte>
//   <BlockName>   &OFFSET=<Number>&WIDTH=<Number>      (<Number>: hex, most significant first)
//   <BlockConfig> <BlockName>&VALUE=<2 * WIDTH hex: the bytes as a little-endian number>
//   <NvConfig>    &<Label>[=<hex>]                      (name/value stores)
// Multi-strings are requests joined by '&' before each "GUID=". A failure is reported at
// the start of the failing name/value pair: its '&', or the start of the string for the
// first pair, as the routing and access protocols define Progress. Every scan is bounded
// by the NUL and by kMaxConfigChars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

inline constexpr size_t kMaxConfigChars = size_t{1} << 20;
inline constexpr size_t kNoConfigEnd = ~size_t{0};
// Longest text the routing builds (a request may ask for the same bytes many times).
inline constexpr size_t kMaxConfigOutputChars = size_t{1} << 24;

// Characters before the NUL, or kNoConfigEnd when there is none within kMaxConfigChars.
size_t ConfigLength(const CHAR16 *text);

struct ConfigHeader {
  size_t start = 0;  // index of the 'G' of "GUID="
  size_t end = 0;    // index after the PATH digits ('&' or the NUL)
  EFI_GUID guid{};
  std::u16string name;       // decoded; may hold NUL characters (then it names no store)
  std::vector<uint8_t> path;  // bytes, not checked to be a device path
};

struct ConfigElement {
  enum Kind { Block, NameValue } kind = Block;
  size_t at = 0;   // index of the element's first '&'
  size_t end = 0;  // index after its last character
  uint64_t offset = 0, width = 0;
  size_t valueAt = 0;       // index of the '&' of VALUE (responses)
  std::vector<uint8_t> value;  // block bytes in memory order, or the raw digits' bytes
  std::u16string label;        // NameValue
};

enum class ConfigBody { Request, Response };

// How block numbers are read. Strict: UEFI's grammar (hex digits, at most 64 bits, a
// VALUE of exactly 2 * WIDTH digits). Lax, as a firmware's routing reads them: every
// character up to the next '&' is a digit (one that is not hex counts as 0), the value
// keeps its low 64 bits, an empty number is 0, and a VALUE of any length is taken as a
// number (its low WIDTH bytes, zero-filled above its digits).
enum class BlockNumbers { Strict, Lax };

struct ConfigRequestText {
  ConfigHeader header;
  std::vector<ConfigElement> elements;
  size_t end = 0;  // index of the NUL or of the '&' that starts the next "GUID="
};

// Parses "GUID=...&NAME=...&PATH=..." at pos. False with errorAt set on a syntax error.
bool ParseConfigHeader(const CHAR16 *text, size_t length, size_t pos, ConfigHeader &out, size_t &errorAt);

// Parses the elements after a header up to the NUL or the next "&GUID=". blockOnly
// refuses name/value elements (BlockToConfig, ConfigToBlock).
bool ParseConfigElements(const CHAR16 *text, size_t length, size_t pos, ConfigBody body, bool blockOnly,
                         std::vector<ConfigElement> &out, size_t &end, size_t &errorAt,
                         BlockNumbers numbers = BlockNumbers::Strict);

// A whole <MultiConfigRequest> or <MultiConfigResp>: every request checked before any is used.
bool ParseMultiConfig(const CHAR16 *text, size_t length, ConfigBody body, std::vector<ConfigRequestText> &out,
                      size_t &errorAt, BlockNumbers numbers = BlockNumbers::Strict);

// Writing: hex digits in lower case, keywords in upper case.
std::u16string ConfigHeaderText(const EFI_GUID &guid, const std::u16string &name, const uint8_t *path,
                                size_t pathSize);
std::u16string ConfigNumberText(uint64_t value);
std::u16string ConfigValueText(const uint8_t *bytes, size_t width);  // little-endian number
void AppendConfigValueText(std::u16string &out, const uint8_t *bytes, size_t width);  // the same, appended
std::u16string ConfigAscii(const char *text);

}  // namespace sim
