// GetMessageString on the simulated laptop after the setup driver's start: through the
// handle kept at start-up, against the lookup by GUID it replaces (every package list of
// the database exported to read its GUID). Prints time per call and bytes exported.
#include <chrono>
#include <cstdio>

#include "common/globals.h"
#include "common/pool.h"
#include "setup/core/setup_guids.h"
#include "setup/core/setup_state.h"
#include "setup/core/testing/setup_boot.h"
#include "setup/hii/hii_handles.h"
#include "setup/hii/message_strings.h"
#include "uefi/protocol/hii_database.h"

namespace {

decltype(EFI_HII_DATABASE_PROTOCOL::ExportPackageLists) gInnerExport;
UINT64 gExportedBytes, gExports;

EFI_STATUS EFIAPI CountingExport(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *Size,
                                 EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  EFI_STATUS s = gInnerExport(This, Handle, Size, Buffer);
  if (s == EFI_SUCCESS) gExportedBytes += *Size, ++gExports;
  return s;
}

// The lookup the kept handle replaces.
CHAR16 *MessageStringByGuid(EFI_STRING_ID Id) {
  EFI_HII_HANDLE *handles = setup::GetHiiHandlesByGuid(&setup::MessageStringListGuid);
  if (handles == nullptr) return nullptr;
  EFI_HII_HANDLE first = handles[0];
  PoolFree(handles);
  return setup::GetStringWithFallback(first, Id);
}

template <typename F>
void Measure(const char *name, F &&get) {
  const int iterations = 50;
  gExportedBytes = gExports = 0;
  size_t chars = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    CHAR16 *text = get(static_cast<EFI_STRING_ID>(833 + i % 400));
    for (CHAR16 *c = text; c && *c; ++c) ++chars;
    PoolFree(text);
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  std::printf("%-34s %10.1f us/call %12.0f bytes exported/call %6.1f exports/call\n", name, us,
              double(gExportedBytes) / iterations, double(gExports) / iterations);
}

}  // namespace

int main() {
  setup::testing::SetupBoot boot;
  boot.Run({setup::testing::SetupBoot::Load()});
  if (setup::gSetup.MessageStrings == nullptr || setup::gSetup.HiiDatabase == nullptr) {
    std::printf("the setup driver did not publish its message strings\n");
    return 1;
  }
  // Counted in place: the protocol's other members find their database through This.
  gInnerExport = setup::gSetup.HiiDatabase->ExportPackageLists;
  setup::gSetup.HiiDatabase->ExportPackageLists = CountingExport;
  std::printf("package lists in the database: %zu\n", boot.hii().db().Handles().size());
  Measure("by GUID (every list exported)", MessageStringByGuid);
  Measure("through the kept handle", setup::GetMessageString);
  return 0;
}
