#include "sim/variables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "sim/platform.h"

namespace {

using sim::Platform;

// The same GUID is spelled out as 11111111-2222-3333-4444-555555555555 in Record and in the
// expected file line, so a change here has to be made there too.
constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Differs from kVendor in the first field alone, so a lookup that ignored the GUID would find the
// wrong variable.
constexpr EFI_GUID kOther = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// The UEFI values are 1, 2, 4 and 0x40, which is how the hexadecimal attribute fields below read:
// 00000007 is NV, BS and RT together, 00000047 adds the append flag.
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE, BS = EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 RT = EFI_VARIABLE_RUNTIME_ACCESS, AW = EFI_VARIABLE_APPEND_WRITE;

std::string HexWord(uint32_t v) {
  // Eight digits and the terminating NUL, enough for any 32-bit value.
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", v);
  return text;
}

// The text followed by the checksum line the store ends with.
std::string Sealed(const std::string &text) { return text + "checksum " + HexWord(sim::NvStore::Crc32(text)) + "\n"; }

// The pointer is taken by value, so a caller that passes its own nv keeps a reference and the
// store outlives the Platform built from these options.
sim::PlatformOptions WithNv(std::shared_ptr<sim::NvStore> nv) {
  sim::PlatformOptions o;
  o.nv = std::move(nv);
  return o;
}

class VariablesTest : public ::testing::Test {
 protected:
  // Empty data goes in as size 0 with a null pointer, the form SetVariable reads as a deletion, or
  // as a no-op when appending. Tests that need a null pointer with a nonzero size must call the
  // service directly.
  EFI_STATUS Set(const char16_t *name, UINT32 attrs, std::vector<uint8_t> data, const EFI_GUID &g = kVendor) {
    return rt->SetVariable(name, &g, attrs, data.size(), data.empty() ? nullptr : data.data());
  }
  // Must stay declared before rt, whose initializer calls into it; members are initialized in
  // declaration order.
  Platform platform;
  EFI_RUNTIME_SERVICES *rt = platform.RuntimeServices();
};

TEST_F(VariablesTest, GetNegotiatesTheSizeAndReportsAttributesOnBufferTooSmall) {
  ASSERT_EQ(Set(u"Five", NV | BS, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  UINTN size = 0;
  UINT32 attrs = 0;
  // A null buffer is accepted here because the size is 0: this is the query a caller makes to
  // learn how much to allocate.
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, &attrs, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(attrs, NV | BS);
  uint8_t buf[8] = {};
  // One byte less than the variable holds, so a partial copy would show up in buf[0].
  size = 4;
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], 0) << "nothing is written on a short buffer";
  size = sizeof(buf);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[4], 5);
  // The successful call set size to 5. With room claimed for the data, a null buffer is no longer
  // a size query but a bad parameter.
  size = sizeof(buf);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Five", &kOther, nullptr, &size, buf), EFI_NOT_FOUND);
  // An empty name is a valid string that matches nothing, whereas the null pointers below are
  // refused as parameters.
  EXPECT_EQ(rt->GetVariable(u"", &kVendor, nullptr, &size, buf), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(nullptr, &kVendor, nullptr, &size, buf), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Five", &kVendor, nullptr, nullptr, buf), EFI_INVALID_PARAMETER);
}

// Each row starts from a known state, makes one SetVariable call and checks both the status and
// what is left. A nonzero existing means V holds {1, 2} beforehand, so appending {3} must leave
// {1, 2, 3} and a refused call must leave {1, 2}. Attributes with neither BS nor RT ask for a
// deletion, which is why NV alone on a missing variable gives EFI_NOT_FOUND and not a bad
// parameter.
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
    // Clears the leftovers of the previous row without going through SetVariable, whose own
    // deletion rules are under test.
    platform.variables().Erase(u"V", kVendor);
    if (r.existing) {
      ASSERT_EQ(Set(u"V", r.existing, {1, 2}), EFI_SUCCESS) << r.what;
    }
    EXPECT_EQ(Set(u"V", r.attrs, r.data), r.status) << r.what;
    auto v = platform.variables().Find(u"V", kVendor);
    // Has to stop the test on a mismatch, since the comparison below dereferences r.after whenever
    // a variable was found.
    ASSERT_EQ(v.has_value(), r.after.has_value()) << r.what;
    if (v) {
      EXPECT_EQ(v->data, *r.after) << r.what;
      // Append is an instruction for one call and not a property of the variable. Were it stored,
      // the next plain write would look like a change of attributes.
      EXPECT_EQ(v->attributes & AW, 0u) << r.what;
    }
  }
  uint8_t one = 1;
  EXPECT_EQ(rt->SetVariable(u"", &kVendor, BS, 1, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"X", &kVendor, BS, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"X", nullptr, BS, 1, &one), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, GetNextVariableNameWalksEveryVariableOnceWithSizeNegotiation) {
  // "A" appears under both GUIDs because the pair is the key, and the differing name lengths force
  // the buffer to grow during the walk.
  const std::vector<std::pair<std::u16string, EFI_GUID>> made = {
      {u"A", kVendor}, {u"LongerName", kVendor}, {u"A", kOther}, {u"Volatile", kOther}, {u"Z", kVendor}};
  for (auto &[n, g] : made) ASSERT_EQ(Set(n.c_str(), n == u"Volatile" ? BS : NV | BS, {1}, g), EFI_SUCCESS);

  std::vector<std::pair<std::u16string, EFI_GUID>> seen;
  // The single zero is the terminator of the empty name. It offers 2 bytes where "A" needs 4, so
  // the very first call already has to negotiate.
  std::vector<CHAR16> name(1, 0);  // start: empty name, buffer grown on demand
  EFI_GUID guid{};
  // The bound turns a walk that never ends into a failed comparison instead of a hung test.
  for (int guard = 0; guard < 100; ++guard) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS s = rt->GetNextVariableName(&size, name.data(), &guid);
    if (s == EFI_BUFFER_TOO_SMALL) {
      // Without real growth the resize would change nothing and the same call would be repeated
      // until the guard runs out.
      ASSERT_GT(size, name.size() * sizeof(CHAR16));
      name.resize(size / sizeof(CHAR16));  // keeps the previous name for the next call
      continue;
    }
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    // Reads up to the NUL, as the buffer may be longer than the name: after "LongerName" it stays
    // at 11 characters.
    std::u16string n(name.data());
    // On success the size is that of the name with its terminator, not of the buffer: 4 bytes for
    // "A" even when 22 were offered.
    EXPECT_EQ(size, (n.size() + 1) * sizeof(CHAR16));
    seen.push_back({n, guid});
  }
  ASSERT_EQ(seen.size(), made.size());
  // Compares by position, so variables are expected in the order they were created.
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(seen[i].first, made[i].first);
    EXPECT_TRUE(GuidEquals(seen[i].second, made[i].second));
  }

  // A name that was never returned gives the walk no place to continue from, which is an error and
  // not the end of the list.
  CHAR16 unknown[] = u"Nobody";
  UINTN size = sizeof(unknown);
  EXPECT_EQ(rt->GetNextVariableName(&size, unknown, &guid), EFI_INVALID_PARAMETER);
  // No NUL lies within the given size, so the service must reject the name without reading past
  // the array.
  CHAR16 unterminated[2] = {u'A', u'B'};
  size = sizeof(unterminated);
  EXPECT_EQ(rt->GetNextVariableName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(nullptr, unknown, &guid), EFI_INVALID_PARAMETER);
}

TEST(VariablesPersistence, NonVolatileVariablesSurviveAReboot) {
  auto nv = std::make_shared<sim::NvStore>();
  {
    // This platform ends with the block, and nv is all that connects it with the one built
    // afterwards.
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
  // The process id keeps test processes running at the same time from sharing a file.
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
  EXPECT_EQ(header, "sim-nv-variables 2");
  // The fields are GUID, attributes, name and data. The name is written as four hexadecimal digits
  // per UTF-16 unit, so "Ab" is 0041 0062 run together, and the data as two digits per byte.
  EXPECT_EQ(line, "11111111-2222-3333-4444-555555555555 00000007 00410062 ab01");
  std::string checksum;
  std::getline(f, checksum);
  // The checksum covers the header and the records including their newlines, which getline removed
  // and which are put back here.
  EXPECT_EQ(checksum, "checksum " + HexWord(sim::NvStore::Crc32(header + "\n" + line + "\n")));

  auto again = std::make_shared<sim::NvStore>(path);
  ASSERT_TRUE(again->Error().empty()) << again->Error();
  ASSERT_EQ(again->Records().size(), 1u);
  EXPECT_EQ(again->Records()[0].name, u"Ab");
  EXPECT_EQ(again->Records()[0].data, (std::vector<uint8_t>{0xAB, 0x01}));
  std::remove(path.c_str());
}

TEST(VariablesPersistence, AnUnreadableFileIsKeptAsideNotOverwritten) {
  std::string path = ::testing::TempDir() + "sim_nv_corrupt_test." + std::to_string(getpid()) + ".txt";
  // A file set aside by an earlier run could otherwise satisfy the checks below.
  std::remove((path + ".corrupt").c_str());
  { std::ofstream(path) << "not a store\n"; }
  // Loading happens in the constructor, so the error and the set-aside copy can be examined
  // without a Platform.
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

TEST(VariablesPersistence, Crc32IsTheIeeeChecksum) {
  // With no input the initial and the final inversion of the CRC cancel out.
  EXPECT_EQ(sim::NvStore::Crc32(""), 0u);
  EXPECT_EQ(sim::NvStore::Crc32("123456789"), 0xCBF43926u);  // the standard check value
}

// A record line of the store for name (ASCII) under kVendor.
std::string Record(const std::string &name, const std::string &attrs = "00000007", const std::string &data = "ab") {
  std::string hexName;
  // HexWord gives eight digits and the last two are kept: 'A' becomes 00000041, then 41, then
  // 0041. The cast stops a negative char from being sign-extended.
  for (char c : name) hexName += "00" + HexWord((unsigned char)c).substr(6);
  // The dash keeps an empty name as a field of its own, so the line still has four fields and
  // Decode complains about the name, not the count.
  return "11111111-2222-3333-4444-555555555555 " + attrs + " " + (hexName.empty() ? "-" : hexName) + " " + data +
         "\n";
}

// Every refused row gives a fragment of the expected message, so it must fail for its own reason.
// Apart from the rows about the checksum, the header or an empty file, the texts are sealed
// correctly; otherwise a checksum error would hide the rule being tested.
TEST(VariablesPersistence, DecodeTakesAStoreWholeOrNotAtAll) {
  const std::string big(2 * (sim::kMaxVariableSize - 4), 'a');  // name "A" (4 bytes) + data: exactly at the limit
  const std::string bigger = big + "aa";
  std::string full;  // records of 32 KiB each up to the store's capacity, and one more
  // The 6 is a name such as "F0" with its terminator, in bytes. Eight such records come to 256
  // KiB, and even the small record "G" after them is one too many.
  const std::string chunk(2 * (0x8000 - 32 - 6), 'b');
  for (int i = 0; i < 8; ++i) full += Record("F" + std::to_string(i), "00000007", chunk);
  struct Row {
    const char *what;
    std::string text;
    const char *error;  // nullptr: loads
  } rows[] = {
      {"two records", Sealed("sim-nv-variables 2\n" + Record("A") + Record("B")), nullptr},
      {"no records", Sealed("sim-nv-variables 2\n"), nullptr},
      {"a comment and an empty line", Sealed("sim-nv-variables 2\n# kept\n\n" + Record("A")), nullptr},
      {"a record exactly at the variable limit", Sealed("sim-nv-variables 2\n" + Record("A", "00000007", big)),
       nullptr},
      {"records filling the store exactly", Sealed("sim-nv-variables 2\n" + full), nullptr},
      {"empty file", "", "empty file"},
      {"another format", Sealed("something else\n" + Record("A")), "not a variable store"},
      {"the earlier format without a checksum", "sim-nv-variables 1\n" + Record("A"), "not a variable store"},
      {"no checksum", "sim-nv-variables 2\n" + Record("A"), "no checksum"},
      {"cut short", Sealed("sim-nv-variables 2\n" + Record("A") + Record("B")).substr(0, 70), "no checksum"},
      {"one digit of a record changed",
       [] {
         std::string t = Sealed("sim-nv-variables 2\n" + Record("A") + Record("B"));
         // Turns the data ab into cb, which is still valid hexadecimal, so only the checksum can
         // reveal the change.
         t[t.find(" ab\n") + 1] = 'c';
         return t;
       }(),
       "checksum mismatch"},
      {"a record line dropped",
       [] {
         std::string t = Sealed("sim-nv-variables 2\n" + Record("A") + Record("B"));
         // Joins a text of one record to the checksum computed over two; each remaining line is
         // well formed by itself.
         return "sim-nv-variables 2\n" + Record("A") + t.substr(t.find("checksum"));
       }(),
       "checksum mismatch"},
      {"the same name and GUID twice", Sealed("sim-nv-variables 2\n" + Record("A") + Record("B") + Record("A")),
       "same name and GUID"},
      {"a record without a name", Sealed("sim-nv-variables 2\n" + Record("")), "bad name"},
      {"a volatile record", Sealed("sim-nv-variables 2\n" + Record("A", "00000006")), "attributes"},
      {"runtime access without boot-service access", Sealed("sim-nv-variables 2\n" + Record("A", "00000005")),
       "attributes"},
      {"append flag stored", Sealed("sim-nv-variables 2\n" + Record("A", "00000047")), "attributes"},
      {"unknown attribute bits", Sealed("sim-nv-variables 2\n" + Record("A", "00010007")), "attributes"},
      {"a record above the variable limit", Sealed("sim-nv-variables 2\n" + Record("A", "00000007", bigger)),
       "larger than a variable"},
      {"records beyond the store's capacity", Sealed("sim-nv-variables 2\n" + full + Record("G")),
       "beyond the store's capacity"},
      {"three fields", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 00000007 0041\n"),
       "expected 4 fields"},
      {"short GUID", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-55555555555 00000007 0041 00\n"),
       "bad GUID"},
      {"short attributes", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 0000007 0041 00\n"),
       "bad attributes"},
      {"odd name", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 00000007 041 00\n"), "bad name"},
      {"bad data digit", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 00000007 0041 0g\n"),
       "bad data"},
      {"NUL in the name", Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 00000007 0000 00\n"),
       "bad name"},
      {"extra field",
       Sealed("sim-nv-variables 2\n11111111-2222-3333-4444-555555555555 00000007 0041 00 extra\n"),
       "expected 4 fields"},
  };
  for (const Row &row : rows) {
    // The entry already in out shows whether a failing Decode touches its output before it has
    // accepted the whole text.
    std::vector<sim::Variable> out = {sim::Variable{u"Before", kVendor, NV | BS, {1}}};
    std::string error;
    bool ok = sim::NvStore::Decode(row.text, &out, &error);
    if (row.error == nullptr) {
      EXPECT_TRUE(ok) << row.what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << row.what;
      EXPECT_NE(error.find(row.error), std::string::npos) << row.what << ": " << error;
      ASSERT_EQ(out.size(), 1u) << row.what << ": nothing of a refused store is taken";
    }
  }
}

// The store's check names the first record that repeats an earlier one's name and GUID,
// and a fault of an earlier record comes first.
TEST(VariablesPersistence, CheckNamesTheFirstRepeatedRecord) {
  auto v = [](const char16_t *name, const EFI_GUID &guid, uint32_t attributes = NV | BS) {
    return sim::Variable{name, guid, attributes, {1}};
  };
  struct Row {
    const char *what;
    std::vector<sim::Variable> records;
    const char *error;  // nullptr: accepted
  } rows[] = {
      {"same names, other GUIDs", {v(u"A", kVendor), v(u"A", kOther), v(u"B", kVendor)}, nullptr},
      {"a repeat at the end", {v(u"A", kVendor), v(u"B", kVendor), v(u"A", kVendor)}, "record 3: second record"},
      {"two repeats, the earlier named", {v(u"B", kVendor), v(u"A", kVendor), v(u"C", kVendor), v(u"A", kVendor),
                                          v(u"B", kVendor)},
       "record 4: second record"},
      {"three of one name", {v(u"A", kVendor), v(u"A", kVendor), v(u"A", kVendor)}, "record 2: second record"},
      {"an earlier fault first", {v(u"A", kVendor), v(u"V", kVendor, BS), v(u"A", kVendor)}, "record 2: attributes"},
  };
  for (const Row &row : rows) {
    std::string error;
    bool ok = sim::NvStore::Check(row.records, &error);
    if (row.error == nullptr) {
      EXPECT_TRUE(ok) << row.what << ": " << error;
    } else {
      EXPECT_FALSE(ok) << row.what;
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.what << ": " << error;
    }
  }
}

TEST(VariablesPersistence, ADumpOfEveryVariableMayHoldVolatileOnesAndNothingElseLooser) {
  // Attributes 6 are BS and RT without NV: a volatile variable, which a dump may contain.
  const std::string dump = Sealed("sim-nv-variables 2\n" + Record("A", "00000006") + Record("B"));
  std::vector<sim::Variable> out;
  std::string error;
  EXPECT_FALSE(sim::NvStore::Decode(dump, &out, &error)) << "the store itself holds non-volatile records only";
  ASSERT_TRUE(sim::NvStore::Decode(dump, &out, &error, sim::NvStore::Contents::AnyVariable)) << error;
  EXPECT_EQ(out.size(), 2u);
  // AnyVariable lifts the non-volatile rule alone. Duplicates, runtime access without boot-service
  // access (4) and a missing checksum are still refused.
  for (const std::string &bad : {Sealed("sim-nv-variables 2\n" + Record("A", "00000006") + Record("A", "00000006")),
                                 Sealed("sim-nv-variables 2\n" + Record("A", "00000004")),
                                 "sim-nv-variables 2\n" + Record("A", "00000006")}) {
    EXPECT_FALSE(sim::NvStore::Decode(bad, &out, &error, sim::NvStore::Contents::AnyVariable)) << bad;
  }
}

TEST(VariablesPersistence, ARefusedFileLeavesAnEmptyStoreThatEnumerationEnds) {
  std::string path = ::testing::TempDir() + "sim_nv_duplicate_test." + std::to_string(getpid()) + ".txt";
  std::remove((path + ".corrupt").c_str());
  // The checksum is right, so the repeated key is what gets this file refused. Enumeration
  // continues from the last name and GUID, and two equal keys would leave that position ambiguous.
  const std::string text = Sealed("sim-nv-variables 2\n" + Record("A") + Record("A"));
  { std::ofstream(path, std::ios::binary) << text; }
  auto nv = std::make_shared<sim::NvStore>(path);
  EXPECT_NE(nv->Error().find("same name and GUID"), std::string::npos) << nv->Error();
  EXPECT_TRUE(nv->Records().empty());
  std::ifstream aside(path + ".corrupt", std::ios::binary);
  // Both streams are binary, so this compares the set-aside file with the original byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), text);

  // A platform can still be built on the refused store; it starts with nothing to enumerate.
  Platform p(WithNv(nv));
  CHAR16 name[8] = {};
  EFI_GUID guid{};
  UINTN size = sizeof(name);
  EXPECT_EQ(p.RuntimeServices()->GetNextVariableName(&size, name, &guid), EFI_NOT_FOUND);
  std::remove(path.c_str());
  std::remove((path + ".corrupt").c_str());
}

TEST(VariablesPersistence, TheStoreRefusesRecordsItCouldNotEnumerate) {
  sim::NvStore store;
  // Gives the store contents that the refused calls below must leave in place.
  ASSERT_TRUE(store.Replace({sim::Variable{u"A", kVendor, NV | BS, {1}}}));
  EXPECT_FALSE(store.Replace({sim::Variable{u"B", kVendor, NV | BS, {1}}, sim::Variable{u"B", kVendor, NV | BS, {2}}}));
  EXPECT_NE(store.Error().find("same name and GUID"), std::string::npos) << store.Error();
  // The empty name is what a caller passes to start an enumeration, so no record can bear it.
  EXPECT_FALSE(store.Replace({sim::Variable{u"", kVendor, NV | BS, {1}}}));
  ASSERT_EQ(store.Records().size(), 1u);
  EXPECT_EQ(store.Records()[0].name, u"A");

  // Every variable a platform on this store can hold is reached once; the walk ends.
  auto nv = std::make_shared<sim::NvStore>();
  ASSERT_TRUE(nv->Replace({sim::Variable{u"A", kVendor, NV | BS, {1}}, sim::Variable{u"A", kOther, NV | BS, {2}}}));
  Platform p(WithNv(nv));
  // Put goes around the parameter checks of SetVariable, and its refusal is seen in the platform's
  // faults.
  p.variables().Put(u"", kVendor, NV | BS, {3});
  EXPECT_FALSE(p.Faults().empty()) << "a nameless variable is refused";
  std::vector<std::u16string> seen;
  CHAR16 name[16] = {};
  EFI_GUID guid{};
  for (int guard = 0; guard < 10; ++guard) {
    // Set again on each pass because the call overwrites it with the length of the name returned.
    UINTN size = sizeof(name);
    EFI_STATUS s = p.RuntimeServices()->GetNextVariableName(&size, name, &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"A"}));
}

TEST_F(VariablesTest, RuntimeSeesOnlyRuntimeVariables) {
  ASSERT_EQ(Set(u"BootOnly", NV | BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Both", NV | BS | RT, {2}), EFI_SUCCESS);
  // Read after the variables are set and just before use, since ExitBootServices accepts only the
  // key of the current memory map.
  UINTN key = platform.memory().MapKey();
  ASSERT_EQ(platform.BootServices()->ExitBootServices(platform.CoreImageHandle(), key), EFI_SUCCESS);
  uint8_t v;
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"BootOnly", &kVendor, nullptr, &size, &v), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"Both", &kVendor, nullptr, &size, &v), EFI_SUCCESS);
  // After ExitBootServices no volatile variable can be created, even with runtime access.
  EXPECT_EQ(Set(u"Volatile", BS | RT, {1}), EFI_INVALID_PARAMETER);
  // The variable still exists but has no runtime access, so it is hidden from reads and closed to
  // writes.
  EXPECT_EQ(Set(u"BootOnly", NV | BS, {3}), EFI_WRITE_PROTECTED);
}

TEST_F(VariablesTest, StorageLimitsAndInjectedFailures) {
  // At most 64 bytes for one variable and 128 for all, as QueryVariableInfo reports below.
  platform.variables().SetLimits(64, 128);
  // The name counts towards the limit: 64 bytes of data and 8 for "Big" with its terminator make
  // 72.
  EXPECT_EQ(Set(u"Big", BS, std::vector<uint8_t>(64)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"A", BS, std::vector<uint8_t>(40)), EFI_SUCCESS);
  // Names and data of both variables come to only 88 bytes, so the refusal shows that each
  // variable is charged some overhead as well.
  EXPECT_EQ(Set(u"B", BS, std::vector<uint8_t>(40)), EFI_OUT_OF_RESOURCES);
  UINT64 max = 0, left = 0, one = 0;
  ASSERT_EQ(rt->QueryVariableInfo(BS, &max, &left, &one), EFI_SUCCESS);
  EXPECT_EQ(max, 128u);
  EXPECT_EQ(one, 64u);
  EXPECT_LT(left, 128u - 40u);
  // Affects the next SetVariable only: the first call below fails and leaves the 40 bytes alone,
  // the second goes through.
  platform.variables().FailSets(EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"A", BS, {1}), EFI_DEVICE_ERROR);
  EXPECT_EQ(platform.variables().Find(u"A", kVendor)->data.size(), 40u);
  EXPECT_EQ(Set(u"A", BS, {1}), EFI_SUCCESS);
}

}  // namespace
