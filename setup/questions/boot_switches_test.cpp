// The CMOS marks for the next boot: the byte write with its checksum rule, Fast Boot and
// the option-ROM questions as a person reaches them in the browser.
#include "setup/questions/boot_switches.h"

#include <gtest/gtest.h>

#include "common/globals.h"
#include "common/setup_variables.h"
#include "platform/setup_services/setup_services.h"
#include "setup/questions/testing/handler_boot.h"
#include "sim/board/cmos_ports.h"

namespace setup {
namespace {

using testing::Bytes;
using testing::HandlerBoot;

// In hex these are 0x3002, 0x3001 and 0xF001, so the policy test's direct callback for 0x3001 is
// for the same question as kOptionRomPolicy.
constexpr EFI_QUESTION_ID kFastBoot = 12290, kOptionRomPolicy = 12289, kOptionRomManagement = 61441;

// Reads the sum as stored, high byte first (0x12 and 0x34 give 0x1234), without computing it.
// Comparing it before and after a write shows whether that write renewed it.
UINT16 StoredSum(const platform::Cmos &c) {
  return static_cast<UINT16>(c.Bytes[platform::kCmosChecksumHigh] << 8 | c.Bytes[platform::kCmosChecksumLow]);
}

TEST(WriteCmosByte, InsideTheRangeTheSumFollowsOutsideItIsLeftAlone) {
  sim::Platform p;
  BindSystemTable(p.SystemTable());
  auto bank = std::make_shared<platform::Cmos>();
  platform::CmosInit(bank.get());
  // The pattern also overwrites the two sum bytes: 0x5E gets 0x95 and 0x5F gets 0x9C. The 78
  // summed bytes can reach 0x4DB2 at most, so the stored sum starts out wrong and the first summed
  // row passes only if the write renews it.
  for (UINTN i = 0; i < 256; ++i) bank->Bytes[i] = static_cast<UINT8>(i * 7 + 3);
  ASSERT_TRUE(sim::board::MapCmos(p, bank));
  struct Row {
    UINT8 index, value;
    // 0x10 and 0x5D are the two ends of the summed range; 0x0F and 0x60 lie outside it, and 0x5E
    // and 0x5F hold the sum itself.
    bool summed;
  } rows[] = {{0x20, 0xFF, true}, {0x10, 0x80, true}, {0x5D, 0xFE, true}, {0x0F, 0x55, false},
              {0x6B, 0x01, false}, {0x5E, 0x12, false}, {0x5F, 0x34, false}, {0x60, 0x99, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "index 0x" << std::hex << int(r.index));
    // Taken anew for each row because the rows share one bank: after the 0x5E and 0x5F rows the
    // stored sum is 0x1234, and the 0x60 row must leave that.
    const UINT16 before = StoredSum(*bank);
    WriteCmosByte(r.index, r.value);
    EXPECT_EQ(bank->Bytes[r.index], r.value);
    if (r.summed) {
      EXPECT_TRUE(platform::CmosChecksumValid(bank.get()));
      EXPECT_EQ(StoredSum(*bank), platform::CmosChecksumOf(bank.get()));
    } else if (r.index != platform::kCmosChecksumHigh && r.index != platform::kCmosChecksumLow) {
      EXPECT_EQ(StoredSum(*bank), before);
    }
    EXPECT_EQ(ReadCmosByte(r.index), r.value);
  }
  // The platform is local to this test, so the global binding is dropped before it is destroyed.
  BindSystemTable(nullptr);
}

class BootSwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hb.Start();
    ASSERT_EQ(hb.cp().boot().Status(), EFI_SUCCESS);
    hb.OpenMiscQuestions();  // Fast Boot is grayed out until the platform opens it
  }
  HandlerBoot hb;
};

TEST_F(BootSwitchesTest, FastBootSetsAndClearsOnlyBitZeroWithTheChecksumRight) {
  struct Row {
    // Each row turns on or off bit 0 alone, including bytes that already have the wanted value:
    // 0x01 stays 0x01 when set, 0xFE stays 0xFE when cleared.
    UINT8 before;
    uint64_t fastBoot;
    UINT8 after;
  } rows[] = {{0xA6, 1, 0xA7}, {0xA7, 0, 0xA6}, {0x01, 1, 0x01}, {0xFE, 0, 0xFE}, {0x5B, 0, 0x5A}};
  sim::FormSession &s = hb.Open(testing::kAdvanced);
  hb.GoToQuestion(s, kFastBoot);
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "0x6B was 0x" << std::hex << int(r.before) << ", Fast Boot " << r.fastBoot);
    // The other way first, so that the browser sees a change.
    s.Set(kFastBoot, r.fastBoot ^ 1);
    // Planted after the opposite choice, because that change can run the handler too and would
    // alter the byte.
    hb.cmos().Bytes[kCmosFastBootIndex] = r.before;
    const UINT16 sum = StoredSum(hb.cmos());
    s.Set(kFastBoot, r.fastBoot);
    ASSERT_EQ(s.Status(), EFI_SUCCESS);
    EXPECT_EQ(hb.cmos().Bytes[kCmosFastBootIndex], r.after);
    EXPECT_EQ(StoredSum(hb.cmos()), sum) << "0x6B is outside the checksummed range";
    EXPECT_TRUE(platform::CmosChecksumValid(&hb.cmos()));
  }
  s.Save();
  hb.Start();  // the mark is for the next boot: it is still there
  // 0x5A is what the last row left: 0x5B with bit 0 cleared.
  EXPECT_EQ(hb.cmos().Bytes[kCmosFastBootIndex], 0x5A);
}

// Fires the callback with no form open, so the handler has no browser copy to read the choice
// from. It must fail before it writes: clearing bit 0 would turn 0x33 into 0x32.
TEST_F(BootSwitchesTest, FastBootWithoutTheBrowsersCopyIsNotFound) {
  hb.cmos().Bytes[kCmosFastBootIndex] = 0x33;
  EXPECT_EQ(hb.Fire(testing::kAdvanced, kFastBoot), EFI_NOT_FOUND);
  EXPECT_EQ(hb.cmos().Bytes[kCmosFastBootIndex], 0x33);
}

TEST_F(BootSwitchesTest, TheOptionRomPolicyClearsBitZeroOnlyWhenItsCallbackArrives) {
  hb.cmos().Bytes[kCmosFastBootIndex] = 0xFF;
  // The question carries no callback flag: the browser's change reaches no handler.
  {
    // Keeps the other option bytes if the variable exists and pads it to 16, so that index 7 can
    // be written. This comes before the form is opened, since the browser loads the store then.
    Bytes opts = hb.Variable(u"ZV_SecurityOptions", SetupVariableGuid).value_or(Bytes(16, 0));
    opts.resize(16);
    opts[7] = 1;  // the policy question is open for change
    hb.Preset(u"ZV_SecurityOptions", SetupVariableGuid, opts);
  }
  sim::FormSession &s = hb.Open(testing::kAdvanced);
  hb.GoToQuestion(s, kOptionRomPolicy).Set(kOptionRomPolicy, 1);
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_EQ(hb.cmos().Bytes[kCmosFastBootIndex], 0xFF);
  // A callback for 0x3001 that does reach the registry.
  EXPECT_EQ(hb.Fire(testing::kAdvanced, 0x3001), EFI_SUCCESS);
  EXPECT_EQ(hb.cmos().Bytes[kCmosFastBootIndex], 0xFE);
  EXPECT_TRUE(platform::CmosChecksumValid(&hb.cmos()));
}

TEST_F(BootSwitchesTest, OptionRomManagementIsArmedAndResetsOnlyWhenThePlatformAllowsIt) {
  // Three different nonzero values, so that a byte left alone can be told from one that was
  // cleared or armed.
  hb.cmos().Bytes[kCmosOptionRomRequestLow] = 0x11;
  hb.cmos().Bytes[kCmosOptionRomRequest] = 0x22;
  hb.cmos().Bytes[kCmosOptionRomRequestHigh] = 0x33;
  sim::FormSession &s = hb.Open(testing::kUefiDrivers);
  EXPECT_FALSE(hb.Resets([&] { s.Select(kOptionRomManagement); }));
  // One query shows that the handler ran and was refused, rather than never being reached.
  EXPECT_EQ(platform::ExitPolicyInstance().OptionRomQueries, 1u);
  EXPECT_EQ(hb.cmos().Bytes[kCmosOptionRomRequest], 0x22) << "not allowed: nothing armed";

  platform::ExitPolicyInstance().OptionRomManagementAllowed = TRUE;
  EXPECT_TRUE(hb.Resets([&] { s.Select(kOptionRomManagement); }));
  EXPECT_EQ(hb.cmos().Bytes[kCmosOptionRomRequest], kOptionRomManagementRequest);
  EXPECT_EQ(hb.cmos().Bytes[kCmosOptionRomRequestLow], 0);
  EXPECT_EQ(hb.cmos().Bytes[kCmosOptionRomRequestHigh], 0);
  EXPECT_TRUE(platform::CmosChecksumValid(&hb.cmos()));
  // Stops the test here if no reset was recorded, because back() on an empty list is undefined.
  ASSERT_FALSE(hb.platform().Resets().empty());
  EXPECT_EQ(hb.platform().Resets().back().type, EfiResetCold);
}

// "3rd Party Option ROM Management" is a link: a firmware's browser calls back for it
// with CHANGING only.
TEST_F(BootSwitchesTest, OptionRomManagementRunsOnTheCallbackALinkGets) {
  platform::ExitPolicyInstance().OptionRomManagementAllowed = TRUE;
  sim::FormSession &s = hb.Open(testing::kUefiDrivers);
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  EXPECT_FALSE(hb.Resets([&] {
    for (EFI_BROWSER_ACTION a : {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE,
                                 EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_DEFAULT_STANDARD})
      hb.Fire(testing::kUefiDrivers, kOptionRomManagement, a);
  })) << "opening, leaving and defaults arm nothing";
  EXPECT_EQ(platform::ExitPolicyInstance().OptionRomQueries, 0u);
  EXPECT_TRUE(hb.Resets([&] { hb.Fire(testing::kUefiDrivers, kOptionRomManagement, EFI_BROWSER_ACTION_CHANGING); }));
  EXPECT_EQ(hb.cmos().Bytes[kCmosOptionRomRequest], kOptionRomManagementRequest);
}

}  // namespace
}  // namespace setup
