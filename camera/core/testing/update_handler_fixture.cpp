/*
 * Keeps one simulated laptop ready for many update deliveries without building it anew each time.
 * Build sets it up and TakeBaseline records its state; Deliver hands over a capsule, describes
 * what changed against that baseline, and has Restore put the state back. Unrestorable names
 * changes that Restore does not undo, and when it or the checks at the end of Restore object,
 * Deliver calls Build again. State that a delivery can newly change has to be either copied back
 * or checked, or it carries over into the next delivery.
 */
#include "camera/core/testing/update_handler_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "camera/core/guids.h"
#include "camera/core/state.h"
#include "camera/core/update_handler.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/pcd/pcd_service.h"
#include "sim/crypto/crypto_service.h"
#include "sim/hii/hii_database.h"
#include "uefi/platform/companion_updater.h"
#include "uefi/protocol/hii_database.h"

namespace camera::testing {

namespace {

// Restored by copy, so every one of these must be plain data.
static_assert(std::is_trivially_copyable_v<platform::CameraModel>);
static_assert(std::is_trivially_copyable_v<camera::CameraDriver>);
static_assert(std::is_trivially_copyable_v<platform::PcdService>);
static_assert(std::is_trivially_copyable_v<platform::EmbeddedController>);
static_assert(std::is_trivially_copyable_v<platform::PmTimer>);
static_assert(std::is_trivially_copyable_v<platform::CompanionUpdaterState>);

// Compares raw bytes, padding included, so a difference in padding alone also counts as a change.
template <class T>
bool SameBytes(const T &a, const T &b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Position matters: the same variables in another order count as changed.
bool SameVariables(const std::vector<sim::Variable> &a, const std::vector<sim::Variable> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || !SameBytes(a[i].guid, b[i].guid) || a[i].attributes != b[i].attributes ||
        a[i].data != b[i].data)
      return false;
  return true;
}

// The defaulted comparison takes in each member, so a count added here is checked by Unrestorable
// without further code. CountEvents fills the struct by position and must keep the same order.
struct EventCensus {
  size_t created, open, pending;
  uint64_t signals;
  size_t timersPending;
  uint64_t timersScheduled;
  bool operator==(const EventCensus &) const = default;
};

EventCensus CountEvents(sim::Platform &p) {
  return {p.events().CreatedEventCount(), p.events().OpenEventCount(), p.events().PendingNotifications(),
          p.events().SignalCount(),       p.clock().PendingCount(),    p.clock().ScheduledCount()};
}

// Declared apart from its definition because GCC does not accept the attribute after the
// parameters of a definition. It has the compiler check the arguments from the third on against
// the format.
void Appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string &out, const char *format, ...) {
  // Text past 511 characters is cut, newline included, which a variable with long data can reach.
  // The console text is added with += and so is not bound by this.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

// A null text gives an empty string, and limit bounds the read when no terminator comes.
// Characters from 0x80 up turn into '?', so 'A' followed by 0x00E9 gives "A?".
std::string Narrow(const CHAR16 *text, size_t limit) {
  std::string s;
  for (size_t i = 0; text != nullptr && i < limit && text[i] != 0; ++i) s.push_back(text[i] < 0x80 ? (char)text[i] : '?');
  return s;
}

// Two upper-case digits for each byte: 0A and FF give "0AFF".
std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  for (uint8_t b : bytes) Appendf(s, "%02X", b);
  return s;
}

}  // namespace

// Holds two sorts of values: copies that Restore writes back, such as the driver, the model and
// the flash, and counts or snapshots that are compared to tell whether that is enough.
struct UpdateHandlerFixture::Baseline {
  camera::CameraDriver driver;
  platform::CameraModel model;
  // Kept beside the model because the model is plain data, which a vector cannot be part of.
  std::vector<uint8_t> flash;
  platform::PcdService pcd;
  platform::EmbeddedController ec;
  platform::PmTimer pmTimer;
  platform::CompanionUpdaterState companion;
  UINTN registrationCount, progressCount, attemptCount;
  platform::FwRegistration registrations[platform::FwUpdateService::kMaxRegistrations];
  std::vector<sim::Variable> variables;
  sim::Protocols::Census protocols;
  EventCensus events;
  // Time left until the deadline, not the deadline itself, as the virtual clock is not turned
  // back.
  uint64_t deadlineMargin;
  size_t hiiLists;
  size_t outstanding, poolBytes;
  uint64_t newestLive;  // sequence of the newest block live at the baseline
  size_t console, resets;
  size_t cryptoLive, cryptoBadFrees, cryptoVerifies;
};

UpdateHandlerFixture::UpdateHandlerFixture(const sim::RsaKey &SigningKey) : key_(SigningKey) {
  // The driver registers the same string list for every capsule: check and parse it once.
  sim::HiiDatabase::SetParseCacheMinimum(0);
  Build();
}

// Defined here, where Baseline is complete, because deleting one needs its full type.
UpdateHandlerFixture::~UpdateHandlerFixture() = default;

void UpdateHandlerFixture::Build() {
  baseline_.reset();
  // The old laptop goes before the new one is made. With make_unique alone, the new one would be
  // constructed while the old still lived, and both use process-wide state such as the driver's
  // gCamera.
  laptop_.reset();
  laptop_ = std::make_unique<sim::board::Laptop>();
  sim::board::Laptop &l = *laptop_;
  l.platform().SetQuietFaults(true);
  // Freed pool goes straight back to the host: nothing a delivery frees outlives it.
  l.platform().memory().SetQuarantineLimit(0);
  PrepareUpdateIntake(l, key_);
  platform::CameraModelConfig camera;
  platform::DefaultCameraConfig(&camera);
  // The same release that PrepareUpdateIntake puts in the camera record, so the record and the
  // device agree when the driver loads.
  camera.Identity.BcdDevice = kCameraRelease;
  camera.Kind = 'k';  // as AddBuiltInCamera
  l.usb().AddCamera(camera, kFlashSize);
  l.LoadDriver();
  l.InstallUpdateService();
  // Last, so that what the driver and the update service set up belongs to the baseline and is not
  // taken for something a delivery left behind.
  TakeBaseline();
}

void UpdateHandlerFixture::TakeBaseline() {
  sim::board::Laptop &l = *laptop_;
  sim::Platform &p = l.platform();
  auto b = std::make_unique<Baseline>();
  b->driver = camera::gCamera;
  b->model = l.usb().Camera();
  b->flash = l.usb().CameraFlash();
  b->pcd = platform::PcdServiceInstance();
  b->ec = l.ec();
  b->pmTimer = l.pmTimer();
  b->companion = platform::CompanionUpdater();
  const platform::FwUpdateService &s = l.service();
  b->registrationCount = s.RegistrationCount;
  b->progressCount = s.ProgressCount;
  b->attemptCount = s.AttemptCount;
  // The whole array is copied, unused slots included, and Unrestorable compares it at the same
  // size.
  std::memcpy(b->registrations, s.Registrations, sizeof b->registrations);
  b->variables = p.variables().All();
  b->protocols = p.protocols().Count();
  b->events = CountEvents(p);
  b->deadlineMargin = p.clock().DeadlineNs() - p.clock().NowNs();
  b->hiiLists = p.Get<sim::HiiDatabase>()->ListCount();
  std::vector<sim::Allocation> live = p.memory().Outstanding();
  b->outstanding = live.size();
  b->poolBytes = p.memory().PoolBytes();
  // Relies on Outstanding listing blocks by rising sequence, so the last is the newest. It is 0
  // when nothing is live.
  b->newestLive = live.empty() ? 0 : live.back().sequence;
  b->console = p.ConsoleOutput().size();
  b->resets = p.Resets().size();
  sim::CryptoService *crypto = sim::CryptoService::Current();
  b->cryptoLive = crypto->LiveContexts();
  b->cryptoBadFrees = crypto->BadFrees();
  b->cryptoVerifies = crypto->VerifyCalls().size();
  baseline_ = std::move(b);
}

// Why the laptop cannot be put back after a delivery; empty when it can.
std::string UpdateHandlerFixture::Unrestorable() const {
  // Gives the first reason found and changes nothing. The text ends up in rebuildReason_.
  sim::board::Laptop &l = *laptop_;
  sim::Platform &p = l.platform();
  const Baseline &b = *baseline_;
  if (!p.Faults().empty()) return "a fault";
  if (p.Resets().size() != b.resets) return "a reset";
  if (p.ConsoleOutput().size() != b.console) return "console output";
  if (!SameVariables(p.variables().All(), b.variables)) return "a variable changed";
  if (!(p.protocols().Count() == b.protocols)) return "the protocol database changed";
  if (!(CountEvents(p) == b.events)) return "events or timers changed";
  const platform::CameraModel &m = l.usb().Camera();
  // A restart or a disconnect reaches beyond the model, so copying the model back would not undo
  // it.
  if (m.Attached != b.model.Attached || m.Generation != b.model.Generation ||
      m.RestartPending != b.model.RestartPending || m.RestartCount != b.model.RestartCount)
    return "the camera restarted or left the bus";
  if (!SameBytes(platform::CompanionUpdater(), b.companion)) return "the companion updater ran";
  const platform::FwUpdateService &s = l.service();
  if (s.RegistrationCount != b.registrationCount ||
      std::memcmp(s.Registrations, b.registrations, sizeof b.registrations) != 0)
    return "a registration changed";
  const camera::CameraUpdateState &state = camera::gCamera.State;
  // StringPackageHandle is left out on purpose of this comparison's result: a new string list is
  // expected, and Restore removes it.
  if (state.CompanionImageHandle != b.driver.State.CompanionImageHandle ||
      state.CompanionFmp != b.driver.State.CompanionFmp ||
      !SameBytes(state.PresenceList, b.driver.State.PresenceList) || state.Service != b.driver.State.Service)
    return "the driver's bindings changed";
  sim::CryptoService *crypto = sim::CryptoService::Current();
  if (crypto->LiveContexts() != b.cryptoLive || crypto->BadFrees() != b.cryptoBadFrees)
    return "crypto contexts changed";
  return {};
}

bool UpdateHandlerFixture::Restore() {
  // Checked before anything is touched. On false the caller has to rebuild, also when a later
  // check fails with part of the state already put back.
  rebuildReason_ = Unrestorable();
  if (!rebuildReason_.empty()) return false;
  sim::board::Laptop &l = *laptop_;
  sim::Platform &p = l.platform();
  const Baseline &b = *baseline_;

  // The string list the handler registered goes, as no delivery had happened.
  camera::CameraUpdateState &state = camera::gCamera.State;
  // Removed through the live handle, which is why this comes before gCamera is overwritten below.
  // An unchanged handle means the delivery registered no list.
  if (state.StringPackageHandle != b.driver.State.StringPackageHandle && camera::gCamera.HiiDatabase != nullptr)
    camera::gCamera.HiiDatabase->RemovePackageList(camera::gCamera.HiiDatabase, state.StringPackageHandle);
  // What the delivery left in the pool (the version texts the handler keeps by design).
  for (const sim::Allocation &a : p.memory().Outstanding()) {
    // Blocks from the build stay: with newestLive 40, block 38 is kept and block 41 is freed.
    if (a.sequence <= b.newestLive) continue;
    if (a.pages)
      p.memory().FreePages((EFI_PHYSICAL_ADDRESS)(uintptr_t)a.address, a.size / 4096);
    else
      p.memory().FreePool(const_cast<void *>(a.address));
  }
  // From here on the live string handle is lost, and so are the other values the delivery left in
  // the driver.
  camera::gCamera = b.driver;

  platform::FwUpdateService &s = l.service();
  // Only the counts go back. Old records stay in their arrays, but DescribeOutcome reads no
  // further than the current count, and later deliveries write over them.
  s.ProgressCount = b.progressCount;
  s.AttemptCount = b.attemptCount;
  platform::PcdServiceInstance() = b.pcd;
  l.ec() = b.ec;
  l.pmTimer() = b.pmTimer;
  platform::CameraModel &m = l.usb().Camera();
  // Every change to the model or its flash goes through a transfer.
  if (m.TransferCount != b.model.TransferCount) {
    // Model and flash go back together, so counters such as TransferCount match the flash contents
    // again; with no transfer made, both copies are saved.
    m = b.model;
    l.usb().CameraFlash() = b.flash;
  }
  sim::CryptoService::Current()->ForgetVerifyCalls(b.cryptoVerifies);
  // Each delivery gets the same time: with a margin of 5000 ns and the clock now at 9000, the
  // deadline becomes 14000.
  p.clock().SetDeadlineNs(p.clock().NowNs() + b.deadlineMargin);

  if (p.Get<sim::HiiDatabase>()->ListCount() != b.hiiLists) {
    rebuildReason_ = "the string list stayed";
    return false;
  }
  // Blocks newer than the baseline were freed above, so a lower count or size means a block of the
  // build is gone, and that cannot be copied back.
  if (p.memory().OutstandingCount() != b.outstanding || p.memory().PoolBytes() != b.poolBytes) {
    rebuildReason_ = "pool blocks of the build were freed";
    return false;
  }
  return true;
}

// Has to run before Restore, which resets the counts and frees the blocks this reads. Reports,
// attempts and verify calls are listed from the baseline counts on, so the text covers one
// delivery, while registrations and variables are listed in full.
std::string UpdateHandlerFixture::DescribeOutcome(const uint8_t *Capsule, uint64_t ElapsedNs) const {
  sim::board::Laptop &l = *laptop_;
  sim::Platform &p = l.platform();
  const Baseline &b = *baseline_;
  std::string r;
  Appendf(r, "virtual time %llu ns\n", (unsigned long long)ElapsedNs);

  const platform::FwUpdateService &s = l.service();
  Appendf(r, "progress reports %zu\n", (size_t)(s.ProgressCount - b.progressCount));
  // The line above gives the full number of reports; the list stops at the room in the array.
  for (UINTN i = b.progressCount; i < s.ProgressCount && i < platform::FwUpdateService::kMaxProgress; ++i) {
    const platform::FwProgressReport &e = s.Progress[i];
    Appendf(r, "  %u%% last=%u args=%u,%u,%u name=%u current=%s new=%s\n", e.Percent, e.Last, e.Arg1, e.Arg2, e.Arg3,
            e.NameStringId, Narrow(e.CurrentVersionText, 16).c_str(), Narrow(e.NewVersionText, 16).c_str());
  }
  for (UINTN i = b.attemptCount; i < s.AttemptCount; ++i)
    Appendf(r, "attempt version=%#x status=%u installed=%#x\n", s.Attempts[i].AttemptedVersion, s.Attempts[i].Status,
            s.Attempts[i].InstalledVersion);
  for (UINTN i = 0; i < s.RegistrationCount; ++i)
    Appendf(r, "registration kind=%u version=%#x flags=%#x\n", s.Registrations[i].Kind, s.Registrations[i].Version,
            s.Registrations[i].Flags);

  for (const sim::Variable &v : p.variables().All())
    Appendf(r, "variable %s attributes=%#x data=%s\n", Narrow((const CHAR16 *)v.name.c_str(), 64).c_str(),
            v.attributes, Hex(v.data).c_str());

  const platform::CameraModel &m = l.usb().Camera();
  // Flash and registers enter the text as checksums, which keeps it short and still shows a
  // changed byte.
  const std::vector<uint8_t> &flash = l.usb().CameraFlash();
  Appendf(r, "camera %04X:%04X release %04X attached=%u generation=%u transfers=%u restarts=%u spi=%u programs=%u "
             "reads=%u flash crc %08X registers crc %08X\n",
          m.Identity.VendorId, m.Identity.ProductId, m.Identity.BcdDevice, m.Attached, m.Generation,
          m.TransferCount, m.RestartCount, m.SpiTransactions, m.PagePrograms, m.PageReads,
          sim::Crc32(flash.data(), flash.size()), sim::Crc32(m.Registers, sizeof m.Registers));

  for (const sim::Fault &f : p.Faults()) Appendf(r, "fault %s: %s\n", f.kind.c_str(), f.detail.c_str());
  Appendf(r, "resets %zu\n", p.Resets().size() - b.resets);
  // Both sides are made signed before the subtraction, so 10 blocks against 12 at the baseline
  // print as -2 and not as a huge number.
  Appendf(r, "pool kept %zd blocks, %zd bytes\n", (ptrdiff_t)p.memory().OutstandingCount() - (ptrdiff_t)b.outstanding,
          (ptrdiff_t)p.memory().PoolBytes() - (ptrdiff_t)b.poolBytes);
  // min keeps the start within the present output, because substr throws when the start is past
  // the end.
  r += "console " + p.ConsoleText().substr(std::min(b.console, p.ConsoleOutput().size())) + "\n";

  // The token holds an address. Less the address of the capsule it becomes an offset that does not
  // depend on where the buffer was: 0x5064 in a capsule at 0x5000 prints as 100.
  const platform::PcdToken *token = platform::FindPcdToken(nullptr, CURRENT_SUB_IMAGE_PCD_TOKEN);
  if (token == nullptr)
    r += "sub-image pcd unset\n";
  else
    Appendf(r, "sub-image pcd at capsule offset %lld, set %zu times\n",
            (long long)(token->Value - (UINT64)(uintptr_t)Capsule), (size_t)token->SetCount);

  const camera::CameraUpdateState &state = camera::gCamera.State;
  Appendf(r, "driver current=%#x (%s) new=%#x (%s) companion %s, fmp %s, strings %s\n", state.CurrentVersion,
          Narrow(state.CurrentVersionText, 20).c_str(), state.NewVersion, Narrow(state.NewVersionText, 20).c_str(),
          state.CompanionImageHandle ? "loaded" : "not loaded", state.CompanionFmp ? "found" : "not found",
          state.StringPackageHandle ? "registered" : "none");
  const platform::CompanionUpdaterState &companion = platform::CompanionUpdater();
  Appendf(r, "companion version=%#x checks=%zu sets=%zu\n", companion.Descriptor.Version,
          (size_t)companion.CheckImageCalls, (size_t)companion.SetImageCalls);

  sim::CryptoService *crypto = sim::CryptoService::Current();
  for (size_t i = b.cryptoVerifies; i < crypto->VerifyCalls().size(); ++i)
    Appendf(r, "verify status=%#llx\n", (unsigned long long)crypto->VerifyCalls()[i].status);
  Appendf(r, "crypto contexts live %zu\n", crypto->LiveContexts());
  return r;
}

// Capsule is handed over without a copy. On return the laptop is back at its baseline or built
// anew, so what the delivery did can be read from Outcome and lastFaults_ but no longer from the
// laptop.
EFI_STATUS UpdateHandlerFixture::Deliver(uint8_t *Capsule, DeliveryOutcome *Outcome) {
  sim::Platform &p = laptop_->platform();
  const uint64_t start = p.clock().NowNs();
  EFI_STATUS status = platform::DeliverUpdateImage(&camera::CameraFwClassGuid, Capsule);
  // Described while the changes are still there; a null Outcome skips that work.
  if (Outcome != nullptr) *Outcome = {status, DescribeOutcome(Capsule, p.clock().NowNs() - start)};
  // Copied before Restore, since a rebuild destroys the platform that holds the faults.
  lastFaults_ = p.Faults();
  if (!Restore()) {
    ++rebuilds_;
    Build();
  }
  return status;
}

EFI_STATUS PrepareUpdateIntake(sim::board::Laptop &Laptop, const sim::RsaKey &SigningKey) {
  Laptop.InstallHiiDatabase();
  Laptop.InstallCryptoService();
  Laptop.AddSigningKey(SigningKey);
  Laptop.AddCompanionUpdater(UpdateHandlerFixture::kCompanionVersion);
  // The one status that is passed on. A failure does not stop the setup, so the steps below still
  // run and the caller decides.
  EFI_STATUS status = Laptop.InstallPcd();
  Laptop.SetCameraEnabled(true);
  Laptop.SetCameraRecord(UpdateHandlerFixture::kCameraRelease);
  Laptop.SetFwUpdateCmdSts({1, 0, 0, 0});
  return status;
}

std::vector<uint8_t> ShapeFuzzCapsule(const uint8_t *Data, size_t Size, size_t MaxCapsule) {
  constexpr size_t kHeader = 28;
  // Too short to hold the header, so no capsule is made; callers have to expect an empty vector.
  if (Size < kHeader) return {};
  std::vector<uint8_t> capsule(Data, Data + Size);
  // Known sub-image GUIDs where the marker byte says, so the walk and the head detection
  // see them often.
  static const EFI_GUID kTypes[] = {camera::CameraImageTypeGuid, CompanionImageTypeGuid};
  // Marker bytes sit at 28, 125, 222 and so on, and the bound leaves room for the marker and the
  // 16 bytes after it. Bit 0 asks for a GUID and bit 1 picks it: 0x01 writes the camera type, 0x03
  // the companion type, 0x02 nothing.
  for (size_t i = kHeader; i + 17 <= capsule.size(); i += 97)
    if (capsule[i] & 1) std::memcpy(&capsule[i + 1], &kTypes[(capsule[i] >> 1) & 1], 16);
  uint32_t claimed;
  std::memcpy(&claimed, &capsule[24], 4);
  // The buffer gets the length that bytes 24 to 27 claim, kept between 28 and MaxCapsule: with a
  // maximum of 4096, a claim of 10 gives 28, 300 gives 300 and 5000 gives 4096. MaxCapsule must be
  // at least 28, or the header would not fit.
  size_t length = claimed < kHeader ? kHeader : (claimed > MaxCapsule ? MaxCapsule : claimed);
  capsule.resize(length, 0);
  // The field is made to match the buffer, so a reader that goes by it stays inside. A claim below
  // 28 is left as it was, so the handler also meets capsules that claim less than their header.
  if (claimed >= kHeader) {
    uint32_t field = (uint32_t)length;
    std::memcpy(&capsule[24], &field, 4);
  }
  return capsule;
}

}  // namespace camera::testing
