// UEFI variables: GetVariable, SetVariable, GetNextVariableName and QueryVariableInfo with
// the size negotiation and attribute rules of the UEFI specification. Non-volatile
// variables live in an NvStore that outlives a platform (a simulated reboot) and can be
// kept in a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class Platform;

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// Limits of the flash store: name (with its terminator) plus data of one variable, and all
// records together, each costing kVariableRecordOverhead bytes besides its name and data.
inline constexpr size_t kMaxVariableSize = 0x10000;
inline constexpr size_t kMaxStorageSize = 0x40000;
inline constexpr size_t kVariableRecordOverhead = 32;

// The flash part of the variable store. With a path it is loaded from that file when
// created (a missing file is an empty store; an unreadable or inconsistent one is moved to
// "<path>.corrupt", Error() says why, and the store starts empty) and written back after
// every change. A store is taken whole or not at all: a file with a damaged record, two
// records of the same name and GUID, a record the store could not hold (empty name,
// attributes SetVariable would refuse or that are not non-volatile, beyond the limits
// above) is refused as a whole.
//
// File format (text, UTF-8, one variable per line, in store order):
//   line 1:  "sim-nv-variables 2"
//   then:    <guid> <attributes> <name> <data>
//   <guid>   as 8-4-4-4-12 hex digits, e.g. 8be4df61-93ca-11d2-aa0d-00e098032b8c
//   <attributes> 8 hex digits
//   <name>   the UCS-2 name as 4 hex digits per code unit, no terminator
//   <data>   hex bytes ("-" if empty)
//   last:    "checksum <8 hex digits>": CRC-32 (IEEE 802.3) of every byte before this line
// Lines starting with '#' and empty lines are ignored (but covered by the checksum).
class NvStore {
 public:
  NvStore() = default;
  explicit NvStore(std::string path);

  const std::vector<Variable> &Records() const { return records_; }
  // Takes records the store can hold (see Check) and writes the file when file-backed;
  // others are refused, the store stays as it was and Error() says why.
  bool Replace(const std::vector<Variable> &records);
  // The same for a caller that builds the whole list anew at every change: taken, the
  // records are the store's and records holds what the store held before (whose buffers
  // the caller's next list reuses); refused, neither changes.
  bool Take(std::vector<Variable> &records);
  const std::string &Path() const { return path_; }
  // Error of the last load or save; empty when fine.
  const std::string &Error() const { return error_; }

  bool Save(const std::string &path) const;
  bool Load(const std::string &path);

  static std::string Encode(const std::vector<Variable> &records);
  // What a file may hold: the non-volatile store's own records, or (a dump of a running
  // machine, as the setup viewer reads) volatile ones too; every other check is the same.
  enum class Contents { NonVolatile, AnyVariable };
  static bool Decode(const std::string &text, std::vector<Variable> *records, std::string *error,
                     Contents contents = Contents::NonVolatile);
  // Whether the store can hold these records as they are; error says why not.
  static bool Check(const std::vector<Variable> &records, std::string *error,
                    Contents contents = Contents::NonVolatile);
  static uint32_t Crc32(const std::string &bytes);

 private:
  std::string path_;
  std::vector<Variable> records_;
  mutable std::string error_;
};

class Variables {
 public:
  Variables(Platform &p, std::shared_ptr<NvStore> nv);

  // Runtime-services semantics.
  EFI_STATUS Get(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, UINTN *size, VOID *data);
  EFI_STATUS Set(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size, const VOID *data);
  EFI_STATUS Next(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid);
  EFI_STATUS QueryInfo(UINT32 attributes, UINT64 *maxStorage, UINT64 *remaining, UINT64 *maxVariable);

  // Host-side access for tests (no attribute rules).
  std::optional<Variable> Find(const std::u16string &name, const EFI_GUID &guid) const;
  void Put(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  bool Erase(const std::u16string &name, const EFI_GUID &guid);
  const std::vector<Variable> &All() const { return vars_; }
  std::shared_ptr<NvStore> Store() const { return nv_; }

  // After ExitBootServices only runtime-access variables are visible and only
  // non-volatile runtime variables can be written.
  void EnterRuntime() { runtime_ = true; }

  // Limits: name plus data of one variable, and the whole store per kind; the defaults
  // are the flash store's, and tests only lower them.
  void SetLimits(size_t maxVariable, size_t maxStorage) { maxVariable_ = maxVariable; maxStorage_ = maxStorage; }
  // The next count SetVariable calls fail with status before changing anything.
  void FailSets(EFI_STATUS status, unsigned count = 1) { failStatus_ = status; failCount_ = count; }

 private:
  Variable *Lookup(std::u16string_view name, const EFI_GUID &guid);
  bool Visible(const Variable &v) const;
  size_t Used(bool nonVolatile) const;
  void Persist();

  Platform &platform_;
  std::shared_ptr<NvStore> nv_;
  std::vector<Variable> vars_;  // store order: creation order, updates keep their place
  // Where Persist builds the list it hands the store; afterwards the store's previous
  // records, so that each write copies the records once and reuses their buffers.
  std::vector<Variable> persisted_;
  bool runtime_ = false;
  size_t maxVariable_ = kMaxVariableSize;
  size_t maxStorage_ = kMaxStorageSize;
  EFI_STATUS failStatus_ = EFI_SUCCESS;
  unsigned failCount_ = 0;
};

}  // namespace sim
