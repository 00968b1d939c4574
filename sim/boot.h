// A simulated boot: power on a fresh platform that keeps the non-volatile variables of
// the previous boot, fill its firmware volume, load drivers the way the firmware core
// does (LoadImage + StartImage with the image handle and the system table), install
// platform protocols in the order the test chooses, signal end-of-DXE, and power on
// again. A reset or a hang inside the boot ends it and is recorded in the report.
//
//   sim::Boot boot;                                   // NV variables live here
//   boot.AddDriver(kDriverFile, "MyDriver", MyDriverEntry);
//   boot.Run({sim::LoadDriver(kDriverFile),
//             sim::InstallProtocol(kServiceGuid, &service),
//             sim::EndOfDxe()});
//   EXPECT_EQ(boot.Report().StatusOf(kDriverFile), EFI_SUCCESS);
//   boot.Run({...});                                  // second boot, same NV variables
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/platform.h"

namespace sim {

struct DriverResult {
  EFI_GUID file;
  std::string name;
  EFI_HANDLE image;  // null when LoadImage failed
  EFI_STATUS status;  // of LoadImage when it failed, else of StartImage
};

struct BootReport {
  int number = 0;  // 1 for the first boot
  std::vector<DriverResult> drivers;
  std::optional<ResetRecord> reset;  // the boot ended in ResetSystem
  std::optional<std::string> hang;   // the boot ended waiting forever
  bool Ended() const { return reset.has_value() || hang.has_value(); }
  // Status of the last load of that file; EFI_NOT_STARTED when it was not loaded.
  EFI_STATUS StatusOf(const EFI_GUID &file) const;
};

class Boot;
using BootStep = std::function<void(Boot &)>;

// Steps for Boot::Run.
BootStep LoadDriver(const EFI_GUID &file);
BootStep InstallProtocol(const EFI_GUID &protocol, VOID *iface);
BootStep EndOfDxe();
BootStep Do(std::function<void(Platform &)> fn);

class Boot {
 public:
  struct Options {
    // Keep the non-volatile variables in this file (loaded at construction when it
    // exists, written on every change); empty keeps them in memory only.
    std::string nvFile;
    bool quietFaults = false;
  };
  Boot() : Boot(Options{}) {}
  explicit Boot(Options options);
  ~Boot();
  Boot(const Boot &) = delete;
  Boot &operator=(const Boot &) = delete;

  // Firmware-volume contents of every boot from now on.
  Boot &AddDriver(const EFI_GUID &file, std::string name, EFI_IMAGE_ENTRY_POINT entry);
  Boot &AddApplication(const EFI_GUID &file, std::string name, EFI_IMAGE_ENTRY_POINT entry);
  Boot &AddRawFile(const EFI_GUID &file, std::vector<uint8_t> data);  // one EFI_SECTION_RAW
  // Runs on each new platform before any step (HII database, USB bus, device models).
  Boot &OnPowerOn(PlatformHook hook);

  // A new platform (the previous one, if any, is powered off first).
  Platform &PowerOn();
  void PowerOff();
  bool PoweredOn() const { return platform_ != nullptr; }
  Platform &platform();

  // Steps of the running boot. After the boot ended (reset, hang) they do nothing and
  // return EFI_ABORTED / null.
  EFI_STATUS LoadDriver(const EFI_GUID &file);
  EFI_HANDLE InstallProtocol(const EFI_GUID &protocol, VOID *iface);
  void SignalEndOfDxe();
  // Runs fn inside the boot: a reset or hang ends the boot instead of escaping. False
  // when the boot has ended (now or before).
  bool Guard(const std::function<void()> &fn);

  // PowerOn, then the steps in order; stops early when the boot ends.
  const BootReport &Run(const std::vector<BootStep> &steps);

  const BootReport &Report() const { return report_; }
  int Count() const { return count_; }
  std::shared_ptr<NvStore> Nv() const { return nv_; }

 private:
  struct Image {
    EFI_GUID file;
    std::string name;
    EFI_IMAGE_ENTRY_POINT entry;
    ImageKind kind;
  };
  struct RawFile {
    EFI_GUID file;
    std::vector<uint8_t> data;
  };

  Options options_;
  std::shared_ptr<NvStore> nv_;
  std::vector<Image> images_;
  std::vector<RawFile> raw_;
  std::vector<PlatformHook> hooks_;
  std::unique_ptr<Platform> platform_;
  BootReport report_;
  int count_ = 0;
};

}  // namespace sim
