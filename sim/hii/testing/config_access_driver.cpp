/*
 * Serves config strings for one form set by turning them into reads and writes of UEFI variables.
 * The constructor parses the forms, installs the protocols on a new handle, creates absent
 * variables and then registers the package list against that handle. Protocol calls arrive at
 * static thunks, which recover the object; extracting and routing then match the header with
 * Store, load the variable with Read and leave the block conversion to the routing protocol.
 * names_ runs parallel to the form set's varStores, and lookups rely on the shared index. The
 * destructor withdraws the package list first, then the interfaces.
 */
#include "sim/hii/testing/config_access_driver.h"

#include <cstring>

#include "sim/device_path.h"
#include "uefi/format/device_path_nodes.h"
#include "sim/hii/config_string.h"
#include "sim/hii/form_model.h"
#include "sim/hii/hii_database.h"
#include "uefi/format/hii_package.h"
#include "uefi/protocol/hii_config_routing.h"
#include "uefi/protocol/hii_database.h"

namespace sim::hiitest {
namespace {

constexpr EFI_GUID kVendorGuid = {0x3c0b5a77, 0x9f21, 0x4d6e, {0xb1, 0x0a, 0x52, 0x8e, 0x47, 0xd3, 0x6c, 0x19}};
// Used for variables the constructor creates; RouteConfig writes back with the attributes it read.
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Works because proto is the first member, so a pointer to it is also the address of the enclosing
// struct. The local Iface repeats the private one in ConfigAccessDriver, and the two must keep the
// same members in the same order.
ConfigAccessDriver &Self(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  struct Iface {
    EFI_HII_CONFIG_ACCESS_PROTOCOL proto;
    ConfigAccessDriver *self;
  };
  return *reinterpret_cast<const Iface *>(This)->self;
}
EFI_STATUS EFIAPI ThunkExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                               EFI_STRING *Progress, EFI_STRING *Results) {
  return Self(This).ExtractConfig(Request, Progress, Results);
}
EFI_STATUS EFIAPI ThunkRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                             EFI_STRING *Progress) {
  return Self(This).RouteConfig(Configuration, Progress);
}
EFI_STATUS EFIAPI ThunkCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return Self(This).Callback(Action, QuestionId, Type, Value, ActionRequest);
}

// Looked up anew on each call. iface starts as null, and callers test for that before they convert
// anything.
EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing(Platform &p) {
  VOID *iface = nullptr;
  p.BootServices()->LocateProtocol(const_cast<EFI_GUID *>(&EfiHiiConfigRoutingProtocolGuid), nullptr, &iface);
  return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(iface);
}

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
std::u16string Wide(const std::string &s) {
  std::u16string out;
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

// The little-endian total counts its own four bytes, so a total of 24 yields the 20 bytes after
// the prefix. A total below 4 would make the range run backwards.
std::vector<uint8_t> Unprefixed(const uint8_t *array) {
  uint32_t total = array[0] | array[1] << 8 | array[2] << 16 | static_cast<uint32_t>(array[3]) << 24;
  return std::vector<uint8_t>(array + 4, array + total);
}

std::vector<uint8_t> PackageList(const EFI_GUID &guid, const std::vector<std::vector<uint8_t>> &packages) {
  std::vector<uint8_t> out(sizeof(EFI_HII_PACKAGE_LIST_HEADER), 0);
  std::memcpy(out.data(), &guid, sizeof guid);
  for (const auto &p : packages) out.insert(out.end(), p.begin(), p.end());
  // The END package is a bare header: a 24-bit length of 4, then the type byte.
  const uint8_t end[4] = {4, 0, 0, EFI_HII_PACKAGE_END};
  out.insert(out.end(), end, end + 4);
  // The length field follows the 16-byte GUID and can be filled in only now, as it covers header,
  // packages and END. Packages of 100 and 40 bytes give 20 + 140 + 4 = 164.
  uint32_t n = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(n >> (8 * i));
  return out;
}

ConfigAccessDriver::ConfigAccessDriver(Platform &platform, const std::vector<uint8_t> &forms,
                                       const std::vector<uint8_t> &strings, uint32_t tag)
    : platform_(platform) {
  // The installed interface leads back here through self, so the object must stay at this address
  // while the handle carries the protocol.
  iface_.self = this;
  iface_.proto.ExtractConfig = ThunkExtract;
  iface_.proto.RouteConfig = ThunkRoute;
  iface_.proto.Callback = ThunkCallback;

  read_ = std::make_shared<HiiDatabase::FormsRead>();
  std::string error;
  read_->ok = formsdump::ReadFormPackage(forms.data(), forms.size(), read_->sets, error);
  // Without a usable form set, set_ keeps pointing at the empty kNoFormSet, so the loops over
  // stores and forms have a valid object to walk. Otherwise it points into read_, which must live
  // as long as set_ is used.
  if (read_->ok && !read_->sets.empty()) set_ = &read_->sets[0];
  for (const auto &s : set_->varStores) names_.push_back(Wide(s.name));

  uint8_t body[20];
  std::memcpy(body, &kVendorGuid, 16);
  std::memcpy(body + 16, &tag, 4);
  DevicePath dp;
  dp.Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, body, sizeof body);
  path_ = dp.bytes();
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // handle_ is null here, so the call creates a new handle. The protocol database keeps the
  // pointers, not copies, which is why path_ and iface_ are members and must not be reallocated or
  // moved before the uninstall.
  bs->InstallMultipleProtocolInterfaces(&handle_, &EfiDevicePathProtocolGuid, path_.data(),
                                        &EfiHiiConfigAccessProtocolGuid, &iface_.proto, nullptr);

  // Variables that do not exist yet start from the forms' standard defaults: each
  // question's default written into the stores of its id (one pass over the questions).
  std::vector<std::vector<uint8_t>> defaults(set_->varStores.size());
  // Several stores may carry one id, so an id maps to a list of indices and a default goes into
  // each of those stores.
  std::map<uint16_t, std::vector<size_t>> byId;
  for (size_t i = 0; i < set_->varStores.size(); ++i) {
    // Bytes that no question's default covers stay 0 in a newly created variable.
    defaults[i].assign(set_->varStores[i].size, 0);
    byId[set_->varStores[i].id].push_back(i);
  }
  for (const auto &f : set_->forms)
    for (const auto &q : f.items) {
      auto stores = byId.find(q.varStore);
      int width = QuestionWidth(q);
      if (stores == byId.end() || width == 0) continue;
      auto d = QuestionDefault(q, EFI_HII_DEFAULT_CLASS_STANDARD);
      if (!d) continue;
      for (size_t i : stores->second) {
        // A default must fit whole: offset 6 with width 4 ends at 10 and is skipped for an 8-byte
        // store.
        if (q.offset + width > set_->varStores[i].size) continue;
        // Little-endian: a default of 0x1234 with width 2 stores 0x34, then 0x12. Where questions
        // overlap, the later one wins.
        for (int k = 0; k < width; ++k) defaults[i][q.offset + k] = static_cast<uint8_t>(*d >> (8 * k));
      }
    }
  for (size_t i = 0; i < set_->varStores.size(); ++i) {
    const auto &s = set_->varStores[i];
    std::vector<uint8_t> data;
    UINT32 attributes = 0;
    // A variable that can be read keeps its contents; defaults never overwrite it.
    if (Read(s, data, attributes)) continue;
    platform_.RuntimeServices()->SetVariable(const_cast<CHAR16 *>(names_[i].data()), reinterpret_cast<const EFI_GUID *>(s.guid.data()),
                                             kAttributes, defaults[i].size(), defaults[i].data());
  }

  std::vector<uint8_t> list = PackageList(*reinterpret_cast<const EFI_GUID *>(set_->guid.data()),
                                          {forms, strings});
  VOID *db = nullptr;
  bs->LocateProtocol(const_cast<EFI_GUID *>(&EfiHiiDatabaseProtocolGuid), nullptr, &db);
  // Without a database hii_ stays null, and both the sharing below and the destructor check for
  // that.
  if (db)
    static_cast<EFI_HII_DATABASE_PROTOCOL *>(db)->NewPackageList(
        static_cast<EFI_HII_DATABASE_PROTOCOL *>(db), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list.data()),
        handle_, &hii_);
  if (HiiDatabase *hdb = platform_.Get<HiiDatabase>(); hdb && hii_) hdb->ShareFormsRead(hii_, forms.data(), forms.size(), read_);
}

ConfigAccessDriver::~ConfigAccessDriver() {
  // The platform may already be gone, so platform_ is compared by address alone before anything is
  // called through it. If another platform, or none, is current, nothing is withdrawn.
  if (Platform::CurrentOrNull() != &platform_) return;
  if (HiiDatabase *db = platform_.Get<HiiDatabase>(); db && hii_) db->RemovePackageList(hii_);
  platform_.BootServices()->UninstallMultipleProtocolInterfaces(handle_, &EfiDevicePathProtocolGuid, path_.data(),
                                                                &EfiHiiConfigAccessProtocolGuid, &iface_.proto,
                                                                nullptr);
}

// The first store of that name wins; an unknown name gives an empty string.
std::u16string ConfigAccessDriver::Header(const std::string &store) const {
  for (const auto &s : set_->varStores)
    if (s.name == store)
      return ConfigHeaderText(*reinterpret_cast<const EFI_GUID *>(s.guid.data()), Wide(s.name), path_.data(),
                              path_.size());
  return u"";
}

// The store a request's header names, when it is one of ours (GUID, NAME and PATH).
const formsdump::VarStore *ConfigAccessDriver::Store(const CHAR16 *text, size_t length, size_t &headerEnd,
                                                     size_t &errorAt) const {
  ConfigHeader h;
  // A null result has two meanings, told apart by the outputs. If parsing fails, headerEnd keeps
  // the caller's 0 and errorAt holds the failing position; if the header parses but names no store
  // here, headerEnd is set and errorAt is 0.
  if (!ParseConfigHeader(text, length, 0, h, errorAt)) return nullptr;
  headerEnd = h.end;
  errorAt = 0;
  if (h.path != path_) return nullptr;
  for (size_t i = 0; i < set_->varStores.size(); ++i)
    if (std::memcmp(&h.guid, set_->varStores[i].guid.data(), 16) == 0 && h.name == names_[i]) return &set_->varStores[i];
  return nullptr;
}

// s must be an element of set_->varStores itself, not a copy, because its index into names_ comes
// from pointer subtraction.
bool ConfigAccessDriver::Read(const formsdump::VarStore &s, std::vector<uint8_t> &data, UINT32 &attributes) const {
  const std::u16string &name = names_[&s - set_->varStores.data()];
  const auto *guid = reinterpret_cast<const EFI_GUID *>(s.guid.data());
  UINTN size = 0;
  EFI_STATUS st = platform_.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(name.data()), guid, &attributes, &size, nullptr);
  // Asking with size 0 makes an existing variable answer "too small" and report its size; any
  // other status counts as unreadable.
  if (st != EFI_BUFFER_TOO_SMALL) return false;
  // The buffer holds at least s.size bytes, so conversions may use the full store. A 6-byte
  // variable in an 8-byte store is padded with two zeros, while a 12-byte one keeps all 12.
  data.assign(size < s.size ? s.size : size, 0);
  return platform_.RuntimeServices()->GetVariable(const_cast<CHAR16 *>(name.data()), guid, &attributes, &size, data.data()) == EFI_SUCCESS;
}

EFI_STATUS ConfigAccessDriver::ExtractOne(const CHAR16 *request, size_t length, EFI_STRING *progress,
                                          EFI_STRING *results) {
  size_t headerEnd = 0, errorAt = 0;
  *progress = const_cast<CHAR16 *>(request);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  const formsdump::VarStore *s = Store(request, length, headerEnd, errorAt);
  if (!s) {
    *progress = const_cast<CHAR16 *>(request + errorAt);
    // Both tests are needed: a header that fails at its very first position also leaves errorAt at
    // 0, and only headerEnd still being 0 marks it as malformed rather than unknown.
    return errorAt || headerEnd == 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  std::vector<uint8_t> data;
  UINT32 attributes = 0;
  if (!Read(*s, data, attributes)) return EFI_NOT_FOUND;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing(platform_);
  if (!routing) return EFI_NOT_FOUND;
  // A bare <ConfigHdr> asks for the whole store.
  std::u16string whole;
  const CHAR16 *asked = request;
  if (headerEnd == length) {
    whole.assign(request, length);
    whole += u"&OFFSET=0&WIDTH=" + ConfigNumberText(s->size);
    asked = whole.c_str();
  }
  EFI_STRING p = nullptr;
  EFI_STATUS st = routing->BlockToConfig(routing, const_cast<CHAR16 *>(asked), data.data(), s->size, results, &p);
  // For a bare header p points into the local string, which dies on return, so Progress is mapped
  // to the end of the caller's request on success and to its start on failure.
  if (asked == request)
    *progress = p;
  else
    *progress = const_cast<CHAR16 *>(request + (st == EFI_SUCCESS ? length : 0));
  return st;
}

EFI_STATUS ConfigAccessDriver::ExtractConfig(const CHAR16 *request, EFI_STRING *progress, EFI_STRING *results) {
  if (!progress || !results) return EFI_INVALID_PARAMETER;
  size_t length = request ? ConfigLength(request) : 0;
  // Recorded before the request is checked, so refused requests appear too; one with no end found
  // is logged as an empty string.
  if (request) extracts.emplace_back(request, length == kNoConfigEnd ? 0 : length);
  else extracts.emplace_back(u"(null)");
  *results = nullptr;
  if (request) {
    EFI_STATUS st = ExtractOne(request, length, progress, results);
    // Shortened only on success and when Progress has that many characters behind it, so it can't
    // move before the request.
    if (st == EFI_SUCCESS && progressShortBy && *progress - request >= static_cast<ptrdiff_t>(progressShortBy))
      *progress -= progressShortBy;
    return st;
  }
  // No request: every store, each whole.
  *progress = nullptr;
  std::u16string all;
  for (const auto &s : set_->varStores) {
    std::u16string h = Header(s.name);
    EFI_STRING p = nullptr, r = nullptr;
    // A store that can't be extracted is left out instead of failing the call. p points into h and
    // is dropped; r is pool memory, copied and then freed below.
    if (ExtractOne(h.c_str(), ConfigLength(h.c_str()), &p, &r) != EFI_SUCCESS) continue;
    if (!all.empty()) all += u'&';
    all += r;
    platform_.BootServices()->FreePool(r);
  }
  VOID *buffer = nullptr;
  // Pool memory, because the caller takes over the result. The extra character is the terminator,
  // so three characters take 8 bytes, and no stores at all still yield an empty string with
  // success.
  if (platform_.BootServices()->AllocatePool(EfiBootServicesData, (all.size() + 1) * 2, &buffer) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, all.c_str(), (all.size() + 1) * 2);
  *results = static_cast<EFI_STRING>(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS ConfigAccessDriver::RouteConfig(const CHAR16 *configuration, EFI_STRING *progress) {
  if (!configuration || !progress) return EFI_INVALID_PARAMETER;
  size_t length = ConfigLength(configuration);
  routes.emplace_back(configuration, length == kNoConfigEnd ? 0 : length);
  *progress = const_cast<CHAR16 *>(configuration);
  if (length == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  size_t headerEnd = 0, errorAt = 0;
  const formsdump::VarStore *s = Store(configuration, length, headerEnd, errorAt);
  if (!s) {
    *progress = const_cast<CHAR16 *>(configuration + errorAt);
    return errorAt || headerEnd == 0 ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  }
  std::vector<uint8_t> data;
  UINT32 attributes = 0;
  if (!Read(*s, data, attributes)) return EFI_NOT_FOUND;
  // Kept to tell a real change: values equal to the current ones cause no SetVariable and no entry
  // in written.
  std::vector<uint8_t> before = data;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing(platform_);
  if (!routing) return EFI_NOT_FOUND;
  UINTN size = s->size;
  EFI_STATUS st = routing->ConfigToBlock(routing, const_cast<CHAR16 *>(configuration), data.data(), &size, progress);
  // Blocks converted before the failure exist only in the local copy, so the variable is
  // untouched.
  if (st != EFI_SUCCESS) return st;
  if (data != before) {
    std::u16string name = Wide(s->name);
    // Writes the whole buffer: bytes beyond the store in a longer variable survive, and a shorter
    // one grows to the store's size.
    st = platform_.RuntimeServices()->SetVariable(name.data(), reinterpret_cast<const EFI_GUID *>(s->guid.data()),
                                                  attributes, data.size(), data.data());
    if (st != EFI_SUCCESS) {
      *progress = const_cast<CHAR16 *>(configuration);
      return st;
    }
    written.push_back(name);
  }
  if (progressShortBy) *progress -= progressShortBy;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigAccessDriver::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                                        EFI_IFR_TYPE_VALUE *value, EFI_BROWSER_ACTION_REQUEST *request) {
  // Logged before the script runs, so the record holds the incoming value, or zeros if there was
  // none.
  CallbackCall c{action, question, type, {}};
  if (value) c.value = *value;
  callbacks.push_back(c);
  auto it = answers.find({question, action});
  if (it == answers.end()) return EFI_UNSUPPORTED;
  const CallbackAnswer &a = it->second;
  // run comes before the outputs are written and may call back into the driver, but it must not
  // erase this entry of answers, which a still refers to.
  if (a.run) a.run();
  // Writes all 64 bits whatever the question's type.
  if (a.value && value) value->u64 = *a.value;
  if (request) *request = a.request;
  return a.status;
}

}  // namespace sim::hiitest
