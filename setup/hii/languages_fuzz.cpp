// The language routines on any bytes. Input: a language list, up to three candidates and
// a "PlatformLang" value, separated by NUL bytes (the last part may be unterminated).
// PickBestLanguage must return an entry of the list that begins with a prefix of some
// candidate ending at a '-' or at the candidate's end; the string routines must stay
// within the variable's bytes and leave no memory behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pool.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/languages.h"
#include "setup/hii/testing/string_lists.h"

namespace {

using setup::testing::HiiPlatform;
using setup::testing::StringPackage;

constexpr EFI_GUID kList = {0x3c4d5e6f, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

std::vector<std::string> Entries(const std::string &list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Candidate prefixes the choice may come from: up to the first ';', then cut at each '-'
// after the first character.
bool FromCandidate(const std::string &entry, const std::string &candidate) {
  std::string c = candidate.substr(0, candidate.find(';'));
  for (size_t len = c.size(); len > 0;) {
    if (entry.size() >= len && entry.compare(0, len, c, 0, len) == 0) return true;
    size_t dash = c.rfind('-', len - 1);
    if (dash == std::string::npos || dash == 0) break;
    len = dash;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static HiiPlatform *hp = [] {
    auto *p = new HiiPlatform();
    p->platform().SetQuietFaults(true);
    // One platform serves every input: copies of freed blocks kept past the input would
    // make libFuzzer search for a leak after each one.
    p->platform().memory().SetQuarantineLimit(0);
    return p;
  }();
  static EFI_HII_HANDLE list = hp->Add(kList, {StringPackage("en-US", {{1, u"English"}, {2, u"Hello"}}),
                                               StringPackage("x-UEFI-ns", {{1, u"ns"}}),
                                               StringPackage("fr-FR", {{1, u"Fran\u00e7ais"}, {2, u"Bonjour"}}),
                                               StringPackage("zh-Hant-TW", {{1, u"Chinese"}, {2, u"Ni hao"}})});
  if (size > 4096) return 0;
  std::vector<std::string> parts(5);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part < 4) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  const std::string &languages = parts[0];
  size_t before = hp->platform().memory().OutstandingCount();

  CHAR8 *chosen = setup::PickBestLanguage(languages.c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                                          (const CHAR8 *)nullptr);
  if (chosen != nullptr) {
    std::string c = chosen;
    std::vector<std::string> entries = Entries(languages);
    bool isEntry = false;
    for (const auto &e : entries) isEntry |= e == c;
    if (!isEntry) std::abort();
    if (!FromCandidate(c, parts[1]) && !FromCandidate(c, parts[2]) && !FromCandidate(c, parts[3])) std::abort();
    PoolFree(chosen);
  }

  // "PlatformLang" exactly as the bytes came (no terminator added), requested language too.
  if (!parts[4].empty()) hp->SetPlatformLang(parts[4]);
  else hp->platform().variables().Erase(u"PlatformLang", EfiGlobalVariableGuid);
  CHAR16 *text = setup::GetStringBestLanguage(list, 2, parts[1].empty() ? nullptr : parts[1].c_str());
  // A chosen language may lack the string (x-UEFI-ns has no string 2); en-US never does.
  if (text == nullptr && parts[1] == "en-US") std::abort();
  PoolFree(text);

  // The remaining parts as the text of string 2 in every display language.
  std::u16string wide(parts[2].begin(), parts[2].end());
  if (setup::SetStringAllLanguages(list, 2, wide.c_str()) != 2) std::abort();
  if (hp->Text(list, "fr-FR", 2) != wide || hp->Text(list, "x-UEFI-ns", 2) != u"<none>") std::abort();

  // The bounded copies never report success for a text that does not fit.
  CHAR16 dst[16];
  EFI_STATUS s = setup::AsciiToWide(parts[3].c_str(), dst, 16);
  if ((s == EFI_SUCCESS) != (parts[3].size() < 16)) std::abort();

  if (hp->platform().memory().OutstandingCount() != before) std::abort();
  return 0;
}
