#include "sim/variables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "sim/platform.h"

namespace {

using sim::Platform;

constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kOther = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 RT = EFI_VARIABLE_RUNTIME_ACCESS, AW = EFI_VARIABLE_APPEND_WRITE;

sim::PlatformOptions WithNv(std::shared_ptr<sim::NvStore> nv) {
  sim::PlatformOptions o;
  o.nv = std::move(nv);
  return o;
}

class VariablesTest : public ::testing::Test {
 protected:
  EFI_STATUS Set(const char16_t *name, UINT32 attrs, std::vector<uint8_t> data, const EFI_GUID &g = kVendor) {
    return rt->SetVariable(name, &g, attrs, data.size(), data.empty() ? nullptr : data.data());
  }
  Platform platform;
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServices();
};

TEST_F(VariablesTest, GetNegotiatesTheSizeAndReportsAttributesOnBufferTooSmall) {
  ASSERT_EQ(Set(u"Five", NV | BS, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  UINTN size = 0;
  UINT32 attrs = 0;
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, &attrs, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attrs, NV | BS);
  uint8_t buf[8] = {};
  size = 4;
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], 0) << "nothing is written on a short buffer";
  size = sizeof(buf);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[4], 5);
  size = sizeof(buf);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Five", &kOther, nullptr, &size, buf), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"", &kVendor, nullptr, &size, buf), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(nullptr, &kVendor, nullptr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, nullptr, buf), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, SetFollowsTheAttributeAndDeletionRules) {
  struct Row {
    const char *what;
    UINT32 existing;  // 0: no variable before
    UINT32 attrs;
    std::vector<uint8_t> data;
    EFI_STATUS status;
    std::optional<std::vector<uint8_t>> after;  // contents afterwards, nullopt = gone
  } rows[] = {
      {"create", 0, NV | BS, {7}, EFI_SUCCESS, std::vector<uint8_t>{7}},
      {"overwrite, same attributes", NV | BS, NV | BS, {8, 9}, EFI_SUCCESS, std::vector<uint8_t>{8, 9}},
      {"other attributes refused", NV | BS, BS, {8}, EFI_INVALID_PARAMETER, std::vector<uint8_t>{1, 2}},
      {"added runtime access refused", NV | BS, NV | BS | RT, {8}, EFI_INVALID_PARAMETER, std::vector<uint8_t>{1, 2}},
      {"delete with zero size", NV | BS, NV | BS, {}, EFI_SUCCESS, std::nullopt},
      {"delete with zero attributes", NV | BS, 0, {5}, EFI_SUCCESS, std::nullopt},
      {"zero-size delete with other attributes refused", NV | BS, BS, {}, EFI_INVALID_PARAMETER,
       std::vector<uint8_t>{1, 2}},
      {"delete of a missing variable", 0, BS, {}, EFI_NOT_FOUND, std::nullopt},
      {"no access attributes on a new variable", 0, NV, {5}, EFI_NOT_FOUND, std::nullopt},
      {"runtime without boot-service access", 0, NV | RT, {5}, EFI_INVALID_PARAMETER, std::nullopt},
      {"append", NV | BS, NV | BS | AW, {3}, EFI_SUCCESS, std::vector<uint8_t>{1, 2, 3}},
      {"append of nothing changes nothing", NV | BS, NV | BS | AW, {}, EFI_SUCCESS, std::vector<uint8_t>{1, 2}},
      {"unknown attribute bit", 0, BS | 0x100, {5}, EFI_INVALID_PARAMETER, std::nullopt},
      {"authenticated variables unsupported", 0, NV | BS | RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       {5}, EFI_UNSUPPORTED, std::nullopt},
  };
  for (auto &r : rows) {
    platform.variables().Erase(u"V", kVendor);
    if (r.existing) {
      ASSERT_EQ(Set(u"V", r.existing, {1, 2}), EFI_SUCCESS) << r.what;
    }
    EXPECT_EQ(Set(u"V", r.attrs, r.data), r.status) << r.what;
    auto v = platform.variables().Find(u"V", kVendor);
    ASSERT_EQ(v.has_value(), r.after.has_value()) << r.what;
    if (v) {
      EXPECT_EQ(v->data, *r.after) << r.what;
      EXPECT_EQ(v->attributes & AW, 0u) << r.what;
    }
  }
  uint8_t one = 1;
  EXPECT_EQ(rt->SetVariable(u"", &kVendor, BS, 1, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"X", &kVendor, BS, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"X", nullptr, BS, 1, &one), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, GetNextVariableNameWalksEveryVariableOnceWithSizeNegotiation) {
  const std::vector<std::pair<std::u16string, EFI_GUID>> made = {
      {u"A", kVendor}, {u"LongerName", kVendor}, {u"A", kOther}, {u"Volatile", kOther}, {u"Z", kVendor}};
  for (auto &[n, g] : made) ASSERT_EQ(Set(n.c_str(), n == u"Volatile" ? BS : NV | BS, {1}, g), EFI_SUCCESS);

  std::vector<std::pair<std::u16string, EFI_GUID>> seen;
  std::vector<CHAR16> name(1, 0);  // start: empty name, buffer grown on demand
  EFI_GUID guid{};
  for (int guard = 0; guard < 100; ++guard) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS s = rt->GetNextVariableName(&size, name.data(), &guid);
    if (s == EFI_BUFFER_TOO_SMALL) {
      ASSERT_GT(size, name.size() * sizeof(CHAR16));
      name.resize(size / sizeof(CHAR16));  // keeps the previous name for the next call
      continue;
    }
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    std::u16string n(name.data());
    EXPECT_EQ(size, (n.size() + 1) * sizeof(CHAR16));
    seen.push_back({n, guid});
  }
  ASSERT_EQ(seen.size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(seen[i].first, made[i].first);
    EXPECT_TRUE(GuidEquals(seen[i].second, made[i].second));
  }

  CHAR16 unknown[] = u"Nobody";
  UINTN size = sizeof(unknown);
  EXPECT_EQ(rt->GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
  CHAR16 unterminated[2] = {u'A', u'B'};
  size = sizeof(unterminated);
  EXPECT_EQ(rt->GetNextVariableName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(nullptr, unknown, &guid), EFI_INVALID_PARAMETER);
}

TEST(VariablesPersistence, NonVolatileVariablesSurviveAReboot) {
  auto nv = std::make_shared<sim::NvStore>();
  {
    Platform p(WithNv(nv));
    uint8_t v = 42;
    ASSERT_EQ(p.RuntimeServices()->SetVariable(u"Kept", &kVendor, NV | BS, 1, &v), EFI_SUCCESS);
    ASSERT_EQ(p.RuntimeServices()->SetVariable(u"Lost", &kVendor, BS, 1, &v), EFI_SUCCESS);
  }
  Platform p(WithNv(nv));
  uint8_t v = 0;
  UINTN size = 1;
  EXPECT_EQ(p.RuntimeServices()->GetVariable(u"Kept", &kVendor, nullptr, &size, &v), EFI_SUCCESS);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(p.RuntimeServices()->GetVariable(u"Lost", &kVendor, nullptr, &size, &v), EFI_NOT_FOUND);
}

TEST(VariablesPersistence, FileHoldsTheDocumentedFormatAndReloads) {
  std::string path = ::testing::TempDir() + "sim_nv_variables_test." + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  {
    auto nv = std::make_shared<sim::NvStore>(path);
    Platform p(WithNv(nv));
    uint8_t data[2] = {0xAB, 0x01};
    ASSERT_EQ(p.RuntimeServices()->SetVariable(u"Ab", &kVendor, NV | BS | RT, 2, data), EFI_SUCCESS);
  }
  std::ifstream f(path);
  std::string header, line;
  std::getline(f, header);
  std::getline(f, line);
  EXPECT_EQ(header, "sim-nv-variables 1");
  EXPECT_EQ(line, "11111111-2222-3333-4444-555555555555 00000007 00410062 ab01");

  auto again = std::make_shared<sim::NvStore>(path);
  ASSERT_TRUE(again->Error().empty()) << again->Error();
  ASSERT_EQ(again->Records().size(), 1u);
  EXPECT_EQ(again->Records()[0].name, u"Ab");
  EXPECT_EQ(again->Records()[0].data, (std::vector<uint8_t>{0xAB, 0x01}));
  std::remove(path.c_str());
}

TEST(VariablesPersistence, AnUnreadableFileIsKeptAsideNotOverwritten) {
  std::string path = ::testing::TempDir() + "sim_nv_corrupt_test." + std::to_string(getpid()) + ".txt";
  std::remove((path + ".corrupt").c_str());
  { std::ofstream(path) << "not a store\n"; }
  auto nv = std::make_shared<sim::NvStore>(path);
  EXPECT_FALSE(nv->Error().empty());
  EXPECT_TRUE(nv->Records().empty());
  std::ifstream aside(path + ".corrupt");
  std::string line;
  std::getline(aside, line);
  EXPECT_EQ(line, "not a store");
  std::remove(path.c_str());
  std::remove((path + ".corrupt").c_str());
}

TEST(VariablesPersistence, DecodeRejectsMalformedStores) {
  const char *bad[] = {
      "",
      "something else\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 00000007 0041\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-55555555555 00000007 0041 00\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 0000007 0041 00\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 00000007 041 00\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 00000007 0041 0g\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 00000007 0000 00\n",
      "sim-nv-variables 1\n11111111-2222-3333-4444-555555555555 00000007 0041 00 extra\n",
  };
  for (const char *text : bad) {
    std::vector<sim::Variable> out;
    std::string error;
    EXPECT_FALSE(sim::NvStore::Decode(text, &out, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(VariablesTest, RuntimeSeesOnlyRuntimeVariables) {
  ASSERT_EQ(Set(u"BootOnly", NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Both", NV | BS | RT, {2}), EFI_SUCCESS);
  UINTN key = platform.memory().MapKey();
  ASSERT_EQ(platform.BootServices()->ExitBootServices(platform.CoreImageHandle(), key), EFI_SUCCESS);
  uint8_t v;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"BootOnly", &kVendor, nullptr, &size, &v), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Both", &kVendor, nullptr, &size, &v), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Volatile", BS | RT, {1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"BootOnly", NV | BS, {3}), EFI_WRITE_PROTECTED);
}

TEST_F(VariablesTest, StorageLimitsAndInjectedFailures) {
  platform.variables().SetLimits(64, 128);
  EXPECT_EQ(Set(u"Big", BS, std::vector<uint8_t>(64)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"A", BS, std::vector<uint8_t>(40)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"B", BS, std::vector<uint8_t>(40)), EFI_OUT_OF_RESOURCES);
  UINT64 max = 0, left = 0, one = 0;
  ASSERT_EQ(rt->QueryVariableInfo(BS, &max, &left, &one), EFI_SUCCESS);
  EXPECT_EQ(max, 128u);
  EXPECT_EQ(one, 64u);
  EXPECT_LT(left, 128u - 40u);
  platform.variables().FailSets(EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"A", BS, {1}), EFI_DEVICE_ERROR);
  EXPECT_EQ(platform.variables().Find(u"A", kVendor)->data.size(), 40u);
  EXPECT_EQ(Set(u"A", BS, {1}), EFI_SUCCESS);
}

}  // namespace
