// A catalogue of malformed configuration strings built around one store's <ConfigHdr>,
// each with the status and Progress (index into the string) that a UEFI-conforming
// routing or access driver gives: syntax errors EFI_INVALID_PARAMETER at the '&' of the
// failing pair (or the start), unknown targets EFI_NOT_FOUND at the 'G' of "GUID",
// blocks past the store EFI_DEVICE_ERROR (BlockToConfig) or EFI_BUFFER_TOO_SMALL
// (ConfigToBlock) at the element's '&'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace sim::hiitest {

struct MalformedConfig {
  std::string name;
  std::u16string text;  // may hold NULs: the string ends at the first
  EFI_STATUS status;
  size_t progress;
  bool routingOnly = false;  // multi-strings, which a single access driver refuses as a whole
};

// header: a valid header of a store of storeSize bytes (at least 2); otherHeader: a valid
// header naming nothing that exists. response: RouteConfig strings (with VALUE), else
// ExtractConfig requests.
std::vector<MalformedConfig> MalformedConfigCatalogue(const std::u16string &header, const std::u16string &otherPath,
                                                      uint16_t storeSize, bool response);

}  // namespace sim::hiitest
