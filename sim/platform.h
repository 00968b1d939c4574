// The simulated UEFI platform: one EFI_SYSTEM_TABLE with complete boot-services and
// runtime-services tables, backed by the service areas below. Table functions carry no
// context, so the platform under construction becomes Platform::Current() and stays so
// until it is destroyed; only one platform exists at a time. Create a fresh one per test.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "uefi/uefi.h"
#include "sim/clock.h"
#include "sim/events.h"
#include "sim/images.h"
#include "sim/memory.h"
#include "sim/ports.h"
#include "sim/protocols.h"
#include "sim/variables.h"

namespace sim {

// Something driver code did that firmware would not survive or would assert on
// (double free, TPL misuse, ...). Recorded, printed to stderr, and the call fails.
struct Fault {
  std::string kind;
  std::string detail;
};

struct ResetRecord {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::vector<uint8_t> data;
};

// ResetSystem never returns: it throws this through the driver frames to whoever
// catches it (the boot harness, or a test).
struct SystemReset : std::exception {
  explicit SystemReset(ResetRecord r) : record(std::move(r)) {}
  const char *what() const noexcept override {
    return "ResetSystem: the simulated machine resets (catch it with sim::Boot or sim::CatchReset)";
  }
  ResetRecord record;
};

class Platform;
using PlatformHook = std::function<void(Platform &)>;

struct PlatformOptions {
  // Non-volatile variables of the previous boot; a new empty store when null.
  std::shared_ptr<NvStore> nv;
  // Run at the end of construction, in order: platform protocols, device models.
  std::vector<PlatformHook> setup;
  // Faults go to stderr unless quiet (tests that provoke them on purpose).
  bool quietFaults = false;
  // Name GUID of the platform's firmware volume.
  EFI_GUID fvName = {0x5c1e6f2a, 0x3b77, 0x4d0e, {0x9a, 0x51, 0x6e, 0x20, 0x7f, 0x4c, 0x88, 0x13}};
};

class Platform {
 public:
  explicit Platform(PlatformOptions options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The live platform; Current() aborts when there is none.
  static Platform &Current();
  static Platform *CurrentOrNull();

  EFI_SYSTEM_TABLE *SystemTable() { return &st_; }
  EFI_BOOT_SERVICES *BootServices() { return &bs_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &rt_; }
  // Image handle of the firmware core, parent of every image the platform loads.
  EFI_HANDLE CoreImageHandle() const { return coreImage_; }

  Clock &clock() { return clock_; }
  Memory &memory() { return memory_; }
  Events &events() { return events_; }
  Protocols &protocols() { return protocols_; }
  PortBus &ports() { return ports_; }
  CpuModel &cpu() { return cpu_; }
  Variables &variables() { return *variables_; }
  Images &images() { return images_; }
  FirmwareVolume &fv() { return *fv_; }

  // Installs one protocol (on a new handle when handle is null) as a platform component
  // would, notifications included; returns the handle. A failure is a fault and null.
  EFI_HANDLE InstallProtocol(const EFI_GUID &protocol, VOID *iface, EFI_HANDLE handle = nullptr);
  // Loads and starts an image of the firmware volume as the firmware core does.
  EFI_STATUS LoadDriver(const EFI_GUID &file, EFI_HANDLE *image = nullptr);
  // Signals the PI end-of-DXE event group.
  void SignalEndOfDxe();
  void SignalGroup(const EFI_GUID &group) { events_.SignalGroup(group); }
  // Signals the exit-boot-services group and moves variables to runtime rules.
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN mapKey);
  bool AtRuntime() const { return atRuntime_; }

  // Configuration table.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, VOID *table);
  VOID *ConfigurationTable(const EFI_GUID &guid) const;

  // Time of day: runs with the virtual clock from the last set point.
  EFI_STATUS GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *caps) const;
  EFI_STATUS SetTime(const EFI_TIME *time);

  // Faults.
  void RecordFault(std::string kind, std::string detail);
  const std::vector<Fault> &Faults() const { return faults_; }
  size_t FaultCount(const std::string &kind) const;
  void ClearFaults() { faults_.clear(); }
  void SetQuietFaults(bool quiet) { quiet_ = quiet; }

  // ResetSystem: records the request and throws SystemReset.
  [[noreturn]] void Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const VOID *data);
  const std::vector<ResetRecord> &Resets() const { return resets_; }

  // Console: what was written to ConOut and StdErr, and keys for ConIn.
  const std::u16string &ConsoleOutput() const { return console_; }
  std::string ConsoleText() const;  // the same, narrowed to ASCII ('?' for the rest)
  void PushKey(EFI_INPUT_KEY key);

  // Objects that live as long as the platform (device models, HII database, USB bus),
  // destroyed before the platform's own services, last attached first.
  template <class T>
  T &Attach(std::unique_ptr<T> object) {
    T &ref = *object;
    extensions_.push_back({std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))});
    return ref;
  }
  template <class T>
  T *Get() const {
    for (auto it = extensions_.rbegin(); it != extensions_.rend(); ++it)
      if (it->type == std::type_index(typeid(T))) return static_cast<T *>(it->object.get());
    return nullptr;
  }

  // Used by the table thunks.
  EFI_STATUS ConsoleWrite(const CHAR16 *text);
  EFI_STATUS ConsoleReadKey(EFI_INPUT_KEY *key);
  UINT64 NextMonotonicCount() { return ++monotonic_; }
  uint32_t NextHighMonotonicCount() { return static_cast<uint32_t>((monotonic_ += 1ull << 32) >> 32); }
  void RefreshTableCrcs();

 private:
  struct Extension {
    std::type_index type;
    std::shared_ptr<void> object;
  };

  EFI_SYSTEM_TABLE st_{};
  EFI_BOOT_SERVICES bs_{};
  EFI_RUNTIME_SERVICES rt_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL conIn_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut_{};
  SIMPLE_TEXT_OUTPUT_MODE conOutMode_{};

  std::vector<Fault> faults_;
  bool quiet_ = false;
  Clock clock_;
  Memory memory_{*this};
  Events events_{*this};
  Protocols protocols_{*this};
  PortBus ports_{*this};
  CpuModel cpu_{*this};
  Images images_{*this};
  std::unique_ptr<Variables> variables_;
  std::unique_ptr<FirmwareVolume> fv_;
  EFI_HANDLE coreImage_ = nullptr;
  EFI_HANDLE consoleHandle_ = nullptr;
  EFI_EVENT waitForKey_ = nullptr;

  std::vector<EFI_CONFIGURATION_TABLE> configTable_;
  // Time of day at clock time timeSetNs_: seconds since 1970-01-01 (local) and the
  // nanoseconds within that second.
  int64_t timeBaseSeconds_ = 0;
  uint64_t timeBaseNs_ = 0;
  uint64_t timeSetNs_ = 0;
  INT16 timeZone_ = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 daylight_ = 0;
  std::vector<ResetRecord> resets_;
  std::u16string console_;
  std::vector<EFI_INPUT_KEY> keys_;
  UINT64 monotonic_ = 0;
  bool atRuntime_ = false;
  std::vector<Extension> extensions_;
};

// Fills every slot of the tables (defined beside the services they route to).
void FillBootServices(EFI_BOOT_SERVICES &bs);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &rt);

// CRC-32 as UEFI tables use it (IEEE 802.3 polynomial, reflected).
uint32_t Crc32(const void *data, size_t size);

// Calls fn, catching a SystemReset; returns the reset when one happened.
std::optional<ResetRecord> CatchReset(const std::function<void()> &fn);

}  // namespace sim
