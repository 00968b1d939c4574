/*
 * Keeps the HII package lists that drivers register and serves them through the UEFI database and
 * string protocols. Calls arrive at C thunks, which find the HiiDatabase behind the protocol
 * pointer and forward to its methods. A new list is checked, split into packages and appended to
 * lists_; the address of its entry is the handle that later calls look up. String packages are
 * also decoded into texts by identifier, which the string methods read and edit. An edit only
 * marks the package stale, and Bytes encodes it again when its bytes are next needed.
 */
#include "sim/hii/hii_database.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "sim/hii/package_check.h"
#include "uefi/protocol/device_path.h"
#include "sim/platform.h"

namespace sim {
namespace {

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 would not
// fit an int.
uint32_t Get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Compares whole language tags without regard to ASCII case, so "en-us" equals "en-US" but "en"
// does not. There is no prefix matching.
bool SameTag(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Copies up to the terminator, or 0x10000 characters if none comes sooner; the rest is cut off.
// The pointer must not be null.
std::u16string FromUcs2(const CHAR16 *s) {
  std::u16string out;
  for (size_t i = 0; s[i] && i < 0x10000; ++i) out.push_back(s[i]);
  return out;
}

// Package type as UpdatePackageList compares them: the type, and for GUID packages the GUID.
struct TypeKey {
  uint8_t type;
  std::vector<uint8_t> guid;
  // The GUID stays empty for other package types, so for them this compares the type alone.
  bool operator==(const TypeKey &o) const { return type == o.type && guid == o.guid; }
};

// Byte 3 of a package header is the type, above the 24-bit length. A GUID package has its GUID in
// the 16 bytes after that header, so it must be at least 20 bytes long.
TypeKey KeyOf(const std::vector<uint8_t> &bytes) {
  TypeKey k{bytes[3], {}};
  if (k.type == EFI_HII_PACKAGE_TYPE_GUID) k.guid.assign(bytes.begin() + 4, bytes.begin() + 20);
  return k;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Protocol thunks

namespace {

// The protocol table is the first member of the structure, so its address is also that of the
// whole, and self lies right behind it. Iface must keep the same layout as db_, or self is read
// from the wrong place.
HiiDatabase &Db(const EFI_HII_DATABASE_PROTOCOL *This) {
  struct Iface {
    EFI_HII_DATABASE_PROTOCOL proto;
    HiiDatabase *self;
  };
  return *reinterpret_cast<const Iface *>(This)->self;
}
// The same step for the string protocol, with the layout of str_.
HiiDatabase &Str(const EFI_HII_STRING_PROTOCOL *This) {
  struct Iface {
    EFI_HII_STRING_PROTOCOL proto;
    HiiDatabase *self;
  };
  return *reinterpret_cast<const Iface *>(This)->self;
}

// The thunks test only This, which they need to reach the object; the other arguments are checked
// by the method each one forwards to.
EFI_STATUS EFIAPI ThunkNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *list,
                                      EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  return This ? Db(This).NewPackageList(list, driver, handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle) {
  return This ? Db(This).RemovePackageList(handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle,
                                         const EFI_HII_PACKAGE_LIST_HEADER *list) {
  return This ? Db(This).UpdatePackageList(handle, list) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 type, const EFI_GUID *guid,
                                        UINTN *length, EFI_HII_HANDLE *handles) {
  return This ? Db(This).ListPackageLists(type, guid, length, handles) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle, UINTN *size,
                                          EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  return This ? Db(This).ExportPackageLists(handle, size, buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 type, const EFI_GUID *guid,
                                             EFI_HII_DATABASE_NOTIFY fn, EFI_HII_DATABASE_NOTIFY_TYPE when,
                                             EFI_HANDLE *notifyHandle) {
  return This ? Db(This).RegisterPackageNotify(type, guid, fn, when, notifyHandle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE notifyHandle) {
  return This ? Db(This).UnregisterPackageNotify(notifyHandle) : EFI_INVALID_PARAMETER;
}
// Keyboard-layout packages are carried but not interpreted.
EFI_STATUS EFIAPI ThunkFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *length, EFI_GUID *) {
  if (!This || !length) return EFI_INVALID_PARAMETER;
  UINTN n = 0;
  // A zero-length query serves as an existence test: EFI_NOT_FOUND means no list carries such a
  // package, while a match answers EFI_BUFFER_TOO_SMALL and becomes EFI_UNSUPPORTED here. The
  // caller's length is left untouched.
  return Db(This).ListPackageLists(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, nullptr, &n, nullptr) == EFI_NOT_FOUND
             ? EFI_NOT_FOUND
             : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ThunkGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *, UINT16 *length,
                                         EFI_HII_KEYBOARD_LAYOUT *) {
  if (!This || !length) return EFI_INVALID_PARAMETER;
  return ThunkFindKeyboardLayouts(This, length, nullptr);
}
EFI_STATUS EFIAPI ThunkSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *guid) {
  if (!This || !guid) return EFI_INVALID_PARAMETER;
  // Exists only to get past the null check on length; its value is not used.
  UINT16 n = 0;
  return ThunkFindKeyboardLayouts(This, &n, nullptr);
}
EFI_STATUS EFIAPI ThunkGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle,
                                            EFI_HANDLE *driver) {
  return This ? Db(This).GetPackageListHandle(handle, driver) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ThunkNewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, EFI_STRING_ID *id,
                                 const CHAR8 *language, const CHAR16 *languageName, const EFI_STRING text,
                                 const EFI_FONT_INFO *) {
  return This ? Str(This).NewString(list, id, language, languageName, text) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *language, EFI_HII_HANDLE list,
                                 EFI_STRING_ID id, EFI_STRING text, UINTN *size, EFI_FONT_INFO **font) {
  return This ? Str(This).GetString(language, list, id, text, size, font) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, EFI_STRING_ID id,
                                 const CHAR8 *language, const EFI_STRING text, const EFI_FONT_INFO *) {
  return This ? Str(This).SetString(list, id, language, text) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkGetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, CHAR8 *languages,
                                    UINTN *size) {
  return This ? Str(This).GetLanguages(list, languages, size) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list,
                                             const CHAR8 *primary, CHAR8 *secondary, UINTN *size) {
  return This ? Str(This).GetSecondaryLanguages(list, primary, secondary, size) : EFI_INVALID_PARAMETER;
}

}  // namespace

// Both tables carry a pointer back to this object, so it must stay at one address for as long as
// callers hold a protocol pointer.
HiiDatabase::HiiDatabase(Platform &platform) : platform_(platform) {
  db_.self = this;
  db_.proto.NewPackageList = ThunkNewPackageList;
  db_.proto.RemovePackageList = ThunkRemovePackageList;
  db_.proto.UpdatePackageList = ThunkUpdatePackageList;
  db_.proto.ListPackageLists = ThunkListPackageLists;
  db_.proto.ExportPackageLists = ThunkExportPackageLists;
  db_.proto.RegisterPackageNotify = ThunkRegisterPackageNotify;
  db_.proto.UnregisterPackageNotify = ThunkUnregisterPackageNotify;
  db_.proto.FindKeyboardLayouts = ThunkFindKeyboardLayouts;
  db_.proto.GetKeyboardLayout = ThunkGetKeyboardLayout;
  db_.proto.SetKeyboardLayout = ThunkSetKeyboardLayout;
  db_.proto.GetPackageListHandle = ThunkGetPackageListHandle;
  str_.self = this;
  str_.proto.NewString = ThunkNewString;
  str_.proto.GetString = ThunkGetString;
  str_.proto.SetString = ThunkSetString;
  str_.proto.GetLanguages = ThunkGetLanguages;
  str_.proto.GetSecondaryLanguages = ThunkGetSecondaryLanguages;
}

// The platform takes ownership first, and the protocols are installed on the object it now holds.
// The string protocol goes onto the handle returned for the database protocol, so one handle
// carries both.
HiiDatabase &HiiDatabase::Install(Platform &platform) {
  HiiDatabase &db = platform.Attach(std::make_unique<HiiDatabase>(platform));
  EFI_HANDLE h = platform.InstallProtocol(EfiHiiDatabaseProtocolGuid, db.DatabaseProtocol());
  platform.InstallProtocol(EfiHiiStringProtocolGuid, db.StringProtocol(), h);
  return db;
}

// ---------------------------------------------------------------------------------------
// Package lists

HiiDatabase::List *HiiDatabase::Find(EFI_HII_HANDLE handle) {
  // The handle is only compared with the addresses of the entries and not dereferenced, so an
  // unknown or null one gives null rather than a bad read. This relies on entries staying in place
  // while others are added or removed.
  for (auto &l : lists_)
    if (static_cast<EFI_HII_HANDLE>(&l) == handle) return &l;
  return nullptr;
}

const HiiDatabase::List *HiiDatabase::Find(EFI_HII_HANDLE handle) const {
  for (const auto &l : lists_)
    if (static_cast<EFI_HII_HANDLE>(const_cast<List *>(&l)) == handle) return &l;
  return nullptr;
}

// Handles come out in the order the lists were registered.
std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> out;
  for (const auto &l : lists_) out.push_back(const_cast<List *>(&l));
  return out;
}

// Returns false in every case, so that a failing parse can record its reason and leave in one
// statement.
bool HiiDatabase::Refuse(const std::string &why) {
  lastRefusal_ = why;
  platform_.RecordFault("hii", "package list refused: " + why);
  return false;
}

// Lists accepted before in this process, by their bytes. The setup driver registers the
// same megabyte-sized lists at every simulated boot, and tests boot hundreds of times:
// an identical list is checked and parsed once. Small lists (every hand-made and fuzzed
// one) are checked afresh unless a fixture lowers the minimum.
class HiiDatabase::ParseCache {
 public:
  // How many parsed lists are kept; the one unused for longest goes first.
  static constexpr size_t kLists = 8;
  // Read before the lock is taken and changed from SetParseCacheMinimum, hence atomic.
  static inline std::atomic<size_t> minLength{64 * 1024};

  static bool Find(const uint8_t *data, uint32_t length, std::vector<Package> &out) {
    if (length < minLength) return false;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      // The full bytes are compared, not a hash, so a hit means an identical list.
      if (it->bytes.size() != length || std::memcmp(it->bytes.data(), data, length) != 0) continue;
      lists_.splice(lists_.begin(), lists_, it);  // most recently used first
      // Copies the packages, but their decoded strings are shared pointers, so the cache and the
      // lists built from it point at the same texts until MutableStrings separates them.
      out = lists_.front().packages;
      return true;
    }
    return false;
  }
  // Only lists that passed the checks are kept, so a hit is a list that passes them.
  static void Keep(const uint8_t *data, uint32_t length, const std::vector<Package> &packages) {
    if (length < minLength) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Keeps its own copy of the bytes, because the caller's buffer need not outlive the call.
    lists_.push_front({std::vector<uint8_t>(data, data + length), packages});
    if (lists_.size() > kLists) lists_.pop_back();
  }

 private:
  struct Parsed {
    std::vector<uint8_t> bytes;
    std::vector<Package> packages;
  };
  static inline std::mutex lock_;
  static inline std::list<Parsed> lists_;
};

// Applies to the whole process, not to one database. With 0, lists of every size go through the
// cache.
void HiiDatabase::SetParseCacheMinimum(size_t bytes) { ParseCache::minLength = bytes; }

// Turns a raw list into packages: a cache hit skips the work, otherwise the list is checked,
// parsed and then kept. A failed check returns false before anything is added to out, with the
// reason recorded by Refuse.
bool HiiDatabase::ParsePackages(const EFI_HII_PACKAGE_LIST_HEADER *list, std::vector<Package> &out) {
  const uint8_t *data = reinterpret_cast<const uint8_t *>(list);
  // The total length follows the 16-byte GUID and covers the list header too.
  uint32_t length = Get32(data + 16);  // the caller vouches for this many bytes
  if (ParseCache::Find(data, length, out)) return true;
  std::string error;
  // Has to come before Parse, which follows lengths and terminators without testing them against
  // the end of the data.
  if (!CheckPackageList(data, length, error)) return Refuse(error);
  Parse(data, length, out);
  ParseCache::Keep(data, length, out);
  return true;
}

// The packages of a list that passed CheckPackageList.
void HiiDatabase::Parse(const uint8_t *data, uint32_t length, std::vector<Package> &out) {
  size_t at = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (at < length) {
    // The low 24 bits are the package length, its 4-byte header included; the type is the byte
    // above them.
    uint32_t plen = Get32(data + at) & 0xFFFFFF;
    Package pkg;
    pkg.type = data[at + 3];
    pkg.bytes.assign(data + at, data + at + plen);
    at += plen;
    // The end package is not stored, so packages can be appended later; the export adds a new one.
    if (pkg.type == EFI_HII_PACKAGE_END) break;
    if (pkg.type == EFI_HII_PACKAGE_STRINGS) {
      auto s = std::make_shared<Strings>();
      const uint8_t *p = pkg.bytes.data();
      // Offset 8 holds where the string blocks start. Everything before that is kept as the header
      // and reused when the package is encoded again.
      uint32_t info = Get32(p + 8);
      s->header.assign(p, p + info);
      s->language = reinterpret_cast<const char *>(p + offsetof(EFI_HII_STRING_PACKAGE_HDR, Language));
      // Only the primary tag is kept for lookups. Secondary tags after the ';' remain in the
      // header bytes, where GetSecondaryLanguages reads them.
      size_t semi = s->language.find(';');
      if (semi != std::string::npos) s->language.resize(semi);
      // Blocks were checked above; walk them for the texts.
      uint32_t id = 1;
      // Identifiers are not stored with the texts: they count up from 1, block by block, so each
      // block has to be walked to know the number of the next.
      size_t pos = info;
      // Reads one UCS-2 string up to its two zero bytes and leaves q just after them. The text is
      // copied bytewise because it may start at an odd address.
      auto wide = [&](size_t &q) {
        size_t end = q;
        while (p[end] != 0 || p[end + 1] != 0) end += 2;
        std::u16string t((end - q) / 2, u'\0');
        std::memcpy(t.data(), p + q, end - q);  // UCS-2 is little-endian, as the host
        q = end + 2;
        return t;
      };
      // Widens each byte to one character, stops at the zero byte and leaves q after it.
      auto narrow = [&](size_t &q) {
        std::u16string t;
        while (p[q]) t.push_back(p[q++]);
        ++q;
        return t;
      };
      // Gives the text the current identifier and moves on to the next. The counter is 32 bits
      // wide, so past 0xFFFF texts are dropped instead of wrapping round to overwrite identifier
      // 0.
      auto define = [&](std::u16string t) {
        if (id <= 0xFFFF) {
          s->text[static_cast<uint16_t>(id)] = std::move(t);
          s->maxId = static_cast<uint16_t>(id);
        }
        ++id;
      };
      while (p[pos] != EFI_HII_SIBT_END) {
        uint8_t type = p[pos++];
        switch (type) {
          // The font variants differ only by a font byte ahead of the text; it is stepped over and
          // the plain case does the rest.
          case EFI_HII_SIBT_STRING_UCS2_FONT: ++pos; [[fallthrough]];
          case EFI_HII_SIBT_STRING_UCS2: define(wide(pos)); break;
          case EFI_HII_SIBT_STRING_SCSU_FONT: ++pos; [[fallthrough]];
          case EFI_HII_SIBT_STRING_SCSU: define(narrow(pos)); break;
          case EFI_HII_SIBT_STRINGS_UCS2_FONT:
          case EFI_HII_SIBT_STRINGS_SCSU_FONT:
          case EFI_HII_SIBT_STRINGS_UCS2:
          case EFI_HII_SIBT_STRINGS_SCSU: {
            if (type == EFI_HII_SIBT_STRINGS_UCS2_FONT || type == EFI_HII_SIBT_STRINGS_SCSU_FONT) ++pos;
            // A single count stands before the strings, which then follow one after another, each
            // with its own terminator.
            uint16_t n = Get16(p + pos);
            pos += 2;
            bool isWide = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
            for (uint16_t i = 0; i < n; ++i) define(isWide ? wide(pos) : narrow(pos));
            break;
          }
          case EFI_HII_SIBT_DUPLICATE: {
            // Refers back to an identifier met earlier in this package and takes a copy of its
            // text. An identifier without a text gives an empty string, so the numbering after it
            // still holds.
            auto it = s->text.find(Get16(p + pos));
            define(it == s->text.end() ? std::u16string() : it->second);
            pos += 2;
            break;
          }
          // Skips leave identifiers without a text: if 1 and 2 are defined, a skip of 3 makes 6
          // the next one.
          case EFI_HII_SIBT_SKIP1: id += p[pos]; pos += 1; break;
          case EFI_HII_SIBT_SKIP2: id += Get16(p + pos); pos += 2; break;
          default: {  // extended blocks
            // The width of the length field depends on the block type: one, two or four bytes,
            // placed after the subtype byte.
            size_t field = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
            uint64_t blockLen = 0;
            // Assembles the little-endian length from its highest byte down.
            for (size_t i = field; i-- > 0;) blockLen = (blockLen << 8) | p[pos + 1 + i];
            // The length counts the whole block from its type byte, which pos has already passed,
            // hence the minus one. An EXT2 block at 100 with length 10 has pos at 101 and goes on
            // at 110.
            pos = pos - 1 + blockLen;
            break;
          }
        }
      }
      // Identifiers skipped at the end still count as used.
      if (id - 1 > s->maxId) s->maxId = static_cast<uint16_t>(id - 1 > 0xFFFF ? 0xFFFF : id - 1);
      pkg.strings = std::move(s);
    }
    out.push_back(std::move(pkg));
  }
}

// The package's strings, its own from now on: a package that shares them (with the parse
// cache or a list registered from the same bytes) gets a copy first.
HiiDatabase::Strings &HiiDatabase::MutableStrings(Package &pkg) {
  // Without this copy, editing one list would change the texts of each list that shares them, and
  // of those later built from the cache. The caller has to set stale itself after its edit.
  if (pkg.strings.use_count() > 1) pkg.strings = std::make_shared<Strings>(*pkg.strings);
  return const_cast<Strings &>(*pkg.strings);
}

// The package's bytes, encoded afresh if a string changed since they were last read.
const std::vector<uint8_t> &HiiDatabase::Bytes(const Package &pkg) {
  // Encoding waits until here, so a run of string edits costs one rebuild. The package is const to
  // its readers, yet its bytes and stale flag are updated in place. The reference is good only
  // while the package stays where it is.
  if (pkg.stale) {
    Rebuild(pkg);
    pkg.stale = false;
  }
  return pkg.bytes;
}

// Re-encodes a string package after a change: its own header, then one UCS-2 block per
// string, two-byte skips over gaps, and the end block.
void HiiDatabase::Rebuild(const Package &pkg) {
  // Sized first and written through a pointer: the setup driver's string packages are
  // tens of kilobytes each.
  const Strings &s = *pkg.strings;
  // The extra byte is the end block. With "Yes" as 1 and "No" as 5, the blocks take 9 bytes, 3 for
  // the skip, 7 and 1, so 20 after the header.
  size_t size = s.header.size() + 1;
  uint32_t next = 1;
  // Both passes count on identifiers coming in ascending order and must agree on each block's
  // size, because the second writes through a bare pointer into the space the first one measured.
  for (const auto &[id, text] : s.text) {
    if (id > next) size += 3;
    size += 1 + 2 * (text.size() + 1);
    // Computed in 32 bits, so identifier 0xFFFF is followed by 0x10000 and not by 0.
    next = id + 1u;
  }
  // Written over the package's own bytes: no fresh allocation per change.
  std::vector<uint8_t> &out = pkg.bytes;
  out.resize(size);
  uint8_t *at = out.data();
  std::memcpy(at, s.header.data(), s.header.size());
  at += s.header.size();
  auto put16 = [&at](uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at += 2;
  };
  next = 1;
  for (const auto &[id, text] : s.text) {
    if (id > next) {
      *at++ = EFI_HII_SIBT_SKIP2;
      // The number of identifiers left out: going from 1 to 5, next is 2 and the skip is 3.
      put16(id - next);
    }
    *at++ = EFI_HII_SIBT_STRING_UCS2;
    std::memcpy(at, text.data(), 2 * text.size());  // little-endian, as the host
    at += 2 * text.size();
    put16(0);
    next = id + 1u;
  }
  *at++ = EFI_HII_SIBT_END;
  // Written last, over the first four bytes of the copied header, since those still hold the
  // length from before the change, or zeros in a package made by NewString.
  uint32_t header = static_cast<uint32_t>(out.size()) | (uint32_t{EFI_HII_PACKAGE_STRINGS} << 24);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(header >> (8 * i));
}

// Calls the registered functions whose event mask includes this event and whose type equals the
// package's, in order of registration. The package and its list must still exist during the call,
// since the callbacks get a pointer to the bytes and the handle.
void HiiDatabase::NotifyAll(EFI_HII_DATABASE_NOTIFY_TYPE when, const Package &pkg, EFI_HII_HANDLE handle) {
  const std::vector<uint8_t> &bytes = Bytes(pkg);
  TypeKey key = KeyOf(bytes);
  for (const auto &n : notifies_) {
    if (!(n.when & when) || n.type != key.type) continue;
    // For GUID packages the type alone is not enough: the GUID given at registration has to match
    // too.
    if (key.type == EFI_HII_PACKAGE_TYPE_GUID && std::memcmp(&n.guid, key.guid.data(), 16) != 0) continue;
    n.fn(key.type, key.type == EFI_HII_PACKAGE_TYPE_GUID ? &n.guid : nullptr,
         reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(bytes.data()), handle, when);
  }
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                                       EFI_HII_HANDLE *handle) {
  if (!list || !handle) return EFI_INVALID_PARAMETER;
  // GUID and driver together identify a list. The same GUID from another driver is accepted; the
  // same pair again is refused.
  for (const auto &l : lists_)
    if (GuidEquals(l.guid, list->PackageListGuid) && l.driver == driver) return EFI_INVALID_PARAMETER;
  List entry;
  entry.guid = list->PackageListGuid;
  entry.driver = driver;
  // Parsing fills a local entry, so a refused list leaves the database as it was and sends no
  // notifications.
  if (!ParsePackages(list, entry.packages)) return EFI_INVALID_PARAMETER;
  // The driver handle's device path joins the list as a device-path package, as UEFI
  // asks; configuration routing finds the list's driver through it.
  bool haveDevicePath = false;
  for (const auto &p : entry.packages) haveDevicePath |= p.type == EFI_HII_PACKAGE_DEVICE_PATH;
  // Looked up only if there is a driver handle and the list did not bring a device path of its
  // own.
  auto *path = driver && !haveDevicePath
                   ? static_cast<const uint8_t *>(platform_.protocols().InterfaceOn(driver, EfiDevicePathProtocolGuid))
                   : nullptr;
  if (path) {
    size_t size = 0;
    for (;;) {
      // Each node starts with type, subtype and a 16-bit length that covers those four bytes.
      uint16_t nodeLength = Get16(path + size + 2);
      // A length below 4 could keep the walk from moving on, and the cap of 64 KiB ends it if no
      // end node turns up.
      if (nodeLength < 4 || size + nodeLength > 0x10000) {
        size = 0;  // not a device path this database can copy
        break;
      }
      bool end = path[size] == END_DEVICE_PATH_TYPE && path[size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
      // Added before the test for the end, so the end node is part of the copy.
      size += nodeLength;
      if (end) break;
    }
    if (size > 0) {
      Package dp;
      dp.type = EFI_HII_PACKAGE_DEVICE_PATH;
      // Four bytes more than the path, for the package header itself: a 24-byte node and the
      // 4-byte end node give a package of 32.
      uint32_t header = static_cast<uint32_t>(size + 4) | (uint32_t{EFI_HII_PACKAGE_DEVICE_PATH} << 24);
      for (int i = 0; i < 4; ++i) dp.bytes.push_back(static_cast<uint8_t>(header >> (8 * i)));
      dp.bytes.insert(dp.bytes.end(), path, path + size);
      entry.packages.push_back(std::move(dp));
    }
  }
  // The entry has to be in lists_ before its address is taken, because that address becomes the
  // handle. The caller's handle is set before the callbacks run.
  lists_.push_back(std::move(entry));
  ++generation_;
  List &added = lists_.back();
  *handle = &added;
  for (const auto &pkg : added.packages) NotifyAll(EFI_HII_DATABASE_NOTIFY_NEW_PACK, pkg, *handle);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE handle) {
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  // Callbacks run first, while the packages can still be read and the handle can still be found.
  for (const auto &pkg : l->packages) NotifyAll(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, pkg, handle);
  // Matches by address, so exactly this entry goes, and its handle is no longer found afterwards.
  lists_.remove_if([&](const List &x) { return &x == l; });
  ++generation_;
  return EFI_SUCCESS;
}

// Replaces by package type, not one for one. If a list holds English strings, French strings and
// forms, an update with only English strings drops both string packages, keeps the forms and
// appends the new one. A device path added at registration stays unless the update brings its own.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER *list) {
  if (!list) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  std::vector<Package> fresh;
  // Parsed into a separate vector first, so a refused update leaves the existing packages alone.
  if (!ParsePackages(list, fresh)) return EFI_INVALID_PARAMETER;
  std::vector<TypeKey> types;
  // The types are noted before any old package is judged, because a single new package can
  // displace several old ones.
  for (const auto &p : fresh) types.push_back(KeyOf(Bytes(p)));
  std::vector<Package> kept;
  for (auto &p : l->packages) {
    bool replaced = false;
    for (const auto &t : types) replaced |= t == KeyOf(Bytes(p));
    if (replaced)
      NotifyAll(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, p, handle);
    else
      kept.push_back(std::move(p));
  }
  l->packages = std::move(kept);
  ++generation_;
  for (auto &p : fresh) {
    l->packages.push_back(std::move(p));
    // The package was moved into the list on the line before, so the callbacks are given the
    // stored one and not the emptied p.
    NotifyAll(EFI_HII_DATABASE_NOTIFY_ADD_PACK, l->packages.back(), handle);
  }
  return EFI_SUCCESS;
}

// Finds the lists with at least one package of the type and returns their handles, by the usual
// two calls: the first reports the size, the second fills the buffer. Nothing found is
// EFI_NOT_FOUND, whatever the buffer size.
EFI_STATUS HiiDatabase::ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *bufferLength,
                                         EFI_HII_HANDLE *handles) {
  if (!bufferLength || (!handles && *bufferLength > 0)) return EFI_INVALID_PARAMETER;
  // A GUID must be given for GUID packages and must be null for other types.
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (auto &l : lists_) {
    // Asking for all types matches each list without looking at its packages.
    bool match = type == EFI_HII_PACKAGE_TYPE_ALL;
    for (const auto &p : l.packages) {
      if (p.type != type) continue;
      if (type == EFI_HII_PACKAGE_TYPE_GUID && std::memcmp(Bytes(p).data() + 4, guid, 16) != 0) continue;
      match = true;
    }
    if (match) found.push_back(&l);
  }
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN needed = found.size() * sizeof(EFI_HII_HANDLE);
  // At least one handle was found, so needed is above 0 and a null buffer, allowed only with
  // length 0, leaves here before the copy.
  if (*bufferLength < needed) {
    *bufferLength = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(handles, found.data(), needed);
  *bufferLength = needed;
  return EFI_SUCCESS;
}

// Bytes encodes stale packages first, so the size takes in earlier string edits. Packages of 100
// and 50 bytes give 20 + 4 + 150 = 174.
size_t HiiDatabase::ExportSize(const List &list) {
  size_t size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4;  // the END package closes it
  for (const auto &p : list.packages) size += Bytes(p).size();
  return size;
}

// Writes ExportSize(list) bytes: the list header, the packages, the END package.
void HiiDatabase::ExportInto(const List &list, uint8_t *out) {
  uint32_t length = static_cast<uint32_t>(ExportSize(list));
  std::memset(out, 0, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(out, &list.guid, 16);
  // The total goes in little-endian right behind the GUID, where ParsePackages reads it, so an
  // export can be registered again.
  for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(length >> (8 * i));
  uint8_t *at = out + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  for (const auto &p : list.packages) {
    const std::vector<uint8_t> &bytes = Bytes(p);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  // A header with no body: length 4 and the end type.
  const uint8_t end[4] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  std::memcpy(at, end, 4);
}

// An unknown handle gives an empty vector, while a list without packages still gives its header
// and end package.
std::vector<uint8_t> HiiDatabase::Export(EFI_HII_HANDLE handle) const {
  const List *l = Find(handle);
  if (!l) return {};
  std::vector<uint8_t> out(ExportSize(*l));
  ExportInto(*l, out.data());
  return out;
}

// Returns copies, which stay as they are when the list is edited or removed later.
std::vector<std::vector<uint8_t>> HiiDatabase::PackagesOf(EFI_HII_HANDLE handle, uint8_t type) const {
  std::vector<std::vector<uint8_t>> out;
  if (const List *l = Find(handle))
    for (const auto &p : l->packages)
      if (p.type == type) out.push_back(Bytes(p));
  return out;
}

// Reads each forms package on first request and keeps the result with the package, so later calls
// return the same object. The shared pointers keep a result alive for its holders even after the
// list is removed.
std::vector<std::shared_ptr<const HiiDatabase::FormsRead>> HiiDatabase::FormSetsOf(EFI_HII_HANDLE handle) const {
  std::vector<std::shared_ptr<const FormsRead>> out;
  if (const List *l = Find(handle))
    for (const auto &p : l->packages) {
      if (p.type != EFI_HII_PACKAGE_FORMS) continue;
      if (!p.forms) {
        auto read = std::make_shared<FormsRead>();
        const std::vector<uint8_t> &bytes = Bytes(p);
        std::string error;
        // A failed read is kept as well, with ok false, so it is not tried again on each call.
        read->ok = formsdump::ReadFormPackage(bytes.data(), bytes.size(), read->sets, error);
        p.forms = std::move(read);
      }
      out.push_back(p.forms);
    }
  return out;
}

// Hands over a result that was already read from the same bytes, which spares FormSetsOf the work.
// The first unread forms package with identical bytes takes it; without a match, or with an
// unknown handle, nothing happens.
void HiiDatabase::ShareFormsRead(EFI_HII_HANDLE handle, const uint8_t *bytes, size_t size,
                                 const std::shared_ptr<const FormsRead> &read) {
  if (const List *l = Find(handle))
    for (const auto &p : l->packages) {
      if (p.type != EFI_HII_PACKAGE_FORMS || p.forms) continue;
      const std::vector<uint8_t> &mine = Bytes(p);
      if (mine.size() == size && std::memcmp(mine.data(), bytes, size) == 0) {
        p.forms = read;
        return;
      }
    }
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE handle, UINTN *bufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  if (!bufferSize || (!buffer && *bufferSize > 0)) return EFI_INVALID_PARAMETER;
  // Sized from the packages and written in place: drivers ask for the size of megabyte
  // lists before every export.
  const List *one = nullptr;
  // A null handle means all lists; only a handle that was given and not found is an error.
  if (handle && !(one = Find(handle))) return EFI_NOT_FOUND;
  size_t needed = 0;
  // The size is settled before anything is written, so a buffer that is too small receives no
  // partial export.
  for (const auto &l : lists_)
    if (!one || one == &l) needed += ExportSize(l);
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  uint8_t *at = reinterpret_cast<uint8_t *>(buffer);
  for (const auto &l : lists_) {
    if (one && one != &l) continue;
    ExportInto(l, at);
    // Several lists are laid end to end, each with its own header and end package.
    at += ExportSize(l);
  }
  *bufferSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RegisterPackageNotify(UINT8 type, const EFI_GUID *guid, EFI_HII_DATABASE_NOTIFY fn,
                                              EFI_HII_DATABASE_NOTIFY_TYPE when, EFI_HANDLE *notifyHandle) {
  // The GUID rule of ListPackageLists holds here too: required for GUID packages, null for the
  // rest.
  if (!fn || !notifyHandle || (type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  Notify n{type, guid ? *guid : EFI_GUID{}, guid == nullptr, fn, when};
  // The address of the stored record becomes the notify handle, so records must not move while
  // they are registered.
  notifies_.push_back(n);
  *notifyHandle = &notifies_.back();
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::UnregisterPackageNotify(EFI_HANDLE notifyHandle) {
  // Goes by address alone; a handle that was not issued, or was already removed, gives
  // EFI_NOT_FOUND.
  for (auto it = notifies_.begin(); it != notifies_.end(); ++it)
    if (static_cast<EFI_HANDLE>(&*it) == notifyHandle) {
      notifies_.erase(it);
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver) {
  const List *l = Find(handle);
  // An unknown list handle is an invalid parameter here, while EFI_NOT_FOUND is left for a list
  // registered without a driver.
  if (!l || !driver) return EFI_INVALID_PARAMETER;
  if (!l->driver) return EFI_NOT_FOUND;
  *driver = l->driver;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Strings

const HiiDatabase::Strings *HiiDatabase::StringsFor(const List &list, const CHAR8 *language) const {
  // The first package with the tag wins; null means the list has no strings in that language.
  for (auto &p : list.packages)
    if (p.strings && SameTag(p.strings->language, language)) return p.strings.get();
  return nullptr;
}

// Picks one identifier that is unused in all languages of the list and stores the text under it in
// each of them, so the identifier means the same string whichever language is asked for. A
// language the list lacks gets a string package first.
EFI_STATUS HiiDatabase::NewString(EFI_HII_HANDLE handle, EFI_STRING_ID *id, const CHAR8 *language,
                                  const CHAR16 *languageName, const CHAR16 *text) {
  if (!id || !language || !text) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  // The highest identifier over all languages, skipped ones included, so the new one collides with
  // none of them.
  uint32_t max = 0;
  for (const auto &p : l->packages)
    if (p.strings && p.strings->maxId > max) max = p.strings->maxId;
  // Leaves room for two identifiers, the text and a possible language name. A maximum of 0xFFFD
  // still passes and gives 0xFFFE and 0xFFFF.
  if (max + 2 > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  uint16_t newId = static_cast<uint16_t>(max + 1);
  if (!StringsFor(*l, language)) {
    // A package for a new language: header with the tag, its name as a string after the new one.
    Package pkg;
    pkg.type = EFI_HII_PACKAGE_STRINGS;
    auto s = std::make_shared<Strings>();
    s->language = language;
    std::vector<uint8_t> &h = s->header;
    // The fixed part, the tag and its terminator: "en-US" makes 46 + 5 + 1 = 52 bytes.
    uint32_t hdrSize = static_cast<uint32_t>(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + s->language.size() + 1);
    h.assign(hdrSize, 0);
    // Header size and start of the string blocks are the same number, because the blocks follow
    // the header directly.
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(hdrSize >> (8 * i)), h[8 + i] = h[4 + i];
    if (languageName) {
      uint16_t nameId = static_cast<uint16_t>(newId + 1);
      // The header names the string that holds the language's own name, which is the identifier
      // after the new text.
      h[44] = static_cast<uint8_t>(nameId), h[45] = static_cast<uint8_t>(nameId >> 8);
      s->text[nameId] = FromUcs2(languageName);
      s->maxId = nameId;
    }
    std::memcpy(h.data() + 46, s->language.c_str(), s->language.size() + 1);
    pkg.strings = s;
    // Its bytes are still empty at this point; the loop below marks it stale, so Bytes encodes
    // them on first use.
    l->packages.push_back(std::move(pkg));
  }
  // The new identifier is reserved in every language of the list; each gets the text.
  for (auto &p : l->packages) {
    if (!p.strings) continue;
    // Taken through MutableStrings, since the texts may be shared with the cache or another list.
    Strings &mine = MutableStrings(p);
    mine.text[newId] = FromUcs2(text);
    if (mine.maxId < newId) mine.maxId = newId;
    p.stale = true;
  }
  *id = newId;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id, CHAR16 *text,
                                  UINTN *size, EFI_FONT_INFO **font) {
  if (!language || !size || (!text && *size > 0)) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  if (font) *font = nullptr;
  // Only the primary tag counts, and there is no fallback to a related language; callers try
  // others themselves.
  const Strings *s = StringsFor(*l, language);
  const std::u16string *found = nullptr;
  if (s) {
    auto it = s->text.find(id);
    if (it != s->text.end()) found = &it->second;
  }
  if (!found) {
    // Tells two failures apart: the identifier has a text in some other language, or in none at
    // all.
    for (const auto &p : l->packages)
      if (p.strings && p.strings->text.count(id)) return EFI_INVALID_LANGUAGE;
    return EFI_NOT_FOUND;
  }
  // In bytes with the terminator, so "No" needs 6. As this is at least 2, a null buffer, allowed
  // only with size 0, does not reach the copy.
  UINTN needed = (found->size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, found->data(), found->size() * sizeof(CHAR16));
  text[found->size()] = 0;
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *text) {
  if (!language || !text) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  for (auto &p : l->packages) {
    if (!p.strings || !SameTag(p.strings->language, language)) continue;
    // Any identifier from 1 to the highest used is accepted, even one that was skipped and has no
    // text yet; new ones beyond that come from NewString.
    if (id == 0 || id > p.strings->maxId) return EFI_NOT_FOUND;
    MutableStrings(p).text[id] = FromUcs2(text);
    // Without this mark, exports and notifications would go on using the bytes from before the
    // change.
    p.stale = true;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size) {
  if (!size || (!languages && *size > 0)) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  // Primary tags joined by ';' in package order: "en-US" and "fr-FR" take 11 characters and a
  // terminator, so 12 bytes. A list without strings gives an empty string of one byte.
  std::string all;
  for (const auto &p : l->packages)
    if (p.strings) all += (all.empty() ? "" : ";") + p.strings->language;
  UINTN needed = all.size() + 1;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, all.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR8 *primary, CHAR8 *secondary,
                                              UINTN *size) {
  if (!primary || !size || (!secondary && *size > 0)) return EFI_INVALID_PARAMETER;
  List *l = Find(handle);
  if (!l) return EFI_NOT_FOUND;
  for (const auto &p : l->packages) {
    if (!p.strings || !SameTag(p.strings->language, primary)) continue;
    // Read from the package bytes because the parsed language was cut at the first ';'. The header
    // survives re-encoding, so the secondary tags are still there after string edits.
    const char *tag = reinterpret_cast<const char *>(Bytes(p).data() + offsetof(EFI_HII_STRING_PACKAGE_HDR, Language));
    const char *semi = std::strchr(tag, ';');
    // What follows the first ';' is returned as it stands: "en-US;x-a;x-b" gives "x-a;x-b".
    // Without secondary tags the result is an empty string and success, not an error.
    std::string rest = semi ? semi + 1 : "";
    UINTN needed = rest.size() + 1;
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(secondary, rest.c_str(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }
  // The list exists but none of its string packages has this primary language.
  return EFI_INVALID_LANGUAGE;
}

}  // namespace sim
