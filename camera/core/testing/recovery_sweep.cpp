/*
 * Tries camera updates with one fault at a time and tallies how they end. RunSweep takes the
 * variables of a first boot and counts the flash work of a clean delivery, and those counts give
 * the positions at which RunOne places its faults. RunOne delivers in the faulted boot, again in
 * the same boot, and twice more after a reboot, carrying variables and flash across.
 * DeliverAndJudge sets what the service was told against what the camera runs, using the Holds
 * function that each shape brings for its own flash layout.
 */
#include "camera/core/testing/recovery_sweep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/core/testing/capsule_builder.h"
#include "camera/flash/testing/image_builder.h"

namespace camera::testing {

namespace {

// The three share vendor and product and differ in release, so the release alone tells which image
// the camera booted.
constexpr Identity kOld = {0x1BCF, 0x2B8A, 0x0101}, kNew = {0x1BCF, 0x2B8A, 0x0215}, kNewer = {0x1BCF, 0x2B8A, 0x0216};

// Big-endian read: 00 02 48 00 gives 0x24800. Past the end it gives 0xFFFFFFFF, an address that At
// then turns down because it lies beyond these flashes.
uint32_t Be32(const Bytes &b, size_t at) {
  return at + 4 <= b.size() ? (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3] : 0xFFFFFFFF;
}

bool At(const Bytes &flash, size_t address, const uint8_t *data, size_t size) {
  return address + size <= flash.size() && std::equal(data, data + size, flash.begin() + (ptrdiff_t)address);
}

// Chips of the identification table by size (the third JEDEC byte is log2 of it).
uint8_t ChipOfSize(uint32_t size) {
  // A size without its own case gets the 1 MiB entry, so a shape with a new chip size needs a case
  // here.
  switch (size) {
    case 64 * 1024: return 10;
    case 128 * 1024: return 7;
    case 256 * 1024: return 46;
    default: return 22;  // 1 MiB
  }
}

// The camera powers on with the old identity, in step with the OldFlash that the shapes build from
// kOld. FlashSize and FlashIndex are set from the same size, so the chip and the amount of flash
// agree.
LaptopCamera Camera(char kind, uint32_t flashSize, uint16_t page, std::vector<std::pair<uint16_t, uint8_t>> regs = {}) {
  LaptopCamera c = MakeLaptopCamera(kind, kOld.vid, kOld.pid, kOld.version);
  c.FlashSize = flashSize;
  c.Config.PageSize = page;
  c.Config.FlashIndex = ChipOfSize(flashSize);
  c.Registers = std::move(regs);
  return c;
}

std::string Size(uint32_t bytes) {
  return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + "MiB" : std::to_string(bytes / 1024) + "KiB";
}

// Plain: the image from address 0, the kind's patch byte aside.
SweepShape Plain(char kind, uint16_t page, std::vector<std::pair<uint16_t, uint8_t>> regs = {}) {
  const size_t size = kind == 'h' ? 0x6000 : 0x2100;  // 'h' patches a byte at 0x501F
  SweepShape s;
  s.Name = std::string("plain_") + kind + "_page" + std::to_string(page);
  s.Camera = Camera(kind, 64 * 1024, page, std::move(regs));
  s.OldFlash = PlainImage(size, kOld);
  s.Body = PlainImage(size, kNew);
  s.NewerBody = PlainImage(size, kNewer);
  s.NewVersion = kNew.version;
  s.NewerVersion = kNewer.version;
  // The byte left out of the comparison in Holds. SIZE_MAX matches no index, so kind 'n' is
  // compared in full.
  const size_t patch = kind == 'h' ? 0x501F : kind == 'n' ? SIZE_MAX : 2;
  s.Holds = [patch](const Bytes &f, const Bytes &b) {
    // Checked first because the loop indexes the flash by the length of the body.
    if (f.size() < b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
      if (i != patch && f[i] != b[i]) return false;
    return true;
  };
  return s;
}

// Two banks: the configuration of sector 7 names the bank the controller runs.
SweepShape TwoBank(uint32_t flashSize, uint16_t page, uint8_t selected) {
  SweepShape s;
  s.Name = "two_bank_" + Size(flashSize) + "_page" + std::to_string(page) + "_selects" + std::to_string(selected);
  s.Camera = Camera('n', flashSize, page, {{0x20D9, 0x80}, {0x20DD, 0x03}});
  Bytes flash = TwoBankFlash(flashSize);
  Bytes old = TwoBankImage(0x3000, kOld);
  // A selection of 0 uses the first bank, like 1; only 2 puts the old image at 0x24800.
  const uint32_t bank = selected == 2 ? 0x24800 : 0x8000;
  std::copy(old.begin(), old.end(), flash.begin() + bank);
  // The identity goes in low byte first: 0x1BCF is stored as CF 1B.
  flash[0x7028] = kOld.vid & 0xFF, flash[0x7029] = kOld.vid >> 8;
  flash[0x702A] = kOld.pid & 0xFF, flash[0x702B] = kOld.pid >> 8;
  flash[0x702C] = kOld.version & 0xFF, flash[0x702D] = kOld.version >> 8;
  flash[0x7041] = selected;
  s.OldFlash = flash;
  s.Body = TwoBankImage(0x3000, kNew);
  s.NewerBody = TwoBankImage(0x3000, kNewer);
  s.NewVersion = kNew.version;
  s.NewerVersion = kNewer.version;
  s.Holds = [](const Bytes &f, const Bytes &b) {
    if (f.size() < 0x8000 || f[0x7000] != 'C' || f[0x7001] != 'Y') return false;
    // The bank address is taken from the configuration as the update left it, not from the bank
    // the shape started with, so an image written to the other bank counts once the configuration
    // selects it.
    const uint32_t at = Be32(f, f[0x7041] == 2 ? 0x70A4 : 0x7064);
    return At(f, at, b.data(), b.size());
  };
  // 0xCC bytes, 0x7000 to 0x70CB; they take in the selector at 0x7041 and both bank addresses.
  for (uint32_t i = 0x7000; i < 0x7000 + 0xCC; ++i) s.RecordBytes.push_back(i);
  return s;
}

SweepShape Staged(char kind, uint32_t flashSize, uint16_t page, bool tail) {
  SweepShape s;
  s.Name = std::string("staged_") + kind + "_" + Size(flashSize) + "_page" + std::to_string(page) +
           (tail ? "_unsigned_tail" : "");
  s.Camera = Camera(kind, flashSize, page);
  s.OldFlash = StagedFlash(flashSize, BankImage(0x2000, kOld, 3), 3, 0);
  auto bank = [tail](Identity id, uint32_t version) {
    return tail ? BankImageWithTail(0x3000, 0x2000, id, version) : BankImage(0x2000, id, version);
  };
  // The bank versions rise with the releases: 3 in the old flash, 5 in the new image, 6 in the
  // newer one.
  s.Body = IntakeStagedImage(bank(kNew, 5));
  s.NewerBody = IntakeStagedImage(bank(kNewer, 6));
  s.NewVersion = kNew.version;
  s.NewerVersion = kNewer.version;
  s.Holds = [](const Bytes &f, const Bytes &b) {
    // The index in byte 7 has to be below 2 as well as below the count in byte 6, which keeps the
    // address read below within the first 100 bytes.
    if (f.size() < 100 || f[0] != 0x95 || f[1] != 0x28 || f[7] >= 2 || f[7] >= f[6]) return false;
    // The header is 12 bytes and two entries of 44, together 100. Index 0 reads the address at 16
    // and index 1 reads it at 60.
    const uint32_t at = Be32(f, 12 + 44 * f[7] + 4);
    // Compares the body from 0x3000 up to its last 160 bytes. The body must be longer than those
    // two parts together, or the unsigned size would wrap.
    return At(f, at, b.data() + 0x3000, b.size() - 0x3000 - 160);
  };
  for (uint32_t i = 0; i < 100; ++i) s.RecordBytes.push_back(i);
  return s;
}

// The fall-back: a flash without bank header holds one signed image from address 0.
Bytes SignedPlainBody(Identity id) { return SignedPlainImage(0x2000, id); }

SweepShape StagedFallBack(uint16_t page) {
  SweepShape s;
  s.Name = "staged_fall_back_q_page" + std::to_string(page);
  s.Camera = Camera('q', 64 * 1024, page);
  Bytes old = SignedPlainBody(kOld);
  // The last 160 bytes of the image are left out here and in Holds, so the comparison covers just
  // what a plain start from address 0 has in flash.
  s.OldFlash.assign(old.begin(), old.end() - 160);
  s.Body = SignedPlainBody(kNew);
  s.NewerBody = SignedPlainBody(kNewer);
  s.NewVersion = kNew.version;
  s.NewerVersion = kNewer.version;
  s.Holds = [](const Bytes &f, const Bytes &b) { return At(f, 0, b.data(), b.size() - 160); };
  return s;
}

// What one delivery left: reported success, and whether the camera runs the image.
struct Delivered {
  bool reported = false, runs = false;
};

// The status Deliver returns is not used: the verdict rests on the attempt record. The camera
// counts as running the image only if the flash holds the body and the identity after a power
// cycle matches, so intact bytes that do not boot fail, and so does the right release with damaged
// bytes.
Delivered DeliverAndJudge(LaptopBoot &boot, const SweepShape &shape, const Bytes &capsule, const Bytes &body,
                          uint16_t version) {
  Delivered d;
  boot.Deliver(capsule);
  d.reported = boot.ReportedSuccess(version);
  platform::CameraIdentity id = boot.PowerCycleIdentity();
  d.runs = shape.Holds(boot.Flash(), body) && id.VendorId == kNew.vid && id.ProductId == kNew.pid &&
           id.BcdDevice == version;
  return d;
}

struct Capsules {
  Bytes body, newer;
};

// The cache goes by Name alone, so two shapes with the same name would share capsules; names must
// be unique. The reference is good until a call with a new name makes the vector grow.
const Capsules &CapsulesOf(const SweepShape &shape) {
  static std::vector<std::pair<std::string, Capsules>> cache;
  for (const auto &c : cache)
    if (c.first == shape.Name) return c.second;
  Capsules c{CapsuleBuilder().SignWith(TestSigningKey()).Camera(shape.Body).Build(),
             CapsuleBuilder().SignWith(TestSigningKey()).Camera(shape.NewerBody).Build()};
  cache.emplace_back(shape.Name, std::move(c));
  return cache.back().second;
}

// The variables a laptop keeps after its first boot found this camera.
std::shared_ptr<sim::NvStore> FirstBoot(const SweepShape &shape) {
  // Nothing is delivered in this boot. The returned pointer keeps the variables alive after the
  // laptop is gone.
  LaptopBoot boot(shape.Camera, nullptr, shape.OldFlash);
  return boot.Nv();
}

struct Counts {
  uint32_t programs = 0, reads = 0, operations = 0;
};

// Program, read and operation positions count from 1, the next one after the boot; for Corrupt the
// position is a flash offset from 0.
struct Fault {
  SweepFault kind;
  uint32_t position = 0;  // page program, page read or flash operation; corrupt byte
  uint8_t mask = 0;
};

// Plays one fault through four deliveries in two boots. The reported error or true success comes
// from the first delivery, a false success may come from any of the four, and stuck is decided by
// the two after the reboot.
void RunOne(const SweepShape &shape, const std::shared_ptr<sim::NvStore> &nv, const Fault &fault, SweepTally &tally) {
  const Capsules &capsules = CapsulesOf(shape);
  Bytes flash = shape.OldFlash;
  // XOR with a non-zero mask changes the byte whatever it held.
  if (fault.kind == SweepFault::Corrupt && fault.position < flash.size()) flash[fault.position] ^= fault.mask;
  std::string where = shape.Name + ": " + SweepFaultName(fault.kind) + " at " + std::to_string(fault.position);
  if (fault.kind == SweepFault::Corrupt) where += " ^ " + std::to_string(fault.mask);
  ++tally.Runs;
  bool falseSuccess = false;
  std::shared_ptr<sim::NvStore> kept;
  Bytes after;
  {
    // The variables are copied, because nv is shared by the runs of the sweep and this one must
    // not change it. The enclosing block ends this boot before the next is made; kept and after
    // carry its state over.
    LaptopBoot boot(shape.Camera, std::make_shared<sim::NvStore>(*nv), flash);
    platform::CameraModel &m = boot.Camera();
    switch (fault.kind) {
      case SweepFault::ProgramHalfGone:
      case SweepFault::ProgramHalfGoneError:
      case SweepFault::ProgramHalfStays:
      case SweepFault::ProgramStuckBit:
        // The number is absolute, so the programs already done while booting are added: after 4 of
        // them, position 1 means the fifth.
        m.Faults.ProgramFaultNumber = m.PagePrograms + fault.position;
        m.Faults.ProgramFault = fault.kind == SweepFault::ProgramHalfGone        ? platform::CamProgramHalfThenGone
                                : fault.kind == SweepFault::ProgramHalfGoneError ? platform::CamProgramHalfThenGoneError
                                : fault.kind == SweepFault::ProgramHalfStays     ? platform::CamProgramHalf
                                                                                 : platform::CamProgramStuckBit;
        break;
      case SweepFault::ReadFlip:
      case SweepFault::MarkerFlip:
        m.Faults.ReadFlipNumber = m.PageReads + fault.position;
        m.Faults.ReadFlipByte = fault.kind == SweepFault::MarkerFlip ? 1 : 0;
        break;
      // The cut is set on the firmware and not in m.Faults, so it needs its own reset before the
      // second delivery.
      case SweepFault::PowerCut: boot.Firmware().Config.CutAfterFlashOperations = boot.Firmware().FlashOperations + fault.position; break;
      case SweepFault::Corrupt: break;
    }
    Delivered first = DeliverAndJudge(boot, shape, capsules.body, shape.Body, shape.NewVersion);
    if (first.reported && first.runs) ++tally.TrueSuccesses;
    // Each run lands in exactly one group: an error reported, a true success, or a false success
    // tagged as the faulted run.
    if (!first.reported) ++tally.ErrorsReported;
    if (first.reported && !first.runs) falseSuccess = true, where += " [faulted run]";
    // The same boot: the fault has passed (a controller that left the bus stays gone).
    m.Faults = {};
    m.Faults.FailTransferStatus = EFI_DEVICE_ERROR;
    m.Faults.FailSelector = -1;
    m.Faults.ShortSelector = -1;
    boot.Firmware().Config.CutAfterFlashOperations = 0;
    Delivered again = DeliverAndJudge(boot, shape, capsules.body, shape.Body, shape.NewVersion);
    // An update that fails again here is not counted as stuck; the reboot still gets its chance.
    if (again.reported && !again.runs) falseSuccess = true, where += " [same boot]";
    kept = boot.Nv();
    after = boot.Flash();
  }
  // A record byte still corrupt is not one the driver can know the right value of (an
  // identity it would not look for, a bank address): a service tool puts it right before
  // the reboot, as for any flash corrupted outside an update, unless the camera now runs
  // the image from where that byte says (an update that went through took it as it was).
  if (fault.kind == SweepFault::Corrupt && fault.position < after.size() && after[fault.position] == flash[fault.position]) {
    Bytes repaired = after;
    repaired[fault.position] = shape.OldFlash[fault.position];
    // The corrupt byte stays only if the image is found with it and lost without it, as when an
    // update wrote to the bank a changed address byte names. If Holds gives the same answer both
    // ways, the repaired flash is used.
    if (!shape.Holds(after, shape.Body) || shape.Holds(repaired, shape.Body)) after = repaired;
  }
  // After a reboot: the same image, then a newer one.
  LaptopBoot boot(shape.Camera, kept, after);
  // This boot has a new camera model, so no fault is set for the two deliveries that follow.
  Delivered same = DeliverAndJudge(boot, shape, capsules.body, shape.Body, shape.NewVersion);
  if (same.reported && !same.runs) falseSuccess = true, where += " [after reboot]";
  Delivered newer = DeliverAndJudge(boot, shape, capsules.newer, shape.NewerBody, shape.NewerVersion);
  if (newer.reported && !newer.runs) falseSuccess = true, where += " [newer image]";
  if (falseSuccess) {
    // Counted once a run, however many deliveries were wrong; the tags in where tell which, as in
    // "plain_k_page4096: half page then gone (transfer ok) at 3 [faulted run]".
    ++tally.FalseSuccesses;
    tally.Problems.push_back("false success: " + where);
  }
  // One failure out of the two is enough, and a run can count here and as a false success.
  if (!(same.reported && same.runs) || !(newer.reported && newer.runs)) {
    ++tally.Stuck;
    tally.Problems.push_back("stuck: " + where);
  }
}

Counts CleanRun(const SweepShape &shape, const std::shared_ptr<sim::NvStore> &nv) {
  LaptopBoot boot(shape.Camera, std::make_shared<sim::NvStore>(*nv), shape.OldFlash);
  platform::CameraModel &m = boot.Camera();
  // Taken after the boot, so flash work done while the driver loads is left out, to match how
  // RunOne adds its positions to the counters.
  const uint32_t p0 = m.PagePrograms, r0 = m.PageReads, o0 = boot.Firmware().FlashOperations;
  boot.Deliver(CapsulesOf(shape).body);
  return {m.PagePrograms - p0, m.PageReads - r0, boot.Firmware().FlashOperations - o0};
}

// 1, 1 + Stride, ..., and the last.
std::vector<uint32_t> Positions(uint32_t count, uint32_t stride) {
  std::vector<uint32_t> out;
  // With count 10 and stride 4 this gives 1, 5, 9, and 10 is added below. A stride of 0 would
  // never end. A count of 0 gives an empty list, and the check below tests for it before it calls
  // back().
  for (uint32_t n = 1; n <= count; n += stride) out.push_back(n);
  if (count != 0 && out.back() != count) out.push_back(count);
  return out;
}

}  // namespace

const char *SweepFaultName(SweepFault Fault) {
  switch (Fault) {
    case SweepFault::ProgramHalfGone: return "half page then gone (transfer ok)";
    case SweepFault::ProgramHalfGoneError: return "half page then gone (transfer error)";
    case SweepFault::ProgramHalfStays: return "half page, device stays";
    case SweepFault::ProgramStuckBit: return "bit that does not program";
    case SweepFault::ReadFlip: return "bit flipped on read";
    case SweepFault::MarkerFlip: return "first byte flipped on read";
    case SweepFault::PowerCut: return "power lost after flash operation";
    case SweepFault::Corrupt: return "corrupt record byte";
  }
  return "?";
}

void SweepTally::Add(const SweepTally &o) {
  Runs += o.Runs;
  ErrorsReported += o.ErrorsReported;
  TrueSuccesses += o.TrueSuccesses;
  FalseSuccesses += o.FalseSuccesses;
  Stuck += o.Stuck;
  Problems.insert(Problems.end(), o.Problems.begin(), o.Problems.end());
}

std::vector<SweepShape> SweepShapes() {
  std::vector<SweepShape> shapes;
  for (char kind : {'h', 'j', 'k', 'm'}) shapes.push_back(Plain(kind, 4096));
  shapes.push_back(Plain('k', 256));
  shapes.push_back(Plain('n', 4096, {{0x20DC, 1}}));
  // The 64 KiB chips get selection 0 alone: the second bank at 0x24800 lies past their end at
  // 0x10000.
  shapes.push_back(TwoBank(64 * 1024, 4096, 0));
  shapes.push_back(TwoBank(64 * 1024, 256, 0));
  for (uint32_t size : {256u * 1024, 1024u * 1024})
    for (uint8_t selected : {1, 2}) shapes.push_back(TwoBank(size, 4096, selected));
  for (char kind : {'p', 'q'}) shapes.push_back(Staged(kind, 64 * 1024, 4096, false));
  shapes.push_back(Staged('p', 64 * 1024, 256, false));
  shapes.push_back(Staged('p', 1024 * 1024, 4096, false));
  shapes.push_back(Staged('p', 64 * 1024, 4096, true));
  shapes.push_back(Staged('q', 1024 * 1024, 4096, true));
  shapes.push_back(StagedFallBack(4096));
  shapes.push_back(StagedFallBack(256));
  return shapes;
}

SweepTally RunSweep(const SweepShape &Shape, uint32_t Stride) {
  SweepTally tally;
  const std::shared_ptr<sim::NvStore> nv = FirstBoot(Shape);
  // Must come before the fault loops, since its counts bound them, and must start from the same
  // variables and flash as they do.
  const Counts counts = CleanRun(Shape, nv);
  for (SweepFault kind : {SweepFault::ProgramHalfGone, SweepFault::ProgramHalfGoneError, SweepFault::ProgramHalfStays,
                          SweepFault::ProgramStuckBit})
    for (uint32_t n : Positions(counts.programs, Stride)) RunOne(Shape, nv, {kind, n}, tally);
  for (SweepFault kind : {SweepFault::ReadFlip, SweepFault::MarkerFlip})
    for (uint32_t n : Positions(counts.reads, Stride)) RunOne(Shape, nv, {kind, n}, tally);
  for (uint32_t n : Positions(counts.operations, Stride)) RunOne(Shape, nv, {SweepFault::PowerCut, n}, tally);
  // Steps through the list of record bytes, three runs for each: 100 bytes with Stride 30 give
  // entries 0, 30, 60 and 90, so 12 runs. Plain and fall-back shapes list no record bytes and skip
  // this. The masks flip one bit, four bits and all eight.
  for (size_t i = 0; i < Shape.RecordBytes.size(); i += Stride)
    for (uint8_t mask : {0x01, 0x5A, 0xFF}) RunOne(Shape, nv, {SweepFault::Corrupt, Shape.RecordBytes[i], mask}, tally);
  return tally;
}

std::string FormatTally(const std::string &Name, const SweepTally &t) {
  char line[256];
  // Names are padded to 40 characters to line the columns up; a longer one pushes its numbers to
  // the right, and a line past 255 characters is cut.
  std::snprintf(line, sizeof line, "%-40s %6u %7u %7u %7u %6u", Name.c_str(), t.Runs, t.ErrorsReported,
                t.TrueSuccesses, t.FalseSuccesses, t.Stuck);
  return line;
}

}  // namespace camera::testing
