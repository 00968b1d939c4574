// Any bytes as a package list: the database refuses it, or accepts it and exports
// exactly the same bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/hii/hii_database.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::Platform *platform = [] {
    sim::PlatformOptions options;
    options.quietFaults = true;
    return new sim::Platform(options);
  }();
  static sim::HiiDatabase *db = &sim::HiiDatabase::Install(*platform);
  if (size < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || size > 0x100000) return 0;
  std::vector<uint8_t> list(data, data + size);
  uint32_t n = static_cast<uint32_t>(size);
  std::memcpy(list.data() + 16, &n, 4);  // the list length is the caller's promise; keep it true
  EFI_HII_HANDLE h = nullptr;
  EFI_STATUS s = db->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), nullptr, &h);
  platform->ClearFaults();
  if (s != EFI_SUCCESS) return 0;
  if (db->Export(h) != list) std::abort();
  CHAR16 buf[64];
  UINTN bufSize = sizeof buf;
  db->GetString("en-US", h, 1, buf, &bufSize, nullptr);
  db->RemovePackageList(h);
  return 0;
}
