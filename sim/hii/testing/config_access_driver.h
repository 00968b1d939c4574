// A small configuration-access driver of the tests' own: it publishes one compiled form
// set on a handle with a vendor device path, answers ExtractConfig/RouteConfig for the
// buffer stores its forms declare (each a window on the UEFI variable of the same name
// and GUID, through the platform's routing BlockToConfig/ConfigToBlock), creates missing
// variables from the forms' standard defaults, and answers Callback from a script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/hii/hii_database.h"
#include "sim/platform.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/protocol/hii_config_access.h"

namespace sim::hiitest {

// A package list: header, the packages (length prefixes of formsc arrays removed), END.
std::vector<uint8_t> PackageList(const EFI_GUID &guid, const std::vector<std::vector<uint8_t>> &packages);
// The package bytes of a formsc array (32-bit total length, then packages).
std::vector<uint8_t> Unprefixed(const uint8_t *array);

struct CallbackCall {
  EFI_BROWSER_ACTION action;
  EFI_QUESTION_ID question;
  UINT8 type;
  EFI_IFR_TYPE_VALUE value;
};

struct CallbackAnswer {
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint64_t> value;  // written into *Value
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  std::function<void()> run;  // runs inside the callback (e.g. BrowserCallback)
};

class ConfigAccessDriver {
 public:
  // forms: one form package; strings: string packages back to back. tag tells the
  // device paths of several instances apart.
  ConfigAccessDriver(Platform &platform, const std::vector<uint8_t> &forms, const std::vector<uint8_t> &strings,
                     uint32_t tag);
  ~ConfigAccessDriver();
  ConfigAccessDriver(const ConfigAccessDriver &) = delete;
  ConfigAccessDriver &operator=(const ConfigAccessDriver &) = delete;

  EFI_HII_HANDLE hii() const { return hii_; }
  EFI_HANDLE handle() const { return handle_; }
  const std::vector<uint8_t> &path() const { return path_; }
  const formsdump::FormSet &formSet() const { return *set_; }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access() { return &iface_.proto; }
  // "GUID=...&NAME=...&PATH=..." of one of its stores.
  std::u16string Header(const std::string &store) const;

  // What it was asked, in order.
  std::vector<std::u16string> extracts, routes;
  std::vector<std::u16string> written;  // names of the variables RouteConfig wrote
  std::vector<CallbackCall> callbacks;
  // Scripted Callback answers by (question, action); EFI_UNSUPPORTED for the rest.
  std::map<std::pair<EFI_QUESTION_ID, EFI_BROWSER_ACTION>, CallbackAnswer> answers;
  // Misbehaviour: success with Progress this many characters before the end.
  size_t progressShortBy = 0;

  EFI_STATUS ExtractConfig(const CHAR16 *request, EFI_STRING *progress, EFI_STRING *results);
  EFI_STATUS RouteConfig(const CHAR16 *configuration, EFI_STRING *progress);
  EFI_STATUS Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type, EFI_IFR_TYPE_VALUE *value,
                      EFI_BROWSER_ACTION_REQUEST *request);

 private:
  struct Iface {
    EFI_HII_CONFIG_ACCESS_PROTOCOL proto;
    ConfigAccessDriver *self;
  };
  const formsdump::VarStore *Store(const CHAR16 *text, size_t length, size_t &headerEnd, size_t &errorAt) const;
  bool Read(const formsdump::VarStore &s, std::vector<uint8_t> &data, UINT32 &attributes) const;
  // length: ConfigLength(request), which the caller has taken.
  EFI_STATUS ExtractOne(const CHAR16 *request, size_t length, EFI_STRING *progress, EFI_STRING *results);

  Platform &platform_;
  Iface iface_{};
  EFI_HANDLE handle_ = nullptr;
  EFI_HII_HANDLE hii_ = nullptr;
  std::vector<uint8_t> path_;
  // What the reader made of the forms, shared with the database's package.
  std::shared_ptr<HiiDatabase::FormsRead> read_;
  const formsdump::FormSet *set_ = &kNoFormSet;
  static inline const formsdump::FormSet kNoFormSet{};
  std::vector<std::u16string> names_;  // of set_.varStores, as UCS-2
};

}  // namespace sim::hiitest
