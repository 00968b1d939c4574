// The camera driver on the simulated laptop with the update service bound, built once and
// handed one capsule after another. After each delivery the laptop is put back as it was
// built: what a delivery may change and can be put back exactly is restored (the camera's
// flash and registers, the driver's record, the service's records, the PCD database, the
// pool blocks the delivery left); when it changed anything else (a variable, a protocol, an
// event, a timer, the camera's attachment) the laptop is built afresh. Either way the next
// capsule meets the laptop a fresh fixture would give it. Only the virtual clock moves on.
// One fixture at a time: the laptop's services are process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/laptop.h"
#include "sim/crypto/rsa_keys.h"

namespace camera::testing {

// What one delivery did, as anyone outside the driver can see it: the service's progress
// and attempt records, the variables, the camera (flash, registers, counters), faults,
// what the pool kept, the console, the PCD, the driver's versions and the virtual time
// the delivery took. Equal outcomes mean the delivery behaved the same.
struct DeliveryOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Record;
  bool operator==(const DeliveryOutcome &) const = default;
};

class UpdateHandlerFixture {
 public:
  static constexpr uint32_t kFlashSize = 0x10000;
  static constexpr uint16_t kCameraRelease = 0x0105;
  static constexpr uint32_t kCompanionVersion = 0x0100;

  // The volume holds SigningKey's public half; the camera is the built-in one (kind 'k',
  // release kCameraRelease) with a flash of kFlashSize bytes, enabled and recorded.
  explicit UpdateHandlerFixture(const sim::RsaKey &SigningKey);
  ~UpdateHandlerFixture();
  UpdateHandlerFixture(const UpdateHandlerFixture &) = delete;
  UpdateHandlerFixture &operator=(const UpdateHandlerFixture &) = delete;

  // Hands Capsule (as many bytes as its CapsuleImageSize says) to the driver through the
  // update service, describes what it did when Outcome is given, and puts the laptop back.
  EFI_STATUS Deliver(uint8_t *Capsule, DeliveryOutcome *Outcome = nullptr);

  // Faults the platform recorded during the last delivery.
  const std::vector<sim::Fault> &LastFaults() const { return lastFaults_; }
  // How often a delivery needed the laptop built afresh, and why the last time.
  size_t Rebuilds() const { return rebuilds_; }
  const std::string &LastRebuildReason() const { return rebuildReason_; }

  // The laptop as an outcome describes it, now (no delivery: nothing reported or kept):
  // after every Deliver it is what it was right after the fixture was made.
  std::string DescribeLaptop() const { return DescribeOutcome(nullptr, 0); }

  sim::board::Laptop &laptop() { return *laptop_; }

 private:
  struct Baseline;
  void Build();
  void TakeBaseline();
  std::string Unrestorable() const;
  bool Restore();
  std::string DescribeOutcome(const uint8_t *Capsule, uint64_t ElapsedNs) const;

  sim::RsaKey key_;
  std::unique_ptr<sim::board::Laptop> laptop_;
  std::unique_ptr<Baseline> baseline_;
  std::vector<sim::Fault> lastFaults_;
  size_t rebuilds_ = 0;
  std::string rebuildReason_;
};

// What update intake needs on a laptop before the driver loads: the HII database, the
// crypto service, SigningKey's public half in the volume, the companion updater at
// kCompanionVersion, the PCD database, the camera enabled and recorded at kCameraRelease,
// and FwUpdateCmdSts {1, 0, 0, 0}. The status is the PCD database's installation.
EFI_STATUS PrepareUpdateIntake(sim::board::Laptop &Laptop, const sim::RsaKey &SigningKey);

// The update-handler fuzz target's reading of an input as a capsule: known sub-image GUIDs
// planted where a marker byte says, and the buffer cut or zero-padded to what the
// CapsuleImageSize field claims, at most MaxCapsule bytes (the field then says the bound).
// Claims below the 28-byte header stay as they are in a 28-byte buffer. Empty for inputs
// shorter than the header.
std::vector<uint8_t> ShapeFuzzCapsule(const uint8_t *Data, size_t Size, size_t MaxCapsule);

}  // namespace camera::testing
