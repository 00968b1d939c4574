// The CMOS bank behind ports 0x72/0x73: index and data through the processor's port
// I/O, the checksum range, and the contents across simulated reboots.
#include "platform/ports/cmos.h"

#include <gtest/gtest.h>

#include <memory>

#include "arch/cpu.h"
#include "common/globals.h"
#include "sim/board/cmos_ports.h"
#include "sim/boot.h"

namespace {

UINT8 ReadCmos(UINT8 index) {
  IoWrite8(platform::kCmosIndexPort, index);
  return IoRead8(platform::kCmosDataPort);
}
void WriteCmos(UINT8 index, UINT8 value) {
  IoWrite8(platform::kCmosIndexPort, index);
  IoWrite8(platform::kCmosDataPort, value);
}

TEST(Cmos, IndexThenDataReachesTheByteNamed) {
  sim::Platform p;
  auto bank = std::make_shared<platform::Cmos>();
  platform::CmosInit(bank.get());
  ASSERT_TRUE(sim::board::MapCmos(p, bank));
  WriteCmos(0x6B, 0x81);
  WriteCmos(0xF0, 0x42);  // the whole 256-byte bank
  EXPECT_EQ(bank->Bytes[0x6B], 0x81);
  EXPECT_EQ(bank->Bytes[0xF0], 0x42);
  EXPECT_EQ(ReadCmos(0x6B), 0x81);
  EXPECT_EQ(ReadCmos(0x6C), 0x00);
  EXPECT_EQ(IoRead8(platform::kCmosIndexPort), 0x6C);  // the latched index reads back
  EXPECT_FALSE(sim::board::MapCmos(p, bank));          // the ports are taken
}

TEST(Cmos, ChecksumCoversExactlyTheRangeHighByteFirst) {
  platform::Cmos c;
  platform::CmosInit(&c);
  EXPECT_TRUE(platform::CmosChecksumValid(&c));
  for (int i = 0x10; i <= 0x5D; ++i) c.Bytes[i] = 0xFF;  // 78 x 255 = 0x4DB2
  c.Bytes[0x0F] = 0x55;
  c.Bytes[0x60] = 0x55;
  EXPECT_EQ(platform::CmosChecksumOf(&c), 0x4DB2);
  EXPECT_FALSE(platform::CmosChecksumValid(&c));
  platform::CmosStoreChecksum(&c);
  EXPECT_EQ(c.Bytes[0x5E], 0x4D);
  EXPECT_EQ(c.Bytes[0x5F], 0xB2);
  EXPECT_TRUE(platform::CmosChecksumValid(&c));
  c.Bytes[0x5D] ^= 1;
  EXPECT_FALSE(platform::CmosChecksumValid(&c));
}

TEST(Cmos, ContentsSurviveAResetAndTheNextBoot) {
  auto bank = std::make_shared<platform::Cmos>();
  platform::CmosInit(bank.get());
  sim::Boot boot;
  boot.OnPowerOn([bank](sim::Platform &p) { ASSERT_TRUE(sim::board::MapCmos(p, bank)); });
  boot.Run({sim::Do([](sim::Platform &p) {
    WriteCmos(0x20, 0x33);
    WriteCmos(0x6B, 0x01);
    IoWrite8(platform::kCmosIndexPort, 0x40);
    p.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  })});
  ASSERT_TRUE(boot.Report().reset.has_value());
  UINT8 at20 = 0, at6B = 0, index = 0xFF;
  boot.Run({sim::Do([&](sim::Platform &) {
    index = IoRead8(platform::kCmosIndexPort);
    at20 = ReadCmos(0x20);
    at6B = ReadCmos(0x6B);
  })});
  EXPECT_EQ(boot.Count(), 2);
  EXPECT_EQ(at20, 0x33);
  EXPECT_EQ(at6B, 0x01);
  EXPECT_EQ(index, 0);  // the index latch does not survive a power cycle
}

}  // namespace
