// The simulated EFI_HII_CONFIG_ROUTING_PROTOCOL. ExtractConfig and RouteConfig check the
// whole multi-string's grammar first, then hand each <ConfigRequest>/<ConfigResp> to the
// EFI_HII_CONFIG_ACCESS_PROTOCOL of the handle that owns the store: the handle whose
// device path is the request's PATH, which registered a package list whose forms declare
// a buffer varstore of that GUID and NAME. BlockToConfig and ConfigToBlock convert between
// a byte block and <BlockConfig> text. A driver that answers success with Progress
// anywhere but at the end of what it was given (or an error with Progress outside it) is
// recorded as a fault.
//
// Block numbers are read strictly by default; SetBlockNumbers(Lax) reads them as a
// firmware's routing does (see BlockNumbers), and then, as there, OFFSET + WIDTH is
// checked against the block in wrapping 64-bit arithmetic and the block is read or
// written at block + OFFSET: a wrapped sum passes and reaches memory outside the block.
// Drivers must bound what they hand over themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/hii/config_string.h"
#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_config_routing.h"

namespace sim {

class Platform;
class HiiDatabase;

struct RoutingFault {
  std::string call;  // "ExtractConfig" or "RouteConfig"
  EFI_HANDLE driver = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  std::string detail;
};

// A buffer store as the routing finds it in a package list's forms.
struct RoutedStore {
  EFI_HII_HANDLE list = nullptr;
  EFI_HANDLE driver = nullptr;  // the handle with the device path and the access protocol
  EFI_GUID guid{};
  std::u16string name;
  uint16_t size = 0;
  std::vector<uint8_t> path;  // the list's device path, end node included
};

class ConfigRouting {
 public:
  explicit ConfigRouting(Platform &platform);
  ConfigRouting(const ConfigRouting &) = delete;
  ConfigRouting &operator=(const ConfigRouting &) = delete;

  // Installs the protocol on a new handle; installs the HII database first when absent.
  static ConfigRouting &Install(Platform &platform);

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Protocol() { return &iface_.proto; }

  EFI_STATUS ExtractConfig(const CHAR16 *request, EFI_STRING *progress, EFI_STRING *results);
  EFI_STATUS ExportConfig(EFI_STRING *results);
  EFI_STATUS RouteConfig(const CHAR16 *configuration, EFI_STRING *progress);
  EFI_STATUS BlockToConfig(const CHAR16 *request, const UINT8 *block, UINTN blockSize, EFI_STRING *config,
                           EFI_STRING *progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *blockSize, EFI_STRING *progress);
  EFI_STATUS GetAltConfig(const CHAR16 *response, const EFI_GUID *guid, const CHAR16 *name,
                          const EFI_DEVICE_PATH_PROTOCOL *path, const UINT16 *altCfgId, EFI_STRING *result);

  void SetBlockNumbers(BlockNumbers numbers) { numbers_ = numbers; }
  BlockNumbers Numbers() const { return numbers_; }

  // Every buffer store of every package list that has forms and a device path.
  std::vector<RoutedStore> Stores();
  const std::vector<RoutingFault> &Faults() const { return faults_; }
  void ClearFaults() { faults_.clear(); }
  // Requests handed to drivers, one per <ConfigRequest>/<ConfigResp>, in order.
  size_t DriverCalls() const { return driverCalls_; }

 private:
  struct Iface {
    EFI_HII_CONFIG_ROUTING_PROTOCOL proto;
    ConfigRouting *self;
  };
  struct List {
    EFI_HII_HANDLE handle;
    EFI_HANDLE driver;
    std::vector<uint8_t> path;
    std::vector<RoutedStore> stores;
  };

  void Refresh();
  const RoutedStore *Route(const ConfigHeader &h);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessFor(const std::vector<uint8_t> &path);
  // Hands one request or response to its driver; pos: its index in the caller's string.
  EFI_STATUS Deliver(bool extract, const CHAR16 *text, const ConfigRequestText &r, size_t pos, size_t &progress,
                     std::u16string *results);
  void Fault(const char *call, EFI_HANDLE driver, EFI_STATUS status, std::string detail);
  EFI_STRING PoolString(const std::u16string &text);

  Platform &platform_;
  Iface iface_{};
  uint64_t generation_ = ~uint64_t{0};
  std::vector<List> lists_;
  std::vector<RoutingFault> faults_;
  size_t driverCalls_ = 0;
  BlockNumbers numbers_ = BlockNumbers::Strict;
};

}  // namespace sim
