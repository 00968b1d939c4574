/*
 * Builds a simulated platform with a USB bus and a camera, and logs the flash and register
 * accesses its firmware reports. The constructor binds the simulated system table, fills the flash
 * and boots the firmware from it; Find then opens the camera into the context that updates run
 * with. Observe feeds the log that RegisterWrites and CountOps read. Time is simulated, so a
 * restart is waited out by advancing the clock.
 */
#include "camera/flash/testing/update_rig.h"

#include <cstring>

#include "common/globals.h"

namespace camera::testing {

UpdateRig::UpdateRig(const RigOptions &Options, const std::vector<uint8_t> &Flash) : kind_(Options.Kind) {
  sim::PlatformOptions po;
  po.quietFaults = true;
  platform_ = std::make_unique<sim::Platform>(po);
  // Driver code calls the firmware through global tables, so they must be bound before any of it
  // runs.
  BindSystemTable(platform_->SystemTable());
  bus_ = &platform_->Attach(std::make_unique<sim::UsbBus>(*platform_));
  bus_->AddKeyboard(1);

  platform::CameraModelConfig Config;
  platform::DefaultCameraConfig(&Config);
  Config.Kind = Options.Kind;
  Config.Identity = Options.Identity;
  Config.PageSize = Options.PageSize;
  Config.FlashIndex = Options.FlashIndex;
  Config.FlashProtected = Options.FlashProtected;
  Config.RestartDelayMicroseconds = Options.RestartDelayMicroseconds;
  Config.SpiBusyMicroseconds = 1000;
  model_ = &bus_->AddCamera(Config, Options.FlashSize);
  // The copy stops at the chip size: 512 KiB of contents on a 64 KiB chip loads only the first 64
  // KiB.
  if (!Flash.empty()) std::memcpy(bus_->CameraFlash().data(), Flash.data(), std::min<size_t>(Flash.size(), Options.FlashSize));
  for (auto [reg, value] : Options.Registers) model_->Registers[reg] = value;
  platform::CameraFirmwareConfig Firmware = Options.Firmware;
  Firmware.Observe = Observe;
  // The callback gets this raw pointer back, so the rig must stay at one address while the
  // firmware can call it.
  Firmware.ObserveContext = this;
  firmware_.Install(model_, Firmware);
  // Power-on: the controller runs whatever its flash holds.
  platform::CameraIdentity Booted = model_->Identity;
  // If the flash yields no identity, the model keeps the one from the options.
  if (firmware_.BootIdentity(&Booted)) model_->Identity = Booted;
  // The progress list outlives a rig, so values from an earlier one are dropped here.
  Progress().clear();
}

UpdateRig::~UpdateRig() {
  // Unbinding comes first so that the global tables do not point into a destroyed platform.
  BindSystemTable(nullptr);
  platform_.reset();
}

EFI_STATUS UpdateRig::Find() {
  context_ = {};
  return FindCameraById(&context_, model_->Identity.VendorId, model_->Identity.ProductId);
}

EFI_STATUS UpdateRig::Recover() {
  model_->Faults = {};
  model_->Faults.FailTransferStatus = EFI_DEVICE_ERROR;
  model_->Faults.FailSelector = -1;
  model_->Faults.ShortSelector = -1;
  // Zero turns the simulated power loss off; n would cut the power after n flash operations.
  firmware_.Config.CutAfterFlashOperations = 0;
  platform_->clock().Advance(5000000);  // any restart under way has finished
  if (!model_->Attached) model_->Reattach();
  // As at the next boot: the controller starts afresh from its flash.
  EFI_STATUS Status = Find();
  if (EFI_ERROR(Status)) return Status;
  RestartAndBoot();
  // The restart can change the identity the camera presents, so the context is filled again.
  return Find();
}

platform::CameraIdentity UpdateRig::RestartAndBoot() {
  // Lets a test call this without Find; a context that is already open is kept.
  if (!context_.UsbIo) Find();
  RestartController(&context_, kind_);
  // Five simulated seconds, well beyond the default restart delay of 0.3 s.
  platform_->clock().Advance(5000000);
  return model_->Identity;
}

VOID UpdateRig::Observe(VOID *Context, UINT8 Request, UINT8 Selector, UINT32 Address, UINT8 Value) {
  auto *rig = static_cast<UpdateRig *>(Context);
  FlashOp::Kind kind = FlashOp::Register;
  if (Selector == platform::CamSelEraseSector) kind = FlashOp::Erase;
  // The flash data selector serves both directions, so the request decides: a set is a program,
  // anything else a read.
  if (Selector == platform::CamSelFlashData) kind = Request == platform::UvcSetCur ? FlashOp::Program : FlashOp::Read;
  rig->ops_.push_back({kind, Address, Value});
}

std::vector<uint8_t> UpdateRig::RegisterWrites(uint16_t Register) const {
  std::vector<uint8_t> out;
  for (const auto &op : ops_)
    if (op.kind == FlashOp::Register && op.address == Register) out.push_back(op.value);
  return out;
}

size_t UpdateRig::CountOps(FlashOp::Kind Kind) const {
  size_t n = 0;
  for (const auto &op : ops_) n += op.kind == Kind;
  return n;
}

std::vector<UINTN> &UpdateRig::Progress() {
  // ReportProgress is a plain callback without a context argument, so the values cannot live in a
  // rig.
  static std::vector<UINTN> values;
  return values;
}

EFI_STATUS EFIAPI UpdateRig::ReportProgress(UINTN Completion) {
  Progress().push_back(Completion);
  return EFI_SUCCESS;
}

}  // namespace camera::testing
