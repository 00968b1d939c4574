// Host-side builders of small HII package lists for the string-layer tests, and a
// platform with the HII database on which the setup driver's services are bound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/hii/hii_database.h"
#include "sim/platform.h"

namespace setup::testing {

using Bytes = std::vector<uint8_t>;

// One string package: the language tag, then the strings by identifier (gaps skipped).
Bytes StringPackage(const std::string &language, const std::map<uint16_t, std::u16string> &strings);
// A package list of these packages, ended by an END package.
Bytes PackageList(const EFI_GUID &guid, const std::vector<Bytes> &packages);

// A fresh platform with the HII database installed and the setup driver's tables and HII
// protocols bound, as the entry point's first step leaves them.
class HiiPlatform {
 public:
  HiiPlatform();
  ~HiiPlatform();
  sim::Platform &platform() { return *platform_; }
  sim::HiiDatabase &hii() { return *hii_; }
  // Adds a list; the handle, or null when the database refused it.
  EFI_HII_HANDLE Add(const EFI_GUID &guid, const std::vector<Bytes> &packages, EFI_HANDLE driver = nullptr);
  // "PlatformLang" as raw bytes (no NUL added).
  void SetPlatformLang(const std::string &bytes);
  std::u16string Text(EFI_HII_HANDLE list, const char *language, EFI_STRING_ID id);

 private:
  std::unique_ptr<sim::Platform> platform_;
  sim::HiiDatabase *hii_ = nullptr;
};

}  // namespace setup::testing
