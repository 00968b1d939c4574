// An HII database and string protocol in front of the simulated database: every call is
// counted and forwarded, and the database can be told to refuse the package list of one
// GUID, as a full or failing database would. Installed in place of the database's own
// protocols, so the driver under test binds it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "sim/hii/hii_database.h"
#include "sim/platform.h"

namespace setup::testing {

class HiiProxy {
 public:
  // Creates the database on the platform and installs the proxy's two protocols.
  static HiiProxy &Install(sim::Platform &platform);
  explicit HiiProxy(sim::HiiDatabase &db);

  sim::HiiDatabase &db() { return db_; }
  // NewPackageList of this GUID answers EFI_OUT_OF_RESOURCES.
  void RefuseList(const EFI_GUID &guid) { refused_ = guid; }
  // GetLanguages answers the list without its terminating NUL, as a faulty database might.
  void DropLanguageTerminator(bool drop) { dropTerminator_ = drop; }
  bool DropsLanguageTerminator() const { return dropTerminator_; }
  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &dbIface_.proto; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &strIface_.proto; }
  size_t Calls() const;  // every call through either protocol
  const std::map<std::string, size_t> &CallsByName() const { return calls_; }
  void Count(const char *name) { ++calls_[name]; }
  bool Refuses(const EFI_GUID &guid) const { return refused_ && GuidEquals(*refused_, guid); }
  // Host CPU time spent inside the database, for figures that leave it out.
  double DatabaseMilliseconds() const { return databaseMs_; }
  struct Timer {
    explicit Timer(HiiProxy &p);
    ~Timer();
    HiiProxy &proxy;
    double start;
  };

  struct DbIface {
    EFI_HII_DATABASE_PROTOCOL proto;
    HiiProxy *self;
  };
  struct StrIface {
    EFI_HII_STRING_PROTOCOL proto;
    HiiProxy *self;
  };

 private:
  sim::HiiDatabase &db_;
  DbIface dbIface_{};
  StrIface strIface_{};
  std::optional<EFI_GUID> refused_;
  std::map<std::string, size_t> calls_;
  double databaseMs_ = 0;
  bool dropTerminator_ = false;
};

}  // namespace setup::testing
