/*
 * Runs simulated boots one after another on platforms that are thrown away, while the variable
 * store, the image lists and the hooks stay in the Boot object. Run powers on, which refills the
 * firmware volume and calls the hooks, then executes the steps. Platform work goes through Guard,
 * which turns a reset or hang exception into an entry in the report; from then on further guarded
 * work is skipped.
 */
#include "sim/boot.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

// Searches from the newest entry back, so a file loaded twice reports its second result.
EFI_STATUS BootReport::StatusOf(const EFI_GUID &file) const {
  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it)
    if (GuidEquals(it->file, file)) return it->status;
  return EFI_NOT_STARTED;
}

BootStep LoadDriver(const EFI_GUID &file) {
  return [file](Boot &b) { b.LoadDriver(file); };
}

BootStep InstallProtocol(const EFI_GUID &protocol, VOID *iface) {
  return [protocol, iface](Boot &b) { b.InstallProtocol(protocol, iface); };
}

BootStep EndOfDxe() {
  return [](Boot &b) { b.SignalEndOfDxe(); };
}

// Guard is needed here because fn receives the bare platform; the other step makers call Boot
// methods that guard themselves.
BootStep Do(std::function<void(Platform &)> fn) {
  return [fn = std::move(fn)](Boot &b) { b.Guard([&] { fn(b.platform()); }); };
}

// nv_ is built from options_, so options_ must stay declared before it in the class. A store error
// is printed and does not stop construction.
Boot::Boot(Options options)
    : options_(std::move(options)),
      nv_(options_.nvFile.empty() ? std::make_shared<NvStore>() : std::make_shared<NvStore>(options_.nvFile)) {
  if (!nv_->Error().empty()) std::fprintf(stderr, "sim: %s (starting with no variables)\n", nv_->Error().c_str());
}

Boot::~Boot() { PowerOff(); }

Boot &Boot::AddDriver(const EFI_GUID &file, std::string name, EFI_IMAGE_ENTRY_POINT entry) {
  images_.push_back({file, std::move(name), entry, ImageKind::Driver});
  // A running platform gets the image at once. The name is read back from the list because the
  // parameter has been moved from.
  if (platform_) platform_->fv().AddImage(file, images_.back().name, entry, ImageKind::Driver);
  return *this;
}

Boot &Boot::AddApplication(const EFI_GUID &file, std::string name, EFI_IMAGE_ENTRY_POINT entry) {
  images_.push_back({file, std::move(name), entry, ImageKind::Application});
  if (platform_) platform_->fv().AddImage(file, images_.back().name, entry, ImageKind::Application);
  return *this;
}

Boot &Boot::AddRawFile(const EFI_GUID &file, std::vector<uint8_t> data) {
  raw_.push_back({file, data});
  if (platform_) platform_->fv().AddRawSectionFile(file, std::move(data));
  return *this;
}

Boot &Boot::OnPowerOn(PlatformHook hook) {
  hooks_.push_back(std::move(hook));
  return *this;
}

Platform &Boot::PowerOn() {
  // The old platform is destroyed first; otherwise both would exist while the new one is
  // constructed.
  PowerOff();
  PlatformOptions o;
  o.nv = nv_;
  o.quietFaults = options_.quietFaults;
  platform_ = std::make_unique<Platform>(std::move(o));
  report_ = BootReport{};
  report_.number = ++count_;
  for (auto &i : images_) platform_->fv().AddImage(i.file, i.name, i.entry, i.kind);
  for (auto &r : raw_) platform_->fv().AddRawSectionFile(r.file, r.data);
  for (auto &h : hooks_) Guard([&] { h(*platform_); });
  return *platform_;
}

void Boot::PowerOff() { platform_.reset(); }

Platform &Boot::platform() {
  if (!platform_) {
    std::fprintf(stderr, "sim: Boot::platform() before PowerOn()\n");
    std::abort();
  }
  return *platform_;
}

// Catches SystemReset and Hang alone; other exceptions pass through to the caller.
bool Boot::Guard(const std::function<void()> &fn) {
  if (!platform_ || report_.Ended()) return false;
  try {
    fn();
  } catch (const SystemReset &r) {
    report_.reset = r.record;
  } catch (const Hang &h) {
    report_.hang = h.reason;
  }
  return !report_.Ended();
}

EFI_STATUS Boot::LoadDriver(const EFI_GUID &file) {
  DriverResult r{file, "", nullptr, EFI_ABORTED};
  for (auto &i : images_)
    if (GuidEquals(i.file, file)) r.name = i.name;
  if (!platform_ || report_.Ended()) return EFI_ABORTED;
  // The result is recorded before the entry point runs so that a reset inside it still
  // shows which driver was starting.
  report_.drivers.push_back(r);
  // An index stays valid if a nested load grows the vector, where a reference could dangle. When
  // the entry point resets, the status remains the preset EFI_ABORTED.
  size_t index = report_.drivers.size() - 1;
  Guard([&] {
    EFI_HANDLE image = nullptr;
    EFI_STATUS s = platform_->LoadDriver(file, &image);
    report_.drivers[index].image = image;
    report_.drivers[index].status = s;
  });
  return report_.drivers[index].status;
}

EFI_HANDLE Boot::InstallProtocol(const EFI_GUID &protocol, VOID *iface) {
  EFI_HANDLE h = nullptr;
  Guard([&] { h = platform_->InstallProtocol(protocol, iface); });
  return h;
}

void Boot::SignalEndOfDxe() {
  Guard([&] { platform_->SignalEndOfDxe(); });
}

const BootReport &Boot::Run(const std::vector<BootStep> &steps) {
  PowerOn();
  for (auto &s : steps) {
    if (report_.Ended()) break;
    s(*this);
  }
  return report_;
}

}  // namespace sim
