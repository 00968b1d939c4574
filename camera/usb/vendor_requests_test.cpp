/*
 * Checks the controller requests in two ways: against the exact traffic they must produce, and by
 * their effect on a simulated controller. Small builders compose expected logs from waits and
 * transfers, and the parameterised Encoding suite runs each case on a fresh CameraRig and compares
 * the whole log. The other tests vary registers, control lengths, flash chips and injected faults,
 * then look at status, output buffers, flash contents and transfer counts. Faults are mostly
 * placed by transfer number, counted from 1, so a change in how many transfers a request makes
 * moves them to another step.
 */
#include "camera/usb/vendor_requests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/usb/testing/camera_rig.h"

namespace {

using camera_testing::CameraRig;
using Bytes = std::vector<uint8_t>;
using Entry = sim::UsbLogEntry;
using Seq = std::vector<Entry>;

// Expected traffic, written from the request rules: every transfer is preceded by a
// 10 ms wait; SET_CUR and GET_CUR are each preceded by a GET_LEN of the same control.
constexpr uint16_t kUnit = 0x0300;

Entry Wait(uint64_t us) {
  Entry e;
  e.kind = Entry::Wait;
  e.micros = us;
  return e;
}

// length is the length field of the request and is given apart from data, because the two can
// differ: an eight-byte erase control is logged with length 8 and four data bytes.
Entry Xfer(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, Bytes data = {}) {
  Entry e;
  e.kind = Entry::Transfer;
  e.requestType = type;
  e.request = request;
  e.value = value;
  e.index = index;
  e.length = length;
  e.data = std::move(data);
  return e;
}

// The left side is taken by value, so a chain of + grows a copy and leaves the named operands as
// they were.
Seq operator+(Seq a, const Seq &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 0xA1 with 0x85 is the class request GET_LEN to an interface. Its answer is a 16-bit length,
// hence the fixed 2.
Seq Len(uint16_t control, uint16_t unit = kUnit) { return {Wait(10000), Xfer(0xA1, 0x85, control, unit, 2)}; }
Seq Set(uint16_t control, Bytes data, uint16_t unit = kUnit) {
  // Taken before data is moved from: the order in which the arguments of the Xfer call are
  // evaluated is unspecified, so data.size() inside it could already see an empty vector.
  uint16_t n = (uint16_t)data.size();
  return Len(control, unit) + Seq{Wait(10000), Xfer(0x21, 0x01, control, unit, n, std::move(data))};
}
// No data is given, since Same does not compare the bytes of an IN transfer.
Seq Get(uint16_t control, uint16_t n, uint16_t unit = kUnit) {
  return Len(control, unit) + Seq{Wait(10000), Xfer(0xA1, 0x81, control, unit, n)};
}
// The address goes out low byte first, so 0x20D8 is sent as D8 20. With the value that makes two
// Set sequences, four transfers in all.
Seq Write(uint16_t reg, uint8_t v) { return Set(0x0200, {(uint8_t)reg, (uint8_t)(reg >> 8)}) + Set(0x0300, {v}); }
// The fourth transfer is the GET_CUR that brings the byte. The fault tests rely on this: in a run
// of register reads, transfers 4, 8 and 12 are the ones that carry values.
Seq Read(uint16_t reg) { return Set(0x0200, {(uint8_t)reg, (uint8_t)(reg >> 8)}) + Get(0x0300, 1); }
// The 20 ms wait follows the read even when the busy bit is already clear, so a single poll takes
// 60 ms.
Seq Idle() { return Read(0x2C25) + Seq{Wait(20000)}; }  // pass-through already finished
Seq Repeat(const Seq &s, int n) {
  Seq out;
  for (int i = 0; i < n; ++i) out = out + s;
  return out;
}

std::string Show(const Seq &s) {
  std::string out;
  for (const auto &e : s) out += e.Describe() + "\n";
  return out;
}

// IN data comes from the device and is checked by the behaviour tests; OUT data is part
// of the encoding.
bool Same(const Entry &want, const Entry &got) {
  if (want.kind != got.kind) return false;
  if (want.kind == Entry::Wait) return want.micros == got.micros;
  // Bit 7 of the request type gives the direction: set in 0xA1 (device to host), clear in 0x21
  // (host to device).
  bool in = (want.requestType & 0x80) != 0;
  return want.requestType == got.requestType && want.request == got.request && want.value == got.value &&
         want.index == got.index && want.length == got.length && (in || want.data == got.data);
}

void ExpectTraffic(const Seq &want, const sim::UsbLog &log) {
  const Seq &got = log.Entries();
  bool same = want.size() == got.size();
  // same starts out false when the sizes differ, which keeps the loop from indexing past the
  // shorter log; a missing or extra entry at the end therefore fails as well.
  for (size_t i = 0; same && i < want.size(); ++i) same = Same(want[i], got[i]);
  EXPECT_TRUE(same) << "expected:\n" << Show(want) << "got:\n" << Show(got);
}

// The bytes written to one register, in order.
Bytes WritesTo(const sim::UsbLog &log, uint16_t reg) {
  Bytes out;
  uint16_t address = 0xFFFF;
  for (const auto &e : log.Entries()) {
    // Only SET_CUR (0x01) matters. A register read also sets the address this way, but fetches its
    // value with GET_CUR and so adds nothing to the result.
    if (e.kind != Entry::Transfer || e.request != 0x01) continue;
    // A data request does not name its register, so the last address sent is remembered and the
    // value is credited to it. D8 20 gives 0x20D8.
    if (e.value == 0x0200) address = (uint16_t)(e.data[0] | (e.data[1] << 8));
    if (e.value == 0x0300 && address == reg) out.push_back(e.data[0]);
  }
  return out;
}

Bytes Page(size_t n, uint8_t seed) {
  Bytes b(n);
  // Seed 1 gives 1, 8, 15 and so on. Because 7 is odd, 256 consecutive bytes are all different, so
  // a shifted or swapped byte shows up in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed + i * 7);
  return b;
}

// One operation with the complete log it must leave. adjust may be null for the default model, and
// expected may be empty when nothing may be sent.
struct EncodingCase {
  const char *name;
  void (*adjust)(platform::CameraModelConfig &);
  std::function<EFI_STATUS(EFI_USB_IO_PROTOCOL *)> run;
  Seq expected;
  EFI_STATUS status;
};

// The first twelve bytes are the opcodes of entries 1 to 12; the thirteenth is the value written
// to the program-mode control.
const uint8_t kType1[13] = {0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01, 0x01};
const uint8_t kType0[13] = {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01, 0x00};

// Each entry is first selected through 0x0700 and then filled through 0x0800. Twelve entries make
// 24 writes, the mode is the 25th, and the sequence ends with a bare query of the page length: 2 *
// 25 + 1 = 51 transfers.
Seq TableLoad(const uint8_t *table) {
  Seq s;
  for (uint8_t entry = 1; entry <= 12; ++entry) s = s + Set(0x0700, {entry}) + Set(0x0800, {table[entry - 1]});
  return s + Set(0x1000, {table[12]}) + Len(0x0F00);
}

// One identification round through the pass-through. The opcode and the answer length, 3 as low
// and high byte, must be in place before 0x01 starts the command, and the answer is read only
// after the poll. The three bytes come from the same data register, one per read.
Seq PassThroughCommand(uint8_t opcode) {
  return Write(0x2C25, 0x10) + Write(0x2C24, opcode) + Write(0x2C26, 3) + Write(0x2C27, 0) + Write(0x2C2A, 0) +
         Write(0x2C25, 0x01) + Idle() + Read(0x2C24) + Read(0x2C24) + Read(0x2C24);
}

// Two commands, each started and waited for separately. The first is write enable (0x06), which a
// SPI flash needs before it accepts a status write. The second sends 0x01 with one or two zero
// status bytes, followed by 0x05 with a one-byte answer, whose length goes into the second pair of
// count registers.
Seq Unprotect(int statusBytes) {
  Seq s = Write(0x2C25, 0x10) + Write(0x2C24, 0x06) + Write(0x2C26, 0) + Write(0x2C27, 0) + Write(0x2C2A, 0) +
          Write(0x2C25, 0x01) + Idle();
  s = s + Write(0x2C25, 0x10) + Write(0x2C24, 0x01) + Repeat(Write(0x2C24, 0x00), statusBytes) +
      Write(0x2C24, 0x05) + Write(0x2C26, 1) + Write(0x2C27, 0) + Write(0x2C2B, 1) + Write(0x2C2C, 0) +
      Write(0x2C2A, 1) + Write(0x2C25, 0x01) + Idle();
  return s;
}

void KindK(platform::CameraModelConfig &c) { c.Kind = 'k'; }
void KindP(platform::CameraModelConfig &c) { c.Kind = 'p'; }
void Page1K(platform::CameraModelConfig &c) { c.PageSize = 1024; }
// Moves the register controls from unit 3 to unit 4, so that requests only work with 0x0400 as
// index: the unit number is in the high byte.
void Unit4(platform::CameraModelConfig &c) {
  c.Unit3 = platform::CamUnitAbsent;
  c.Unit4 = platform::CamUnitRegisters;
}
void Chip2(platform::CameraModelConfig &c) { c.FlashIndex = 2; }

std::vector<EncodingCase> EncodingCases() {
  // Captured by value below, because the lambdas run long after this function has returned.
  Bytes page = Page(256, 1);
  return {
      // One register write spelled out: four transfers, four 10 ms waits.
      {"WriteRegister", nullptr, [](auto u) { return camera::WriteRegister(u, kUnit, 0x20D8, 0xA5); },
       {Wait(10000), Xfer(0xA1, 0x85, 0x0200, 0x0300, 2), Wait(10000), Xfer(0x21, 0x01, 0x0200, 0x0300, 2, {0xD8, 0x20}),
        Wait(10000), Xfer(0xA1, 0x85, 0x0300, 0x0300, 2), Wait(10000), Xfer(0x21, 0x01, 0x0300, 0x0300, 1, {0xA5})},
       EFI_SUCCESS},
      {"WriteRegisterUnit4", Unit4, [](auto u) { return camera::WriteRegister(u, 0x0400, 0x041D, 1); },
       Set(0x0200, {0x1D, 0x04}, 0x0400) + Set(0x0300, {1}, 0x0400), EFI_SUCCESS},
      {"ReadRegister", nullptr, [](auto u) { UINT8 v; return camera::ReadRegister(u, kUnit, 0x20FF, &v); },
       Set(0x0200, {0xFF, 0x20}) + Get(0x0300, 1), EFI_SUCCESS},
      {"ReadMemoryWord", nullptr, [](auto u) { UINT8 w[4]; return camera::ReadMemoryWord(u, kUnit, 0x806000, w); },
       Set(0x1A00, {0x00, 0x60, 0x80, 0x00}) + Get(0x1B00, 4), EFI_SUCCESS},
      {"EraseSector3", nullptr, [](auto u) { return camera::EraseSector(u, kUnit, 3); },
       {Wait(10000), Xfer(0xA1, 0x85, 0x0D00, 0x0300, 2), Wait(10000),
        Xfer(0x21, 0x01, 0x0D00, 0x0300, 4, {0x00, 0x30, 0x00, 0x00})},
       EFI_SUCCESS},
      {"EraseSectorHigh", nullptr, [](auto u) { return camera::EraseSector(u, kUnit, 0x0123); },
       Set(0x0D00, {0x00, 0x30, 0x12, 0x00}), EFI_SUCCESS},
      {"ProgramFlash", nullptr, [page](auto u) { return camera::ProgramFlash(u, kUnit, 0x00011100, page.data(), 256); },
       Set(0x0E00, {0x00, 0x11, 0x01, 0x00}) + Set(0x0F00, page), EFI_SUCCESS},
      {"ReadFlash", nullptr,
       [](auto u) { Bytes d(256); return camera::ReadFlash(u, kUnit, 0x2200, d.data(), 256); },
       Set(0x0E00, {0x00, 0x22, 0x00, 0x00}) + Get(0x0F00, 256), EFI_SUCCESS},
      {"ReadFlashSector", Page1K,
       [](auto u) { Bytes d(4096); return camera::ReadFlashSector(u, kUnit, 2, d.data()); },
       Len(0x0F00) + Set(0x0E00, {0x00, 0x20, 0x00, 0x00}) + Get(0x0F00, 1024) + Set(0x0E00, {0x00, 0x24, 0x00, 0x00}) +
           Get(0x0F00, 1024) + Set(0x0E00, {0x00, 0x28, 0x00, 0x00}) + Get(0x0F00, 1024) +
           Set(0x0E00, {0x00, 0x2C, 0x00, 0x00}) + Get(0x0F00, 1024),
       EFI_SUCCESS},
      {"LoadFlashCommandSetType1", nullptr, [](auto u) { return camera::LoadFlashCommandSet(u, kUnit, 1); },
       TableLoad(kType1), EFI_SUCCESS},
      {"LoadFlashCommandSetType10UsesType0", nullptr, [](auto u) { return camera::LoadFlashCommandSet(u, kUnit, 10); },
       TableLoad(kType0), EFI_SUCCESS},
      {"DetectControllerKindP", KindP, [](auto u) { CHAR8 k = 'd'; return camera::DetectControllerKind(u, kUnit, &k); },
       Read(0x209E) + Read(0x20A1) + Read(0x209F), EFI_SUCCESS},
      {"DetectControllerKindN", nullptr,
       [](auto u) { CHAR8 k = 'd'; return camera::DetectControllerKind(u, kUnit, &k); }, Read(0x209E) + Read(0x20FF),
       EFI_SUCCESS},
      {"ReadFlashIdThroughController", KindK,
       [](auto u) { UINT8 id[3]; return camera::ReadFlashId(u, kUnit, 0x9F, id); },
       Read(0x209E) + Read(0x20FF) + Set(0x0700, {13}) + Set(0x0700, {13}) + Set(0x0800, {0x9F}) + Get(0x1700, 3),
       EFI_SUCCESS},
      // Chip 1 answers nothing to 0x9F and C2 05 C2 to 0x90: two rounds.
      {"ReadFlashIdDirect", nullptr, [](auto u) { UINT8 id[3]; return camera::ReadFlashIdDirect(u, kUnit, id); },
       PassThroughCommand(0x9F) + PassThroughCommand(0x90), EFI_SUCCESS},
      {"ReadFlashIdKindN", nullptr, [](auto u) { UINT8 id[3]; return camera::ReadFlashId(u, kUnit, 0x90, id); },
       Read(0x209E) + Read(0x20FF) + Set(0x0700, {13}) + PassThroughCommand(0x9F) + PassThroughCommand(0x90),
       EFI_SUCCESS},
      {"UnprotectFlashOneStatusByte", nullptr, [](auto u) { return camera::UnprotectFlash(u, kUnit, 1); }, Unprotect(1),
       EFI_SUCCESS},
      {"UnprotectFlashTwoStatusBytes", Chip2, [](auto u) { return camera::UnprotectFlash(u, kUnit, 2); },
       Unprotect(2), EFI_SUCCESS},
      {"UnprotectFlashIfNeededKindQ", nullptr,
       [](auto u) { return camera::UnprotectFlashIfNeeded(u, kUnit, 'q', 1); }, Unprotect(1), EFI_SUCCESS},
      {"UnprotectFlashIfNeededKindK", nullptr,
       [](auto u) { return camera::UnprotectFlashIfNeeded(u, kUnit, 'k', 1); }, {}, EFI_SUCCESS},
      {"GetControlLength", nullptr, [](auto u) { UINT16 n; return camera::GetControlLength(u, kUnit, 0x0F00, &n); },
       Len(0x0F00), EFI_SUCCESS},
  };
}

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

// The log holds waits as well as transfers, so a dropped 10 ms pause fails just like a wrong byte.
// For kind 'k' the expected log is empty: UnprotectFlashIfNeeded must succeed there without any
// traffic.
TEST_P(Encoding, SendsExactlyTheExpectedTransfersAndWaits) {
  const EncodingCase &c = GetParam();
  CameraRig rig(c.adjust);
  EXPECT_EQ(c.status, c.run(rig.UsbIo()));
  ExpectTraffic(c.expected, rig.Log());
  EXPECT_EQ(0u, rig.LiveAllocations());
}

INSTANTIATE_TEST_SUITE_P(VendorRequests, Encoding, ::testing::ValuesIn(EncodingCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Follows the bytes sent to the pass-through data register over both commands. Index 2 gives 06,
// 01 00 00, 05 and index 1 gives 06, 01 00, 05; the index passed by the caller decides the number
// of zeros.
TEST(VendorRequests, UnprotectSendsTheStatusWriteBytesOfTheFlashIndex) {
  {
    CameraRig rig(Chip2);
    ASSERT_EQ(EFI_SUCCESS, camera::UnprotectFlash(rig.UsbIo(), kUnit, 2));
    EXPECT_EQ((Bytes{0x06, 0x01, 0x00, 0x00, 0x05}), WritesTo(rig.Log(), 0x2C24));
  }
  {
    CameraRig rig;
    ASSERT_EQ(EFI_SUCCESS, camera::UnprotectFlash(rig.UsbIo(), kUnit, 1));
    EXPECT_EQ((Bytes{0x06, 0x01, 0x00, 0x05}), WritesTo(rig.Log(), 0x2C24));
  }
  // The false list includes close neighbours of the true ones, such as 23 and 25 around 24, or 41
  // and 44 around the pair 42 and 43, to catch a range that is one too wide.
  for (uint8_t index : {2, 24, 28, 29, 30, 31, 42, 43, 55, 56}) EXPECT_TRUE(camera::FlashTakesTwoStatusBytes(index));
  for (uint8_t index : {0, 1, 3, 23, 25, 41, 44, 54, 57, 74}) EXPECT_FALSE(camera::FlashTakesTwoStatusBytes(index));
}

TEST(VendorRequests, NullInterfaceSendsNothing) {
  // As large as a sector, since ReadFlashSector is promised room for 4096 bytes.
  UINT8 b[4096];
  UINT16 n;
  CHAR8 k = 'd';
  std::vector<std::function<EFI_STATUS()>> ops = {
      [&] { return camera::GetControlLength(nullptr, kUnit, 0x0200, &n); },
      [&] { return camera::GetControl(nullptr, kUnit, 0x0300, b, 1); },
      [&] { return camera::SetControl(nullptr, kUnit, 0x0300, b, 1); },
      [&] { return camera::ReadRegister(nullptr, kUnit, 0x20FF, b); },
      [&] { return camera::WriteRegister(nullptr, kUnit, 0x20FF, 1); },
      [&] { return camera::ReadMemoryWord(nullptr, kUnit, 0x806000, b); },
      [&] { return camera::DetectControllerKind(nullptr, kUnit, &k); },
      [&] { return camera::LoadFlashCommandSet(nullptr, kUnit, 0); },
      [&] { return camera::ReadFlashId(nullptr, kUnit, 0x9F, b); },
      [&] { return camera::ReadFlashIdDirect(nullptr, kUnit, b); },
      [&] { return camera::EraseSector(nullptr, kUnit, 0); },
      [&] { return camera::ProgramFlash(nullptr, kUnit, 0, b, 256); },
      [&] { return camera::ReadFlash(nullptr, kUnit, 0, b, 256); },
      [&] { return camera::ReadFlashSector(nullptr, kUnit, 0, b); },
      [&] { return camera::UnprotectFlash(nullptr, kUnit, 1); },
      [&] { return camera::UnprotectFlashIfNeeded(nullptr, kUnit, 'n', 1); },
      [&] { return camera::WaitSpiIdle(nullptr, kUnit); },
  };
  CameraRig rig;
  // Run in a loop rather than written out, so the index in the message tells which entry of the
  // list accepted a null interface.
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(EFI_INVALID_PARAMETER, ops[i]()) << "operation " << i;
  EXPECT_EQ(0u, rig.Model().TransferCount);
  EXPECT_EQ(0u, rig.Log().Entries().size());
}

// The figure the request rules promise: a register byte and a flash page each cost four
// transfers and 40 ms of fixed waiting.
TEST(VendorRequests, RegisterWriteAndPageProgramCostFourTransfersAnd40ms) {
  CameraRig rig;
  uint64_t start = rig.Now();
  ASSERT_EQ(EFI_SUCCESS, camera::WriteRegister(rig.UsbIo(), kUnit, 0x6001, 1));
  uint64_t registerTime = rig.Now() - start;
  uint32_t registerTransfers = rig.Model().TransferCount;

  Bytes page = Page(256, 3);
  start = rig.Now();
  // TransferCount goes on counting over both operations, so the page's share is the difference.
  uint32_t before = rig.Model().TransferCount;
  ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(rig.UsbIo(), kUnit, 0x1000, page.data(), page.size()));
  uint64_t pageTime = rig.Now() - start;
  uint32_t pageTransfers = rig.Model().TransferCount - before;

  std::printf("register write: %u transfers, %llu us virtual\n", registerTransfers, (unsigned long long)registerTime);
  std::printf("page program (256 bytes): %u transfers, %llu us virtual\n", pageTransfers, (unsigned long long)pageTime);
  // Puts the figures into the test report, where they can be compared between runs even when the
  // expectations hold.
  RecordProperty("RegisterWriteMicroseconds", std::to_string(registerTime));
  RecordProperty("PageProgramMicroseconds", std::to_string(pageTime));
  EXPECT_EQ(4u, registerTransfers);
  EXPECT_EQ(40000u, registerTime);
  EXPECT_EQ(4u, pageTransfers);
  EXPECT_EQ(40000u, pageTime);
}

// --- Behaviour on the controller model ---

struct KindCase {
  const char *name;
  char kind;         // model preset, or 0 for raw registers below
  // The order is not that of the register addresses: flags (0x20A1) stand before variant (0x209F).
  // They are ignored when kind is set.
  uint8_t family, flags, variant, id, sub;
  char expected;
};

class KindDetection : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindDetection, FindsTheKind) {
  const KindCase &c = GetParam();
  CameraRig rig;
  auto &m = rig.Model();
  if (c.kind) {
    m.ApplyKind(c.kind);
  } else {
    m.Registers[0x209E] = c.family;
    m.Registers[0x20A1] = c.flags;
    m.Registers[0x209F] = c.variant;
    m.Registers[0x20FF] = c.id;
    m.Registers[0x20D0] = c.sub;
  }
  // The preset is part of the contract. Identification 0x33 matches no kind, so detection succeeds
  // and leaves this 'd' in place.
  CHAR8 kind = 'd';
  EXPECT_EQ(EFI_SUCCESS, camera::DetectControllerKind(rig.UsbIo(), kUnit, &kind));
  EXPECT_EQ(c.expected, kind);
}

// The raw rows pin down the choice. Family 0x3E needs bit 7 of the flags and a nonzero variant for
// 'p': flags 0x80 with variant 5 give 'p', while 0x7F with 5 or 0x80 with 0 give 'q'. For the
// other families here the identification decides: 0x90 is 'g', 0xE1 is 'k', and 0xA5 needs the
// sub-kind as well, 0x10 for 'l' and 0x11 for 'i'.
INSTANTIATE_TEST_SUITE_P(
    VendorRequests, KindDetection,
    ::testing::Values(KindCase{"PresetF", 'f', 0, 0, 0, 0, 0, 'f'}, KindCase{"PresetG", 'g', 0, 0, 0, 0, 0, 'g'},
                      KindCase{"PresetH", 'h', 0, 0, 0, 0, 0, 'h'}, KindCase{"PresetI", 'i', 0, 0, 0, 0, 0, 'i'},
                      KindCase{"PresetJ", 'j', 0, 0, 0, 0, 0, 'j'}, KindCase{"PresetK", 'k', 0, 0, 0, 0, 0, 'k'},
                      KindCase{"PresetL", 'l', 0, 0, 0, 0, 0, 'l'}, KindCase{"PresetM", 'm', 0, 0, 0, 0, 0, 'm'},
                      KindCase{"PresetN", 'n', 0, 0, 0, 0, 0, 'n'}, KindCase{"PresetP", 'p', 0, 0, 0, 0, 0, 'p'},
                      KindCase{"PresetQ", 'q', 0, 0, 0, 0, 0, 'q'},
                      KindCase{"Id33OddLeavesPreset", 0, 0, 0, 0, 0x33, 0, 'd'},
                      KindCase{"Id34EvenIsN", 0, 0, 0, 0, 0x34, 0, 'n'},
                      KindCase{"Id0FIsN", 0, 0, 0, 0, 0x0F, 0, 'n'}, KindCase{"Id0EIsN", 0, 0, 0, 0, 0x0E, 0, 'n'},
                      KindCase{"IdE1IsK", 0, 0, 0, 0, 0xE1, 0, 'k'},
                      KindCase{"IdA5Sub10IsL", 0, 0, 0, 0, 0xA5, 0x10, 'l'},
                      KindCase{"IdA5Sub11IsI", 0, 0, 0, 0, 0xA5, 0x11, 'i'},
                      KindCase{"Family3EVariant0IsQ", 0, 0x3E, 0x80, 0x00, 0, 0, 'q'},
                      KindCase{"Family3EFlagsClearIsQ", 0, 0x3E, 0x7F, 0x05, 0, 0, 'q'},
                      KindCase{"Family3EIsP", 0, 0x3E, 0x80, 0x05, 0, 0, 'p'},
                      KindCase{"Family3DUsesId", 0, 0x3D, 0x80, 0x05, 0x90, 0, 'g'}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VendorRequests, KindIsUnidentifiedWhenARegisterReadFails) {
  // Every fourth transfer is a register GET_CUR: 0x209E, then 0x20FF (or 0x20A1 and
  // 0x209F for family 0x3E), then 0x20D0 for identification nibble 0xA.
  struct Row {
    char kind;
    uint32_t failing;
  };
  // Kind 'n' takes two reads and 'p' three, so 4 and 8 hit both reads of 'n', while 8 and 12 hit
  // the second and third of 'p'. For 'l', 12 is the read of 0x20D0.
  for (Row r : {Row{'n', 4}, Row{'n', 8}, Row{'p', 8}, Row{'p', 12}, Row{'q', 8}, Row{'l', 12}}) {
    CameraRig rig;
    rig.Model().ApplyKind(r.kind);
    rig.Model().Faults.FailTransferNumber = r.failing;
    // Not the usual preset: it shows that detection itself stores 'd' when a read fails, instead
    // of leaving what the caller had.
    CHAR8 kind = 'x';
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::DetectControllerKind(rig.UsbIo(), kUnit, &kind)) << r.kind << r.failing;
    EXPECT_EQ('d', kind) << r.kind << r.failing;
  }
}

// A warning is not an error to EFI_ERROR, so the register read has to compare the address step
// with EFI_SUCCESS. It passes the warning on and requests no value: two transfers, and the output
// keeps 0x5C.
TEST(VendorRequests, ReadRegisterStopsAfterAWarningOfTheAddressStep) {
  CameraRig rig;
  rig.Model().Faults.FailTransferNumber = 2;  // SET_CUR of the address: performed, reported as a warning
  rig.Model().Faults.FailTransferStatus = EFI_WARN_STALE_DATA;
  UINT8 value = 0x5C;
  EXPECT_EQ(EFI_WARN_STALE_DATA, camera::ReadRegister(rig.UsbIo(), kUnit, 0x20FF, &value));
  EXPECT_EQ(0x5C, value);
  EXPECT_EQ(2u, rig.Model().TransferCount);
}

TEST(VendorRequests, FailedLengthQueryMeansInvalidParameterAndNoDataRequest) {
  CameraRig rig;
  // Selector 0x03 is the high byte of control 0x0300 and 0x85 is GET_LEN. The address step uses
  // selector 0x02 and still works, so the log ends with the failed length query.
  rig.Model().Faults.FailSelector = 0x03;
  rig.Model().Faults.FailSelectorRequest = 0x85;
  UINT8 value = 0x77;
  EXPECT_EQ(EFI_INVALID_PARAMETER, camera::ReadRegister(rig.UsbIo(), kUnit, 0x20FF, &value));
  EXPECT_EQ(0x77, value);
  ExpectTraffic(Set(0x0200, {0xFF, 0x20}) + Len(0x0300), rig.Log());
  // The failed query itself reports length 0, whatever the caller held.
  UINT16 length = 0x1234;
  // Asked directly, the query returns the transfer's own status; it is the register read above
  // that turns it into EFI_INVALID_PARAMETER.
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::GetControlLength(rig.UsbIo(), kUnit, 0x0300, &length));
  EXPECT_EQ(0, length);
}

// The outputs start with known values, so that a partial copy would be seen: passing on the two
// memory bytes that arrive would replace the 1 and the 2.
TEST(VendorRequests, ShortOrMismatchedAnswersFailWithoutTouchingOutputs) {
  {
    CameraRig rig;  // the register byte does not arrive
    rig.Model().Faults.ShortSelector = 0x03;
    rig.Model().Faults.ShortBytes = 0;
    UINT8 value = 0x77;
    EXPECT_EQ(EFI_INVALID_PARAMETER, camera::ReadRegister(rig.UsbIo(), kUnit, 0x20FF, &value));
    EXPECT_EQ(0x77, value);
  }
  {
    CameraRig rig;  // only two of the four memory bytes arrive
    rig.Model().Faults.ShortSelector = 0x1B;
    rig.Model().Faults.ShortBytes = 2;
    rig.Model().Faults.FailSelectorRequest = 0;
    UINT8 word[4] = {1, 2, 3, 4};
    // GET_LEN of 0x1B is short too: the length query fails first.
    EXPECT_TRUE(EFI_ERROR(camera::ReadMemoryWord(rig.UsbIo(), kUnit, 0x806000, word)));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), Bytes(word, word + 4));
  }
}

// The request goes out with the control's length; the data stage is the caller's count,
// so a controller whose lengths differ from the usual table is neither refused nor able
// to run past the caller's buffer.
TEST(VendorRequests, ControlsOfOtherLengthsAreFramedWithTheControlsLength) {
  {
    CameraRig rig([](auto &c) { c.PageSize = 128; });  // the controller's page is not the caller's
    Bytes page = Page(256, 9), dest(256, 0x11);
    EXPECT_EQ(EFI_SUCCESS, camera::ProgramFlash(rig.UsbIo(), kUnit, 0, page.data(), page.size()));
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 128), Bytes(rig.Flash().begin(), rig.Flash().begin() + 128));
    EXPECT_EQ(Bytes(128, 0xFF), Bytes(rig.Flash().begin() + 128, rig.Flash().begin() + 256));
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlash(rig.UsbIo(), kUnit, 0, dest.data(), dest.size()));
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 128), Bytes(dest.begin(), dest.begin() + 128));
    // The tail changes from 0x11 to 0x00: a successful read fills the caller's whole count, with
    // zeros after the bytes that arrived.
    EXPECT_EQ(Bytes(128, 0x00), Bytes(dest.begin() + 128, dest.end()));  // nothing more arrived
    // GET_LEN requests are skipped, since their length is 2 whatever the page size.
    for (const auto &e : rig.Log().Entries())
      if (e.kind == Entry::Transfer && e.value == 0x0F00 && e.request != 0x85) {
        EXPECT_EQ(128, e.length) << e.Describe();
      }
  }
  {
    // Wider address, opcode and identification controls than the usual table.
    CameraRig rig([](auto &c) {
      // Indexed by selector, so 0x07 stands for control 0x0700.
      c.ControlLengths[0x07] = 2;
      c.ControlLengths[0x08] = 2;
      c.ControlLengths[0x10] = 2;
      c.ControlLengths[0x0D] = 8;
      c.ControlLengths[0x0E] = 8;
      c.ControlLengths[0x17] = 4;
      c.FlashIndex = 22;
      c.Kind = 'k';
    });
    auto u = rig.UsbIo();
    ASSERT_EQ(EFI_SUCCESS, camera::LoadFlashCommandSet(u, kUnit, 1));
    // Entries are numbered from 1, so the comparison starts at Opcodes + 1. It covers the twelve
    // opcodes; the thirteenth table byte is checked as ProgramMode.
    EXPECT_EQ(0, std::memcmp(rig.Model().Opcodes + 1, kType1, 12));
    EXPECT_EQ(0x01, rig.Model().ProgramMode);
    rig.Log().Clear();
    ASSERT_EQ(EFI_SUCCESS, camera::EraseSector(u, kUnit, 3));
    // The length field follows the control's 8 bytes, while the data is still the four bytes of
    // address 0x3000, low byte first.
    ExpectTraffic(Len(0x0D00) + Seq{Wait(10000), Xfer(0x21, 0x01, 0x0D00, kUnit, 8, {0x00, 0x30, 0x00, 0x00})},
                  rig.Log());
    Bytes page = Page(256, 3), got(256);
    ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(u, kUnit, 0x3100, page.data(), page.size()));
    ASSERT_EQ(EFI_SUCCESS, camera::ReadFlash(u, kUnit, 0x3100, got.data(), got.size()));
    EXPECT_EQ(page, got);
    UINT8 id[3] = {};
    ASSERT_EQ(EFI_SUCCESS, camera::ReadFlashId(u, kUnit, 0x9F, id));
    // The identification control is four bytes wide here, but only the three promised to the
    // caller are looked at.
    EXPECT_EQ((Bytes{0xEF, 0x40, 0x14}), Bytes(id, id + 3));
  }
}

TEST(VendorRequests, LoadFlashCommandSetAttemptsEveryWriteAndReportsFailures) {
  {
    CameraRig rig;  // final length query fails: its status, table loaded all the same
    rig.Model().Faults.FailSelector = 0x0F;
    rig.Model().Faults.FailSelectorRequest = 0x85;
    // The length query comes last, after the table and the mode, so both are in the model although
    // the call reports an error.
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::LoadFlashCommandSet(rig.UsbIo(), kUnit, 1));
    EXPECT_EQ(0, std::memcmp(rig.Model().Opcodes + 1, kType1, 12));
    EXPECT_EQ(0x01, rig.Model().ProgramMode);
  }
  {
    CameraRig rig;  // one table write lost: its status is not examined
    // Each entry takes four transfers: length and data for its number, then length and data for
    // its opcode. Entry 2 therefore covers transfers 5 to 8, and the eighth carries the opcode.
    rig.Model().Faults.FailTransferNumber = 8;  // SET_CUR of entry 2's opcode
    EXPECT_EQ(EFI_SUCCESS, camera::LoadFlashCommandSet(rig.UsbIo(), kUnit, 1));
    EXPECT_EQ(2u * 25 + 1, rig.Model().TransferCount);  // every write still sent
  }
  for (int selector : {0x07, 0x08}) {
    CameraRig rig;  // a controller that keeps its own table refuses one of the two selectors
    // A bit mask by selector: refusing 0x07 sets bit 7, which is 0x80. Neither refusal may shorten
    // the sequence or change the result.
    rig.Model().Config.RefusedSetSelectors = 1u << selector;
    EXPECT_EQ(EFI_SUCCESS, camera::LoadFlashCommandSet(rig.UsbIo(), kUnit, 1)) << selector;
    EXPECT_EQ(2u * 25 + 1, rig.Model().TransferCount) << selector;
  }
}

// A rig with an unprotected flash and the type-0 table, for flash behaviour.
struct FlashRig : CameraRig {
  FlashRig() : CameraRig([](auto &c) { c.FlashProtected = FALSE; }) {}
};

// Programming 0xF3 over 0x0F leaves 0x0F & 0xF3 = 0x03, since bits can go from 1 to 0 but not
// back. Only an erase sets them again, for the whole sector: sector 1 covers 0x1000 to 0x1FFF.
TEST(VendorRequests, EraseAndProgramFollowNorRules) {
  FlashRig rig;
  auto u = rig.UsbIo();
  Bytes ones(256, 0x0F), other(256, 0xF3), got(256);
  ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(u, kUnit, 0x1100, ones.data(), 256));
  ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(u, kUnit, 0x1100, other.data(), 256));
  ASSERT_EQ(EFI_SUCCESS, camera::ReadFlash(u, kUnit, 0x1100, got.data(), 256));
  EXPECT_EQ(Bytes(256, 0x03), got);  // programming only clears bits
  ASSERT_EQ(EFI_SUCCESS, camera::EraseSector(u, kUnit, 1));
  EXPECT_EQ(Bytes(4096, 0xFF), Bytes(rig.Flash().begin() + 0x1000, rig.Flash().begin() + 0x2000));
}

TEST(VendorRequests, ProtectedFlashRefusesWritesUntilUnprotected) {
  CameraRig rig([](auto &c) {
    c.FlashIndex = 2;  // takes two status bytes
    c.FlashProtected = TRUE;
  });
  auto u = rig.UsbIo();
  Bytes zeros(256, 0x00);
  // The status tells only that the requests went through. Whether the chip took the data can be
  // seen in the flash itself, here still 0xFF.
  ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(u, kUnit, 0, zeros.data(), 256));
  EXPECT_EQ(0xFF, rig.Flash()[0]);  // the chip ignored it
  // A one-byte status write does not reach a chip whose register takes two.
  ASSERT_EQ(EFI_SUCCESS, camera::UnprotectFlash(u, kUnit, 1));
  EXPECT_TRUE(rig.Model().Flash.IsProtected());
  ASSERT_EQ(EFI_SUCCESS, camera::UnprotectFlash(u, kUnit, 2));
  EXPECT_FALSE(rig.Model().Flash.IsProtected());
  ASSERT_EQ(EFI_SUCCESS, camera::ProgramFlash(u, kUnit, 0, zeros.data(), 256));
  EXPECT_EQ(0x00, rig.Flash()[0]);
}

// Transfers 1 and 2 set the address, 3 and 4 send the page. When the page fails, its length query
// and data go out once more as 5 and 6, without a new address step. A second failure is final and
// returns its status, and a failed address step ends the call after transfer 2.
TEST(VendorRequests, ProgramFlashRepeatsTheDataStageOnce) {
  Bytes page = Page(256, 5);
  {
    FlashRig rig;
    rig.Model().Faults.FailTransferNumber = 4;  // first SET_CUR of the page
    EXPECT_EQ(EFI_SUCCESS, camera::ProgramFlash(rig.UsbIo(), kUnit, 0x3000, page.data(), 256));
    EXPECT_EQ(6u, rig.Model().TransferCount);
    EXPECT_EQ(page, Bytes(rig.Flash().begin() + 0x3000, rig.Flash().begin() + 0x3100));
  }
  {
    FlashRig rig;
    rig.Model().Faults.FailSelector = 0x0F;
    rig.Model().Faults.FailSelectorRequest = 0x01;
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::ProgramFlash(rig.UsbIo(), kUnit, 0x3000, page.data(), 256));
    EXPECT_EQ(6u, rig.Model().TransferCount);
  }
  {
    FlashRig rig;  // a failed address step is not repeated
    rig.Model().Faults.FailTransferNumber = 2;
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::ProgramFlash(rig.UsbIo(), kUnit, 0x3000, page.data(), 256));
    EXPECT_EQ(2u, rig.Model().TransferCount);
  }
}

// The page must not reach the caller's buffer until the transfer has succeeded, so dest keeps
// 0xAA. The second read needs no reset of the fault, because transfer number 4 has passed and it
// uses 5 to 8.
TEST(VendorRequests, ReadFlashLeavesTheDestinationOnFailure) {
  FlashRig rig;
  for (size_t i = 0; i < 256; ++i) rig.Flash()[0x400 + i] = (uint8_t)i;
  rig.Model().Faults.FailTransferNumber = 4;  // GET_CUR of the page
  Bytes dest(256, 0xAA);
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::ReadFlash(rig.UsbIo(), kUnit, 0x400, dest.data(), 256));
  EXPECT_EQ(Bytes(256, 0xAA), dest);
  ASSERT_EQ(EFI_SUCCESS, camera::ReadFlash(rig.UsbIo(), kUnit, 0x400, dest.data(), 256));
  EXPECT_EQ(Bytes(rig.Flash().begin() + 0x400, rig.Flash().begin() + 0x500), dest);
  EXPECT_EQ(0u, rig.LiveAllocations());
}

TEST(VendorRequests, ReadFlashSectorNeedsAPageThatTilesTheSector) {
  // None of these divides 4096: 0 cannot be used as a page at all, 3000 leaves 1096 bytes and 96
  // leaves 64. The size has to be refused before the first read, as the caller's buffer holds
  // exactly one sector.
  for (uint16_t page : {0, 3000, 96}) {
    CameraRig rig([](auto &) {});
    rig.Model().Config.PageSize = page;
    Bytes dest(4096, 0xAA);
    EXPECT_EQ(EFI_BAD_BUFFER_SIZE, camera::ReadFlashSector(rig.UsbIo(), kUnit, 1, dest.data())) << page;
    EXPECT_EQ(1u, rig.Model().TransferCount) << page;  // only the length query
    EXPECT_EQ(Bytes(4096, 0xAA), dest);
  }
  {
    CameraRig rig;  // the length query itself fails: its status
    rig.Model().Faults.FailTransferNumber = 1;
    Bytes dest(4096);
    EXPECT_EQ(EFI_DEVICE_ERROR, camera::ReadFlashSector(rig.UsbIo(), kUnit, 1, dest.data()));
  }
  // Eight pages of 512 bytes fill the sector. Each takes four transfers, two for the address and
  // two for the data, after the single length query: 33 in all.
  CameraRig rig([](auto &c) { c.PageSize = 512; });
  for (size_t i = 0; i < 4096; ++i) rig.Flash()[0x5000 + i] = (uint8_t)(i * 13 + 1);
  Bytes dest(4096);
  ASSERT_EQ(EFI_SUCCESS, camera::ReadFlashSector(rig.UsbIo(), kUnit, 5, dest.data()));
  EXPECT_EQ(Bytes(rig.Flash().begin() + 0x5000, rig.Flash().begin() + 0x6000), dest);
  EXPECT_EQ(1u + 8 * 4, rig.Model().TransferCount);
}

TEST(VendorRequests, WaitSpiIdlePollsUntilTheBusyBitClears) {
  CameraRig rig([](auto &c) { c.SpiBusyMicroseconds = 120000; });
  auto u = rig.UsbIo();
  ASSERT_EQ(EFI_SUCCESS, camera::WriteRegister(u, kUnit, 0x2C25, 0x01));  // started at 40 ms, busy until 160
  // Removes the register write from the log but does not turn back the clock, so the busy time
  // keeps running.
  rig.Log().Clear();
  EXPECT_EQ(EFI_SUCCESS, camera::WaitSpiIdle(u, kUnit));
  // Each poll reads at the end of its 40 ms of request waits: busy at 80 and 140 ms, free at 200.
  ExpectTraffic(Repeat(Read(0x2C25) + Seq{Wait(20000)}, 3), rig.Log());
}

// Each of the 100 polls is a register read of four transfers and 40 ms followed by a 20 ms wait,
// which makes 400 transfers and 6 s of virtual time before EFI_TIMEOUT.
TEST(VendorRequests, WaitSpiIdleGivesUpOnAStuckController) {
  CameraRig rig;
  rig.Model().Faults.StuckBusy = TRUE;
  uint64_t start = rig.Now();
  EXPECT_EQ(EFI_TIMEOUT, camera::WaitSpiIdle(rig.UsbIo(), kUnit));
  EXPECT_EQ(4u * camera::SpiIdleMaxPolls, rig.Model().TransferCount);
  EXPECT_EQ(camera::SpiIdleMaxPolls * 60000, rig.Now() - start);
  // UnprotectFlash does not go on past a wait that gave up.
  rig.Log().Clear();
  EXPECT_EQ(EFI_TIMEOUT, camera::UnprotectFlash(rig.UsbIo(), kUnit, 1));
  // Only the opcode of the first command was sent. Going on would have added the status write to
  // the same register.
  EXPECT_EQ(1u, WritesTo(rig.Log(), 0x2C24).size());
}

// A read error ends the wait at once with its own status. The first poll uses transfers 1 to 4 and
// finds the controller busy; the second fails at its value, transfer 8, and nothing follows.
TEST(VendorRequests, WaitSpiIdleEndsWithAFailedRead) {
  CameraRig rig;
  rig.Model().Faults.StuckBusy = TRUE;
  rig.Model().Faults.FailTransferNumber = 8;  // GET_CUR of the second poll
  EXPECT_EQ(EFI_DEVICE_ERROR, camera::WaitSpiIdle(rig.UsbIo(), kUnit));
  EXPECT_EQ(8u, rig.Model().TransferCount);
}

// The opcodes are tried in the order 0x9F, 0x90, 0xAB until one gives something other than FF FF
// FF, which is what a silent chip reads as. If all three stay silent the result is
// EFI_INVALID_PARAMETER.
TEST(VendorRequests, ReadFlashIdDirectTakesTheFirstRealAnswer) {
  {
    CameraRig rig;  // chip 1: FF FF FF to 0x9F, C2 05 C2 to 0x90
    UINT8 id[3] = {};
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
    EXPECT_EQ((Bytes{0xC2, 0x05, 0xC2}), Bytes(id, id + 3));
  }
  {
    CameraRig rig([](auto &c) { c.FlashIndex = 66; });  // answers only 0xAB
    UINT8 id[3] = {};
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
    EXPECT_EQ((Bytes{0x9D, 0x7B, 0x7F}), Bytes(id, id + 3));
  }
  {
    CameraRig rig([](auto &c) { c.FlashIndex = 0; });  // answers nothing
    UINT8 id[3] = {};
    EXPECT_EQ(EFI_INVALID_PARAMETER, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
  }
  {
    // The pass-through needs time: the identification waits for it before reading.
    CameraRig rig([](auto &c) {
      c.FlashIndex = 22;
      // The first poll reads 40 ms after the start and still finds it busy; the second, at 100 ms,
      // finds it free. Reading the answer any earlier than 50 ms would return ones.
      c.SpiBusyMicroseconds = 50000;
    });
    UINT8 id[3] = {};
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
    EXPECT_EQ((Bytes{0xEF, 0x40, 0x14}), Bytes(id, id + 3));
  }
}

TEST(VendorRequests, ReadFlashIdDirectGoesOnPastTheIdleWait) {
  {
    CameraRig rig;
    rig.Model().Faults.StuckBusy = TRUE;  // the wait gives up; its status is not examined
    UINT8 id[3] = {0x11, 0x11, 0x11};
    EXPECT_EQ(EFI_INVALID_PARAMETER, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
    // The output is overwritten even though the call fails, so the caller has to go by the status
    // and not by the bytes.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF}), Bytes(id, id + 3));  // a busy pass-through answers ones
    EXPECT_EQ((Bytes{0x9F, 0x90, 0xAB}), WritesTo(rig.Log(), 0x2C24));  // every opcode tried
  }
  {
    CameraRig rig;
    // The six register writes that set up and start the command take 24 transfers; the poll's
    // value is the fourth one after them, number 28.
    rig.Model().Faults.FailTransferNumber = 6 * 4 + 4;  // GET_CUR of the first poll: not examined
    UINT8 id[3] = {0x11, 0x11, 0x11};
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlashIdDirect(rig.UsbIo(), kUnit, id));
    EXPECT_EQ((Bytes{0xC2, 0x05, 0xC2}), Bytes(id, id + 3));
  }
}

TEST(VendorRequests, ReadFlashIdByControllerKind) {
  struct Row {
    uint8_t family, id;
    // 0 stands for no fault. In the 0xB0 row, detection takes two register reads, transfers 1 to
    // 8, and number 9 asks for the length of 0x0700, so 10 is the write that selects entry 13.
    uint8_t failTransfer;
    EFI_STATUS status;
    // Left empty where the call fails; the output is then not examined.
    Bytes answer;
  };
  // Chip 22 answers EF 40 14 to 0x9F.
  const Row rows[] = {
      {0x00, 0xC0, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},  // through the controller
      {0x00, 0xD1, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},
      {0x00, 0xB0, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},
      {0x00, 0xB0, 10, EFI_UNSUPPORTED, {}},             // entry-13 write failed on nibble 0xB
      {0x00, 0xA0, 0, EFI_NOT_READY, {}},
      {0x00, 0x61, 0, EFI_NOT_READY, {}},
      {0x00, 0x0F, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},  // through the pass-through
      {0x00, 0x60, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},
      {0x3E, 0x00, 0, EFI_SUCCESS, {0xEF, 0x40, 0x14}},
  };
  for (const Row &r : rows) {
    CameraRig rig([](auto &c) { c.FlashIndex = 22; });
    // Set directly instead of through a model kind, so that single identification values can be
    // tried: 0x60 goes through the pass-through, while 0x61 is answered with EFI_NOT_READY.
    rig.Model().Registers[0x209E] = r.family;
    rig.Model().Registers[0x20FF] = r.id;
    rig.Model().Faults.FailTransferNumber = r.failTransfer;
    UINT8 id[3] = {0x11, 0x11, 0x11};
    EXPECT_EQ(r.status, camera::ReadFlashId(rig.UsbIo(), kUnit, 0x9F, id)) << std::hex << int(r.id);
    if (!r.answer.empty()) {
      EXPECT_EQ(r.answer, Bytes(id, id + 3)) << std::hex << int(r.id);
    }
  }
}

// The entry-13 writes are not examined: a controller that refuses them asks the flash
// with the opcode it already holds.
TEST(VendorRequests, ReadFlashIdGoesOnWhenTheOpcodeCannotBeLoaded) {
  for (int selector : {0x07, 0x08}) {
    CameraRig rig(KindK);
    // Makes the two opcodes distinguishable. Chip 1 gives no real answer to the requested 0x9F, so
    // receiving C2 05 C2 proves that the flash was asked with the old 0x90.
    rig.Model().Opcodes[13] = 0x90;  // left over from an earlier request
    rig.Model().Config.RefusedSetSelectors = 1u << selector;
    UINT8 id[3] = {0x11, 0x11, 0x11};
    EXPECT_EQ(EFI_SUCCESS, camera::ReadFlashId(rig.UsbIo(), kUnit, 0x9F, id)) << selector;
    EXPECT_EQ((Bytes{0xC2, 0x05, 0xC2}), Bytes(id, id + 3)) << selector;  // chip 1's answer to 0x90
  }
}

TEST(VendorRequests, MemoryWordComesBackInTheOrderReceived) {
  CameraRig rig;
  // Four different bytes, so that a word returned in reversed or swapped order cannot compare
  // equal.
  const UINT8 marker[4] = {0x07, 'O', 'R', 'P'};
  rig.Model().SetMemoryWord(0x806000, marker);
  UINT8 word[4] = {};
  ASSERT_EQ(EFI_SUCCESS, camera::ReadMemoryWord(rig.UsbIo(), kUnit, 0x806000, word));
  EXPECT_EQ(Bytes(marker, marker + 4), Bytes(word, word + 4));
}

}  // namespace
