// A "FactoryConfig" route that stores a new feature byte hands the browser the current
// "TpmOptions" (4 bytes) and "ZvCpr": the SMM side may have changed them. "TpmOptions" is a
// store of "Main" and the browser takes it; no form set declares "ZvCpr", so no browser
// holds it (the firmware's browser finds no such store either).
#include <gtest/gtest.h>

#include "common/setup_variables.h"
#include "platform/smm/smm_peer.h"
#include "platform/smm/testing/feature_byte_text.h"
#include "setup/hii/browser_data.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/config_string.h"

namespace setup {
namespace {

using testing::Bytes;

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::u16string ValidFeatureByte() { return platform::FeatureByteText(u"R3FRESH"); }

TEST(FactoryConfigRoute, HandsTheBrowserTheCurrentTpmOptions) {
  testing::ConfigPathBoot cp;
  cp.Start();
  ASSERT_EQ(cp.boot().Status(), EFI_SUCCESS);
  cp.platform().variables().Put(u"FactoryConfig", ManufacturingVariableGuid, kNvBsRt, Bytes(500, 0));
  cp.platform().variables().Put(u"TpmOptions", SetupVariableGuid, kNvBsRt, {0, 0, 0, 0});
  sim::FormSession &s = cp.browser().Open(cp.Hii(testing::kMain));
  ASSERT_EQ(s.Status(), EFI_SUCCESS);
  // What SMM left after the store: both differ from what the browser loaded.
  cp.platform().variables().Put(u"TpmOptions", SetupVariableGuid, kNvBsRt, {1, 2, 3, 4});
  cp.platform().variables().Put(u"ZvCpr", SetupVariableGuid, kNvBsRt, {7, 7});

  Bytes text(500, 0);
  std::u16string feature = ValidFeatureByte();
  for (size_t i = 0; i < feature.size(); ++i) {
    text[2 * i] = static_cast<uint8_t>(feature[i]);
    text[2 * i + 1] = static_cast<uint8_t>(feature[i] >> 8);
  }
  std::u16string config = cp.Header(testing::kMain, ManufacturingVariableGuid, u"FactoryConfig") +
                          u"&OFFSET=0&WIDTH=01F4&VALUE=" + sim::ConfigValueText(text.data(), text.size());
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = cp.routing().Protocol();
  EFI_STRING progress = nullptr;
  ASSERT_EQ(routing->RouteConfig(routing, config.data(), &progress), EFI_SUCCESS);
  EXPECT_EQ(platform::SmmPeerInstance().Stats.Stores, 1u) << "stored through SMM";

  Bytes tpm(4, 0xEE);
  ASSERT_TRUE(GetBrowserBlock(&SetupVariableGuid, u"TpmOptions", tpm.size(), tpm.data()));
  EXPECT_EQ(tpm, (Bytes{1, 2, 3, 4}));
  Bytes cpr(2, 0);
  EXPECT_FALSE(GetBrowserBlock(&SetupVariableGuid, u"ZvCpr", cpr.size(), cpr.data()));
  s.Exit();
}

}  // namespace
}  // namespace setup
