/*
 * Routes configuration strings between callers and the drivers that own the settings, and converts
 * between such strings and byte blocks. Calls enter through a table of thunks that recover the C++
 * object from the protocol pointer. Extract, route and export look up a store by GUID, name and
 * device path in lists cached from the HII database, then go through Deliver, which calls the
 * driver and checks its answer. The block conversions and the alternative-configuration lookup
 * work on their arguments alone and call no driver. Strings returned to callers are allocated from
 * the simulated pool.
 */
#include "sim/hii/config_routing.h"

#include <cstring>

#include "sim/hii/hii_database.h"
#include "sim/platform.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/protocol/device_path.h"

namespace sim {
namespace {

// Mirrors the private Iface of ConfigRouting. The two layouts must stay the same, with `proto`
// first, because the protocol pointer is cast back to the whole structure to reach `self`.
ConfigRouting &Self(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This) {
  struct Iface {
    EFI_HII_CONFIG_ROUTING_PROTOCOL proto;
    ConfigRouting *self;
  };
  return *reinterpret_cast<const Iface *>(This)->self;
}

// This thunk and the ones below reject a null This before Self would dereference it.
EFI_STATUS EFIAPI ThunkExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Request,
                                     EFI_STRING *Progress, EFI_STRING *Results) {
  return This ? Self(This).ExtractConfig(Request, Progress, Results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  return This ? Self(This).ExportConfig(Results) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkRouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Configuration,
                                   EFI_STRING *Progress) {
  return This ? Self(This).RouteConfig(Configuration, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigRequest,
                                     const UINT8 *Block, const UINTN BlockSize, EFI_STRING *Config,
                                     EFI_STRING *Progress) {
  return This ? Self(This).BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                     UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  return This ? Self(This).ConfigToBlock(ConfigResp, Block, BlockSize, Progress) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkGetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                    const EFI_GUID *Guid, const EFI_STRING Name,
                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                    EFI_STRING *AltCfgResp) {
  return This ? Self(This).GetAltConfig(ConfigResp, Guid, Name, DevicePath, AltCfgId, AltCfgResp)
              : EFI_INVALID_PARAMETER;
}

// The pointer comes from a driver and may point anywhere, so addresses are compared as integers.
// `end` itself counts as inside, null does not, and an address 3 bytes past `begin` fails because
// it falls between two characters.
bool Inside(const CHAR16 *p, const CHAR16 *begin, const CHAR16 *end) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return v >= reinterpret_cast<uintptr_t>(begin) && v <= reinterpret_cast<uintptr_t>(end) &&
         (v - reinterpret_cast<uintptr_t>(begin)) % sizeof(CHAR16) == 0;
}

// A string shorter than five characters compares unequal, so it needs no length check.
bool StartsWithGuid(const std::u16string &s) { return s.compare(0, 5, u"GUID=") == 0; }

// block + offset as a firmware computes it: in address arithmetic, wrapping.
template <typename Byte>
Byte *BlockAt(Byte *block, uint64_t offset) {
  // Integer arithmetic gives the wrap a defined result, which pointer arithmetic leaving the block
  // would not have.
  return reinterpret_cast<Byte *>(reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(offset));
}

}  // namespace

ConfigRouting::ConfigRouting(Platform &platform) : platform_(platform) {
  // The protocol handed out points into this object and leads back to it through `self`, so the
  // object must not move while the protocol is installed.
  iface_.self = this;
  iface_.proto.ExtractConfig = ThunkExtractConfig;
  iface_.proto.ExportConfig = ThunkExportConfig;
  iface_.proto.RouteConfig = ThunkRouteConfig;
  iface_.proto.BlockToConfig = ThunkBlockToConfig;
  iface_.proto.ConfigToBlock = ThunkConfigToBlock;
  iface_.proto.GetAltConfig = ThunkGetAltConfig;
}

ConfigRouting &ConfigRouting::Install(Platform &platform) {
  // One routing protocol per platform: a second install hands back the first.
  if (ConfigRouting *existing = platform.Get<ConfigRouting>()) return *existing;
  // Refresh reads the stores from the database; without one the lists stay empty and no request
  // finds a driver.
  if (!platform.Get<HiiDatabase>()) HiiDatabase::Install(platform);
  // The platform takes ownership here, and this is what lets the lookup above find the object on a
  // second install.
  ConfigRouting &r = platform.Attach(std::make_unique<ConfigRouting>(platform));
  platform.InstallProtocol(EfiHiiConfigRoutingProtocolGuid, r.Protocol());
  return r;
}

// Recorded twice: here with driver and status for Faults(), and as text with the platform under
// "hii-routing". ClearFaults empties just the first.
void ConfigRouting::Fault(const char *call, EFI_HANDLE driver, EFI_STATUS status, std::string detail) {
  faults_.push_back({call, driver, status, detail});
  platform_.RecordFault("hii-routing", std::string(call) + ": " + detail);
}

EFI_STRING ConfigRouting::PoolString(const std::u16string &text) {
  VOID *buffer = nullptr;
  // One character more than the text for the NUL, so 3 characters take 8 bytes. Empty text still
  // yields a string holding a lone NUL; null means that the allocation failed, which callers turn
  // into EFI_OUT_OF_RESOURCES.
  if (platform_.memory().AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(CHAR16), &buffer) !=
      EFI_SUCCESS)
    return nullptr;
  auto *out = static_cast<CHAR16 *>(buffer);
  std::memcpy(out, text.data(), text.size() * sizeof(CHAR16));
  out[text.size()] = 0;
  return out;
}

// ---------------------------------------------------------------------------------------
// Where stores live

void ConfigRouting::Refresh() {
  // Rebuilds the cached lists when the database has changed. A rebuild invalidates the pointers
  // that Route returned earlier.
  HiiDatabase *db = platform_.Get<HiiDatabase>();
  if (!db) {
    lists_.clear();
    return;
  }
  // The member starts with all bits set, a generation the database is not expected to report, so
  // the first call builds the lists.
  if (db->Generation() == generation_) return;
  generation_ = db->Generation();
  lists_.clear();
  for (EFI_HII_HANDLE h : db->Handles()) {
    List l{h, nullptr, {}, {}};
    if (db->GetPackageListHandle(h, &l.driver) != EFI_SUCCESS) continue;
    auto paths = db->PackagesOf(h, EFI_HII_PACKAGE_DEVICE_PATH);
    // The first 4 bytes are the package header; a package no longer than that carries no device
    // path, and without a path its stores could not be addressed.
    if (paths.empty() || paths[0].size() <= 4) continue;
    l.path.assign(paths[0].begin() + 4, paths[0].end());
    for (const auto &read : db->FormSetsOf(h)) {
      if (!read->ok) continue;  // the database checked it
      for (const auto &set : read->sets)
        for (const auto &v : set.varStores) {
          RoutedStore s;
          s.list = h;
          s.driver = l.driver;
          std::memcpy(&s.guid, v.guid.data(), sizeof s.guid);
          // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not
          // 0xFFE9.
          for (char c : v.name) s.name.push_back(static_cast<unsigned char>(c));
          s.size = v.size;
          s.path = l.path;
          l.stores.push_back(std::move(s));
        }
    }
    // Lists without a store are dropped, as Route could never match them.
    if (!l.stores.empty()) lists_.push_back(std::move(l));
  }
}

// Returns copies, so a caller can keep walking them while driver calls cause the lists to be
// rebuilt.
std::vector<RoutedStore> ConfigRouting::Stores() {
  Refresh();
  std::vector<RoutedStore> out;
  for (const auto &l : lists_) out.insert(out.end(), l.stores.begin(), l.stores.end());
  return out;
}

// Compares the path byte for byte, then GUID and name; with duplicates the first in database order
// wins. The pointer leads into the cached lists and holds until Refresh next rebuilds them.
const RoutedStore *ConfigRouting::Route(const ConfigHeader &h) {
  Refresh();
  for (const auto &l : lists_) {
    if (l.path != h.path) continue;
    for (const auto &s : l.stores)
      if (GuidEquals(s.guid, h.guid) && s.name == h.name) return &s;
  }
  return nullptr;
}

// The access protocol on the handle whose device path is exactly the store's PATH.
EFI_HII_CONFIG_ACCESS_PROTOCOL *ConfigRouting::AccessFor(const std::vector<uint8_t> &path) {
  // LocateDevicePath only reads the path and moves the pointer along it: no copy needed.
  auto *dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(path.data()));
  EFI_HANDLE handle = nullptr;
  if (platform_.protocols().LocateDevicePath(&EfiHiiConfigAccessProtocolGuid, &dp, &handle) != EFI_SUCCESS)
    return nullptr;
  if (dp->Type != END_DEVICE_PATH_TYPE) return nullptr;  // only a prefix of the path matched
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
      platform_.protocols().InterfaceOn(handle, EfiHiiConfigAccessProtocolGuid));
}

// Finds the store's driver, calls it with this one request and translates its Progress into an
// index in the caller's string. `results` is touched only when extracting, so RouteConfig passes
// null for it.
EFI_STATUS ConfigRouting::Deliver(bool extract, const CHAR16 *text, const ConfigRequestText &r, size_t pos,
                                  size_t &progress, std::u16string *results) {
  const char *call = extract ? "ExtractConfig" : "RouteConfig";
  progress = pos;  // the 'G' of the request that has no target
  const RoutedStore *store = Route(r.header);
  if (!store) return EFI_NOT_FOUND;
  // Copied out before the call: a driver may change the database or call the routing again, and a
  // rebuild would leave `store` dangling.
  EFI_HANDLE driver = store->driver;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = AccessFor(store->path);
  if (!access) return EFI_NOT_FOUND;

  // The driver gets this request alone, as a string of its own.
  std::u16string one(text + r.header.start, text + r.end);
  // `end` is the address of the terminating NUL, the one place where Progress may stand after
  // success.
  const CHAR16 *begin = one.c_str(), *end = begin + one.size();
  EFI_STRING driverProgress = nullptr;
  EFI_STRING driverResults = nullptr;
  // Counts calls made, whatever their outcome; requests without a store or access protocol
  // returned above and are not counted.
  ++driverCalls_;
  EFI_STATUS status = extract ? access->ExtractConfig(access, const_cast<CHAR16 *>(begin), &driverProgress,
                                                      &driverResults)
                              : access->RouteConfig(access, const_cast<CHAR16 *>(begin), &driverProgress);
  bool inside = Inside(driverProgress, begin, end);
  // A Progress outside the string, null included, counts as the start of the request.
  size_t at = inside ? static_cast<size_t>(driverProgress - begin) : 0;
  // Breaches of the protocol are recorded, but the driver's status is returned unchanged, so a
  // success with a misplaced Progress remains a success for the caller.
  if (status == EFI_SUCCESS && driverProgress != end)
    Fault(call, driver, status,
          "success with Progress " +
              (inside ? "at character " + std::to_string(at) : std::string("outside the request")) +
              ", not at the end (" + std::to_string(one.size()) + ")");
  else if (status != EFI_SUCCESS && !inside)
    Fault(call, driver, status, "failure with Progress outside the request");
  // If the request starts at index 30 of the caller's string and the driver stopped at its
  // character 12, the caller sees 42.
  progress = pos + at;

  if (extract) {
    if (driverResults) {
      size_t n = ConfigLength(driverResults);
      if (status == EFI_SUCCESS) {
        // Without a terminator there is no length to copy by, so `results` stays empty and the
        // callers skip this store.
        if (n == kNoConfigEnd)
          Fault(call, driver, status, "Results without a terminating NUL");
        else
          results->assign(driverResults, n);
        // An empty string fails this check too. Text with a wrong start is recorded as a fault but
        // still passed on.
        if (n != kNoConfigEnd && !StartsWithGuid(*results))
          Fault(call, driver, status, "Results do not start with a <ConfigHdr>");
      }
      // The string the driver allocated is released here whether it reported success or failure;
      // the text needed was copied above.
      platform_.memory().FreePool(driverResults);
    } else if (status == EFI_SUCCESS) {
      Fault(call, driver, status, "success without Results");
    }
  }
  return status;
}

// ---------------------------------------------------------------------------------------
// The protocol

EFI_STATUS ConfigRouting::ExtractConfig(const CHAR16 *request, EFI_STRING *progress, EFI_STRING *results) {
  // Once both pointers are known to be present, the outputs get defaults, null results and
  // Progress at the start, which the early returns rely on.
  if (!progress || !results) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  *progress = const_cast<CHAR16 *>(request);
  if (!request) return EFI_INVALID_PARAMETER;
  size_t length = ConfigLength(request);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  std::vector<ConfigRequestText> requests;
  size_t errorAt = 0;
  // The whole string is parsed before the first delivery, so a syntax error in the last request
  // means that no driver is called at all.
  if (!ParseMultiConfig(request, length, ConfigBody::Request, requests, errorAt, numbers_)) {
    *progress = const_cast<CHAR16 *>(request + errorAt);
    return EFI_INVALID_PARAMETER;
  }
  std::u16string all;
  for (const auto &r : requests) {
    std::u16string one;
    size_t at = 0;
    EFI_STATUS status = Deliver(true, request, r, r.header.start, at, &one);
    // The first failure ends the call, and the text gathered from earlier drivers is discarded.
    if (status != EFI_SUCCESS) {
      *progress = const_cast<CHAR16 *>(request + at);
      return status;
    }
    // A driver may succeed without usable text; skipping it avoids a stray '&' in the output.
    if (one.empty()) continue;
    // The extra 1 is the joining '&', reserved even for the first piece, which has none.
    if (all.size() + one.size() + 1 > kMaxConfigOutputChars) {
      *progress = const_cast<CHAR16 *>(request);
      return EFI_OUT_OF_RESOURCES;
    }
    if (all.empty()) {
      all = std::move(one);
      continue;
    }
    all += u'&';
    all += one;
  }
  *results = PoolString(all);
  // Progress still stands at the start of the request here, as it moves to the end only once the
  // output exists.
  if (!*results) return EFI_OUT_OF_RESOURCES;
  *progress = const_cast<CHAR16 *>(request + length);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::RouteConfig(const CHAR16 *configuration, EFI_STRING *progress) {
  if (!progress) return EFI_INVALID_PARAMETER;
  *progress = const_cast<CHAR16 *>(configuration);
  if (!configuration) return EFI_INVALID_PARAMETER;
  size_t length = ConfigLength(configuration);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  std::vector<ConfigRequestText> responses;
  size_t errorAt = 0;
  if (!ParseMultiConfig(configuration, length, ConfigBody::Response, responses, errorAt, numbers_)) {
    *progress = const_cast<CHAR16 *>(configuration + errorAt);
    return EFI_INVALID_PARAMETER;
  }
  // Responses are delivered in order and nothing is rolled back: when the third one fails, the
  // first two have already reached their drivers.
  for (const auto &r : responses) {
    size_t at = 0;
    EFI_STATUS status = Deliver(false, configuration, r, r.header.start, at, nullptr);
    if (status != EFI_SUCCESS) {
      *progress = const_cast<CHAR16 *>(configuration + at);
      return status;
    }
  }
  *progress = const_cast<CHAR16 *>(configuration + length);
  return EFI_SUCCESS;
}

// Every declared store of every list whose handle answers configuration access, each
// asked for as a bare <ConfigHdr> (the whole store); a store its driver cannot give is
// left out.
EFI_STATUS ConfigRouting::ExportConfig(EFI_STRING *results) {
  if (!results) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  std::u16string all;
  // Iterates over copies because Deliver refreshes the lists that the originals live in.
  for (const RoutedStore &s : Stores()) {
    std::u16string header = ConfigHeaderText(s.guid, s.name, s.path.data(), s.path.size());
    std::vector<ConfigRequestText> parsed;
    size_t errorAt = 0;
    // The generated header is parsed back, as Deliver needs the parsed form with its start and end
    // positions.
    if (!ParseMultiConfig(header.c_str(), header.size(), ConfigBody::Request, parsed, errorAt)) continue;
    std::u16string one;
    size_t at = 0;
    // The header is the whole text, hence one parsed request at position 0. A failing store is
    // skipped, and its progress index is ignored.
    if (Deliver(true, header.c_str(), parsed[0], 0, at, &one) != EFI_SUCCESS || one.empty()) continue;
    if (!all.empty()) all += u'&';
    all += one;
  }
  *results = PoolString(all);
  // With no store to report the result is an empty string and success; null comes from a failed
  // allocation.
  return *results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ConfigRouting::BlockToConfig(const CHAR16 *request, const UINT8 *block, UINTN blockSize,
                                        EFI_STRING *config, EFI_STRING *progress) {
  if (!progress || !config) return EFI_INVALID_PARAMETER;
  *config = nullptr;
  *progress = const_cast<CHAR16 *>(request);
  if (!request || !block) return EFI_INVALID_PARAMETER;
  size_t length = ConfigLength(request);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  ConfigHeader header;
  std::vector<ConfigElement> elements;
  size_t errorAt = 0, end = 0;
  if (!ParseConfigHeader(request, length, 0, header, errorAt) ||
      !ParseConfigElements(request, length, header.end, ConfigBody::Request, true, elements, end, errorAt, numbers_)) {
    *progress = const_cast<CHAR16 *>(request + errorAt);
    return EFI_INVALID_PARAMETER;
  }
  // One block belongs to one store, so text left over after the first request is an error placed
  // where that request ended.
  if (end != length) {  // a second <ConfigRequest>
    *progress = const_cast<CHAR16 *>(request + end);
    return EFI_INVALID_PARAMETER;
  }
  // The strict form subtracts only after OFFSET is known to fit, so it cannot underflow. For a
  // 16-byte block, OFFSET 12 with WIDTH 4 fits (4 > 16 - 12 is false), while WIDTH 5 does not.
  auto outsideBlock = [&](const ConfigElement &e) {
    return numbers_ == BlockNumbers::Lax ? e.offset + e.width > blockSize  // wraps, as a firmware's does
                                         : e.offset > blockSize || e.width > blockSize - e.offset;
  };
  // Sized first (a whole store's value is two digits per byte), as far as the text will
  // be built: up to the first element outside the block or past the output limit.
  size_t total = header.end;
  // Each element adds its own text, 7 characters for "&VALUE=" and two digits per byte, so WIDTH 2
  // adds 11 to the element's text. Testing the width alone first keeps the doubling from
  // overflowing. This pass just computes the reservation; errors are reported by the loop below.
  for (const auto &e : elements) {
    if (outsideBlock(e) || e.width > kMaxConfigOutputChars || total + (e.end - e.at) + 7 + 2 * e.width > kMaxConfigOutputChars)
      break;
    total += (e.end - e.at) + 7 + 2 * static_cast<size_t>(e.width);
  }
  std::u16string out;
  out.reserve(total);
  out.append(request, header.end);
  for (const auto &e : elements) {
    bool outside = outsideBlock(e);
    if (outside) {
      *progress = const_cast<CHAR16 *>(request + e.at);
      return EFI_DEVICE_ERROR;  // the block does not hold the bytes asked for
    }
    // Exceeding the limit is not the fault of one element, so Progress goes back to the start
    // rather than to that element.
    if (e.width > kMaxConfigOutputChars || out.size() + (e.end - e.at) + 7 + 2 * e.width > kMaxConfigOutputChars) {
      *progress = const_cast<CHAR16 *>(request);
      return EFI_OUT_OF_RESOURCES;
    }
    // The element is repeated exactly as the caller wrote it, and its value is appended behind it.
    out.append(request + e.at, request + e.end);
    out += u"&VALUE=";
    AppendConfigValueText(out, BlockAt(block, e.offset), e.width);
  }
  *config = PoolString(out);
  if (!*config) return EFI_OUT_OF_RESOURCES;
  *progress = const_cast<CHAR16 *>(request + length);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigRouting::ConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *blockSize,
                                        EFI_STRING *progress) {
  if (!progress) return EFI_INVALID_PARAMETER;
  *progress = const_cast<CHAR16 *>(response);
  if (!response || !block || !blockSize) return EFI_INVALID_PARAMETER;
  size_t length = ConfigLength(response);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  ConfigHeader header;
  std::vector<ConfigElement> elements;
  size_t errorAt = 0, end = 0;
  if (!ParseConfigHeader(response, length, 0, header, errorAt) ||
      !ParseConfigElements(response, length, header.end, ConfigBody::Response, true, elements, end, errorAt, numbers_)) {
    *progress = const_cast<CHAR16 *>(response + errorAt);
    return EFI_INVALID_PARAMETER;
  }
  // As in BlockToConfig, a second response behind the first is refused, with Progress where the
  // first one ended.
  if (end != length) {
    *progress = const_cast<CHAR16 *>(response + end);
    return EFI_INVALID_PARAMETER;
  }
  // Sizes are checked before anything is written, so a too-small block stays as it was
  // and learns the size it would need.
  const bool lax = numbers_ == BlockNumbers::Lax;
  // Highest OFFSET + WIDTH over all elements. With elements (0, 4) and (10, 2) and an 8-byte block
  // it becomes 12, which is reported as the size needed; with a large enough block the success
  // path reports 12 - 1 = 11. Without elements it stays 0 and BlockSize is left alone.
  uint64_t needed = 0;
  const CHAR16 *firstOutside = nullptr;
  for (const auto &e : elements) {
    if (lax && e.width == 0) {
      *progress = const_cast<CHAR16 *>(response + e.at);
      return EFI_INVALID_PARAMETER;
    }
    uint64_t last = 0;
    // The builtin stores the wrapped sum even when it overflows. Lax numbers keep that sum; strict
    // ones replace it with the largest 64-bit value.
    if (__builtin_add_overflow(e.offset, e.width, &last)) last = lax ? last : ~uint64_t{0};
    if (last > needed) needed = last;
    // Keeps the first element that does not fit for Progress, while the loop goes on so that
    // `needed` covers the later ones as well.
    if (last > *blockSize && !firstOutside) firstOutside = response + e.at;
  }
  if (firstOutside) {
    *blockSize = needed;
    *progress = const_cast<CHAR16 *>(firstOutside);
    return EFI_BUFFER_TOO_SMALL;
  }
  // Elements are written in text order, so where two overlap the later one wins.
  for (const auto &e : elements) {
    // A lax VALUE shorter than WIDTH is zero-filled above its digits.
    uint8_t *to = BlockAt(block, e.offset);
    // Skipped for an empty value, whose data pointer may be null and must not be passed to memcpy.
    if (!e.value.empty()) std::memcpy(to, e.value.data(), e.value.size());
    // With WIDTH 4 and a value of 2 bytes, bytes 2 and 3 are cleared.
    if (e.width > e.value.size()) std::memset(to + e.value.size(), 0, e.width - e.value.size());
  }
  // On success BlockSize is the index of the last byte written.
  if (needed > 0) *blockSize = needed - 1;
  *progress = const_cast<CHAR16 *>(response + length);
  return EFI_SUCCESS;
}

// The <ConfigResp> of one section of a <MultiConfigAltResp>: the one whose header matches
// the given GUID, NAME and PATH (each optional) and whose ALTCFG is the given identifier
// (no ALTCFG when the identifier is NULL), returned with its ALTCFG pair removed.
EFI_STATUS ConfigRouting::GetAltConfig(const CHAR16 *response, const EFI_GUID *guid, const CHAR16 *name,
                                       const EFI_DEVICE_PATH_PROTOCOL *path, const UINT16 *altCfgId,
                                       EFI_STRING *result) {
  // Sections are parsed one at a time up to the first match, so a syntax error behind that match
  // goes unnoticed, while one before it fails the call.
  if (!response || !result) return EFI_INVALID_PARAMETER;
  *result = nullptr;
  size_t length = ConfigLength(response);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  std::u16string wantedName;
  if (name) {
    size_t n = ConfigLength(name);
    if (n == kNoConfigEnd) return EFI_INVALID_PARAMETER;
    wantedName.assign(name, n);
  }
  std::vector<uint8_t> wantedPath;
  if (path) {
    size_t n = DevicePathSize(path);
    // A size of 0 is taken to mean that the path given has no usable length.
    if (n == 0) return EFI_INVALID_PARAMETER;
    auto *p = reinterpret_cast<const uint8_t *>(path);
    wantedPath.assign(p, p + n);
  }
  size_t pos = 0;
  while (pos < length) {
    ConfigHeader h;
    size_t errorAt = 0;
    if (!ParseConfigHeader(response, length, pos, h, errorAt)) return EFI_INVALID_PARAMETER;
    size_t bodyAt = h.end;
    bool alt = false;
    uint64_t id = 0;
    // The 8 is the length of "&ALTCFG=". The pair is looked for directly behind the header.
    if (bodyAt + 8 <= length && std::u16string_view(response + bodyAt, 8) == u"&ALTCFG=") {
      size_t digits = bodyAt + 8;
      while (digits < length && digits < bodyAt + 12 && response[digits] != u'&') ++digits;
      // The scan stops after four digits, at '&' or at the end of the text, so a shorter
      // identifier is refused here. A fifth character is left for ParseConfigElements to judge.
      if (digits != bodyAt + 12) return EFI_INVALID_PARAMETER;
      // Builds the number four bits at a time, in either letter case: "00a1" goes 0, 0, 10, 161.
      for (size_t i = bodyAt + 8; i < digits; ++i) {
        CHAR16 c = response[i];
        int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (d < 0) return EFI_INVALID_PARAMETER;
        id = id << 4 | static_cast<uint64_t>(d);
      }
      alt = true;
      bodyAt = digits;
    }
    std::vector<ConfigElement> elements;
    size_t end = 0;
    // The elements themselves are not used; parsing validates the body and finds where the section
    // ends. The SetBlockNumbers setting is not passed on here.
    if (!ParseConfigElements(response, length, bodyAt, ConfigBody::Response, false, elements, end, errorAt))
      return EFI_INVALID_PARAMETER;
    // A null argument matches anything, except for the identifier: null there demands a section
    // without ALTCFG. The `alt` flag keeps a missing identifier apart from an identifier of 0.
    bool match = (!guid || GuidEquals(*guid, h.guid)) && (!name || wantedName == h.name) &&
                 (!path || wantedPath == h.path) && (altCfgId ? alt && id == *altCfgId : !alt);
    if (match) {
      // Joins the header and the body around the ALTCFG pair; `bodyAt` equals `h.end` when there
      // was none.
      std::u16string out(response + pos, response + h.end);
      out.append(response + bodyAt, response + end);
      *result = PoolString(out);
      return *result ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
    // Steps over the '&' between sections. After the last section `end` is the length, so `pos`
    // passes it and the loop ends.
    pos = end + 1;
  }
  return EFI_NOT_FOUND;
}

}  // namespace sim
