/*
 * Builds HII packages byte by byte and feeds them to a simulated database. StringPackage and
 * PackageList append their content first and fill in the lengths last, when the final size is
 * known. HiiPlatform wraps such packages into a list, registers it and reads strings back, with
 * the setup driver's global state bound to its own platform for as long as it lives.
 */
#include "setup/hii/testing/string_lists.h"

#include <cstring>

#include "common/globals.h"
#include "setup/core/setup_state.h"
#include "uefi/format/hii_package.h"

namespace setup::testing {
namespace {

// Low byte first, as HII data is little-endian: 0x1234 becomes 34 12.
void Put16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Set32(Bytes &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes StringPackage(const std::string &language, const std::map<uint16_t, std::u16string> &strings) {
  Bytes p(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language), 0);
  p.insert(p.end(), language.begin(), language.end());
  p.push_back(0);
  uint32_t header = static_cast<uint32_t>(p.size());
  // The header size and the offset of the string blocks are equal, because the blocks follow the
  // language tag directly.
  Set32(p, 4, header);
  Set32(p, 8, header);
  uint32_t next = 1;
  for (const auto &[id, text] : strings) {
    // Identifiers are implied by position and count from 1. For strings 3 and 5 the blocks are
    // skip 2, text, skip 1, text; this relies on the map's ascending order.
    if (id > next) {
      p.push_back(EFI_HII_SIBT_SKIP2);
      Put16(p, static_cast<uint16_t>(id - next));
    }
    p.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : text) Put16(p, c);
    Put16(p, 0);
    next = id + 1u;
  }
  p.push_back(EFI_HII_SIBT_END);
  // The length takes the low 24 bits of the first word and the package type the top 8.
  Set32(p, 0, static_cast<uint32_t>(p.size()) | (uint32_t{EFI_HII_PACKAGE_STRINGS} << 24));
  return p;
}

Bytes PackageList(const EFI_GUID &guid, const std::vector<Bytes> &packages) {
  Bytes l(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(l.data(), &guid, sizeof guid);
  for (const Bytes &p : packages) l.insert(l.end(), p.begin(), p.end());
  const uint8_t end[4] = {4, 0, 0, EFI_HII_PACKAGE_END};
  l.insert(l.end(), end, end + 4);
  Set32(l, 16, static_cast<uint32_t>(l.size()));
  return l;
}

HiiPlatform::HiiPlatform() {
  platform_ = std::make_unique<sim::Platform>();
  hii_ = &sim::HiiDatabase::Install(*platform_);
  BindSystemTable(platform_->SystemTable());
  // The reset comes before the gSetup fields are filled, so it cannot undo them, and after the
  // tables are bound, so gBS and gRT below belong to this platform.
  ResetSetupDriver();
  gSetup.SystemTable = platform_->SystemTable();
  gSetup.BootServices = gBS;
  gSetup.RuntimeServices = gRT;
  gSetup.HiiString = hii_->StringProtocol();
  gSetup.HiiDatabase = hii_->DatabaseProtocol();
}

HiiPlatform::~HiiPlatform() {
  // The driver's state is reset while the platform it points to still exists.
  ResetSetupDriver();
  platform_.reset();
}

EFI_HII_HANDLE HiiPlatform::Add(const EFI_GUID &guid, const std::vector<Bytes> &packages, EFI_HANDLE driver) {
  Bytes list = PackageList(guid, packages);
  EFI_HII_HANDLE handle = nullptr;
  if (hii_->NewPackageList(reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(list.data()), driver, &handle) !=
      EFI_SUCCESS)
    return nullptr;
  return handle;
}

void HiiPlatform::SetPlatformLang(const std::string &bytes) {
  platform_->variables().Put(u"PlatformLang", EfiGlobalVariableGuid,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             Bytes(bytes.begin(), bytes.end()));
}

std::u16string HiiPlatform::Text(EFI_HII_HANDLE list, const char *language, EFI_STRING_ID id) {
  UINTN size = 0;
  // The first call passes no buffer and only asks for the size in bytes; an answer other than "too
  // small" means there is no text to fetch.
  if (hii_->GetString(language, list, id, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return u"<none>";
  std::vector<CHAR16> text(size / sizeof(CHAR16) + 1, 0);
  if (hii_->GetString(language, list, id, text.data(), &size, nullptr) != EFI_SUCCESS) return u"<none>";
  return std::u16string(text.data());
}

}  // namespace setup::testing
