// The simulated HII database and HII string protocol, following the UEFI specification:
// package lists are checked op-code by op-code before they are accepted, kept as they
// came, and exported unchanged unless a string was changed through the string protocol.
// When the driver handle carries a device path, a device-path package with it is added
// to the list (after the list's own packages).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi/uefi.h"
#include "uefi/format/hii_package.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/hii_string.h"
#include "tools/formsdump/ifr_reader.h"

namespace sim {

class Platform;

class HiiDatabase {
 public:
  explicit HiiDatabase(Platform &platform);
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Creates the database on the platform and installs both protocols on one handle.
  static HiiDatabase &Install(Platform &platform);
  // Lists of at least this many bytes that passed the checks once are not checked or
  // parsed again in this process (default 64 KiB: the setup driver's lists). A fixture
  // whose driver registers the same small list for every input may lower it; a fuzz
  // target that feeds lists must not, or identical inputs would take different paths.
  static void SetParseCacheMinimum(size_t bytes);

  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &db_.proto; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &str_.proto; }

  // Database services (the protocol thunks call these).
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER *list);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *bufferLength, EFI_HII_HANDLE *handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN *bufferSize, EFI_HII_PACKAGE_LIST_HEADER *buffer);
  EFI_STATUS RegisterPackageNotify(UINT8 type, const EFI_GUID *guid, EFI_HII_DATABASE_NOTIFY fn,
                                   EFI_HII_DATABASE_NOTIFY_TYPE notifyType, EFI_HANDLE *notifyHandle);
  EFI_STATUS UnregisterPackageNotify(EFI_HANDLE notifyHandle);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver);

  // String services.
  EFI_STATUS NewString(EFI_HII_HANDLE list, EFI_STRING_ID *id, const CHAR8 *language, const CHAR16 *languageName,
                       const CHAR16 *text);
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *text, UINTN *size,
                       EFI_FONT_INFO **font);
  EFI_STATUS SetString(EFI_HII_HANDLE list, EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *text);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE list, const CHAR8 *primary, CHAR8 *secondary, UINTN *size);

  // For tests: why the last package list was refused, and what the database holds.
  const std::string &LastRefusal() const { return lastRefusal_; }
  size_t ListCount() const { return lists_.size(); }
  std::vector<EFI_HII_HANDLE> Handles() const;  // registration order
  // The exported bytes of one list (empty when the handle is unknown).
  std::vector<uint8_t> Export(EFI_HII_HANDLE handle) const;
  // The packages of one type in a list, each from its package header on, without
  // exporting the rest (string packages are large).
  std::vector<std::vector<uint8_t>> PackagesOf(EFI_HII_HANDLE handle, uint8_t type) const;
  // Changes whenever a package list is added, removed or updated.
  uint64_t Generation() const { return generation_; }

  // One form package read into form sets: what formsdump::ReadFormPackage left and
  // whether it accepted the package. Read once per package the first time it is asked
  // for (the routing, the browser and drivers all want the same sets); a package is
  // never changed in place, so the reading stays valid while the list holds it.
  struct FormsRead {
    bool ok = false;
    std::vector<formsdump::FormSet> sets;
  };
  // The form packages of a list in their order, read (empty when the handle is unknown).
  std::vector<std::shared_ptr<const FormsRead>> FormSetsOf(EFI_HII_HANDLE handle) const;
  // A driver that read its form package before handing it in gives that reading to the
  // list's form package of exactly these bytes (not yet read), instead of a second one.
  void ShareFormsRead(EFI_HII_HANDLE handle, const uint8_t *bytes, size_t size,
                      const std::shared_ptr<const FormsRead> &read);

 private:
  struct Strings {
    std::string language;  // primary tag as stored
    std::vector<uint8_t> header;  // the package header up to the string blocks, kept as it came
    std::map<uint16_t, std::u16string> text;
    uint16_t maxId = 0;
  };
  struct Package {
    uint8_t type = 0;
    // As received, or re-encoded from the strings after a change. A change only marks
    // them stale: the string writers set hundreds of texts in a row, and the encoding
    // is made when the bytes are next read (Bytes()).
    mutable std::vector<uint8_t> bytes;
    mutable bool stale = false;
    // String packages only. Shared with the parse cache and other lists registered from
    // the same bytes until a string changes (MutableStrings copies it then).
    std::shared_ptr<const Strings> strings;
    // Form packages only: their reading, made when first asked for (FormSetsOf).
    mutable std::shared_ptr<const FormsRead> forms;
  };
  struct List {
    EFI_GUID guid{};
    EFI_HANDLE driver = nullptr;
    std::vector<Package> packages;  // without the END package
  };
  struct Notify {
    UINT8 type;
    EFI_GUID guid;
    bool anyGuid;
    EFI_HII_DATABASE_NOTIFY fn;
    EFI_HII_DATABASE_NOTIFY_TYPE when;
  };
  struct DbIface {
    EFI_HII_DATABASE_PROTOCOL proto;
    HiiDatabase *self;
  };
  struct StrIface {
    EFI_HII_STRING_PROTOCOL proto;
    HiiDatabase *self;
  };

  class ParseCache;

  List *Find(EFI_HII_HANDLE handle);
  const List *Find(EFI_HII_HANDLE handle) const;
  bool Refuse(const std::string &why);
  bool ParsePackages(const EFI_HII_PACKAGE_LIST_HEADER *list, std::vector<Package> &out);
  static void Parse(const uint8_t *data, uint32_t length, std::vector<Package> &out);
  static Strings &MutableStrings(Package &pkg);
  static size_t ExportSize(const List &list);
  static void ExportInto(const List &list, uint8_t *out);
  static void Rebuild(const Package &pkg);
  static const std::vector<uint8_t> &Bytes(const Package &pkg);
  const Strings *StringsFor(const List &list, const CHAR8 *language) const;
  void NotifyAll(EFI_HII_DATABASE_NOTIFY_TYPE when, const Package &pkg, EFI_HII_HANDLE handle);

  Platform &platform_;
  DbIface db_{};
  StrIface str_{};
  std::list<List> lists_;  // stable addresses serve as EFI_HII_HANDLE values
  std::list<Notify> notifies_;
  std::string lastRefusal_;
  uint64_t generation_ = 0;
};

}  // namespace sim
