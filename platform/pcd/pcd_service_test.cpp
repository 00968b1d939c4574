/*
 * Exercises the token service through its protocol table, as a firmware caller would, and looks
 * behind it with FindPcdToken and the counters. The service is one global object, so the fixture
 * resets it before each test and tests can reuse token numbers. A parameterised suite runs the
 * same set, get and refusal steps over the sized and boolean entries; separate tests cover spaces,
 * pointer tokens, a full table, callbacks and enumeration.
 */
#include "platform/pcd/pcd_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

// The two GUIDs differ only in Data1, which is enough for the enumeration test to tell them apart.
constexpr EFI_GUID kSpaceA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kSpaceB = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

class PcdTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPcdService(); }
  PCD_PROTOCOL &Pcd() { return PcdServiceInstance().Protocol; }
};

TEST_F(PcdTest, EverySlotIsFilled) {
  // Reads the table as an array of pointers, which works while PCD_PROTOCOL holds nothing but
  // function pointers. An entry that ResetPcdService forgets shows up as a null slot.
  const auto *slots = reinterpret_cast<const VOID *const *>(&Pcd());
  for (size_t i = 0; i < sizeof(PCD_PROTOCOL) / sizeof(VOID *); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(PcdTest, Set64KeepsTheLastValueAndCountsSets) {
  EXPECT_EQ(FindPcdToken(nullptr, 0x22A), nullptr);
  EXPECT_EQ(Pcd().Set64(0x22A, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(Pcd().Set64(0x22A, 0xFFFF'8000'0000'1234ull), EFI_SUCCESS);
  const PcdToken *t = FindPcdToken(nullptr, 0x22A);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Value, 0xFFFF'8000'0000'1234ull);
  EXPECT_EQ(t->SetCount, 2u);
  EXPECT_EQ(t->Size, 8u);
  EXPECT_EQ(Pcd().Get64(0x22A), 0xFFFF'8000'0000'1234ull);
  EXPECT_EQ(Pcd().GetSize(0x22A), 8u);
}

// One row per entry pair: value goes into set, readBack is what get must return, and size is what
// the size query must report.
struct SizedCase {
  const char *name;
  EFI_STATUS (*set)(PCD_PROTOCOL &, UINTN, UINT64);
  UINT64 (*get)(PCD_PROTOCOL &, UINTN);
  UINT64 value;
  UINT64 readBack;
  UINTN size;
};

// The plain 8, 16 and 32 rows pass a value one bit too wide, so 0x1AB must come back as 0xAB; the
// bool row passes 7 and expects 1.
const SizedCase kSized[] = {
    {"8", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set8(t, UINT8(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get8(t); }, 0x1AB, 0xAB, 1},
    {"16", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set16(t, UINT16(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get16(t); }, 0x1BEEF, 0xBEEF, 2},
    {"32", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set32(t, UINT32(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get32(t); }, 0x1'DEAD'BEEF, 0xDEADBEEF, 4},
    {"64", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set64(t, v); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get64(t); }, 0x0123'4567'89AB'CDEF, 0x0123'4567'89AB'CDEF, 8},
    {"bool", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.SetBool(t, BOOLEAN(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.GetBool(t); }, 7, 1, 1},
    {"8ex", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set8Ex(&kSpaceA, t, UINT8(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get8Ex(&kSpaceA, t); }, 0x7F, 0x7F, 1},
    {"16ex", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set16Ex(&kSpaceA, t, UINT16(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get16Ex(&kSpaceA, t); }, 0x8001, 0x8001, 2},
    {"32ex", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set32Ex(&kSpaceA, t, UINT32(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get32Ex(&kSpaceA, t); }, 0x80000001, 0x80000001, 4},
    {"64ex", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.Set64Ex(&kSpaceA, t, v); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.Get64Ex(&kSpaceA, t); }, ~0ull, ~0ull, 8},
    {"boolex", [](PCD_PROTOCOL &p, UINTN t, UINT64 v) { return p.SetBoolEx(&kSpaceA, t, BOOLEAN(v)); },
     [](PCD_PROTOCOL &p, UINTN t) -> UINT64 { return p.GetBoolEx(&kSpaceA, t); }, 1, 1, 1},
};

class SizedPcdTest : public PcdTest, public ::testing::WithParamInterface<SizedCase> {};

TEST_P(SizedPcdTest, SetThenGetAndTheSizeStaysFixed) {
  const SizedCase &c = GetParam();
  EXPECT_EQ(c.get(Pcd(), 0x40), 0u);  // never set
  // The Get above is the first since the reset, so exactly one unknown Get is on record.
  EXPECT_EQ(PcdServiceInstance().UnknownGetCount, 1u);
  ASSERT_EQ(c.set(Pcd(), 0x40, c.value), EFI_SUCCESS);
  EXPECT_EQ(c.get(Pcd(), 0x40), c.readBack);
  // The row's name decides which space the checks below use, so a row for an Ex entry must have
  // "ex" in its name and a plain one must not.
  const bool ex = std::strstr(c.name, "ex") != nullptr;
  EXPECT_EQ(ex ? Pcd().GetSizeEx(&kSpaceA, 0x40) : Pcd().GetSize(0x40), c.size);
  // Other shapes of the same token are refused and change nothing.
  EFI_STATUS other = c.size == 8 ? (ex ? Pcd().Set32Ex(&kSpaceA, 0x40, 1) : Pcd().Set32(0x40, 1))
                                 : (ex ? Pcd().Set64Ex(&kSpaceA, 0x40, 1) : Pcd().Set64(0x40, 1));
  EXPECT_EQ(other, EFI_INVALID_PARAMETER);
  // One byte matches the size of the 8-bit and bool rows, so there the refusal comes from the
  // pointer shape and not from the length.
  UINTN size = 1;
  UINT8 byte = 0;
  EXPECT_EQ(ex ? Pcd().SetPtrEx(&kSpaceA, 0x40, &size, &byte) : Pcd().SetPtr(0x40, &size, &byte),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(c.get(Pcd(), 0x40), c.readBack);
  // Still 1: the refused calls must not count as Sets.
  EXPECT_EQ(FindPcdToken(ex ? &kSpaceA : nullptr, 0x40)->SetCount, 1u);
}

// The names become part of the test names, so they must be unique and use only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Entries, SizedPcdTest, ::testing::ValuesIn(kSized),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PcdTest, TokenSpacesAreSeparate) {
  ASSERT_EQ(Pcd().Set64(5, 1), EFI_SUCCESS);
  ASSERT_EQ(Pcd().Set64Ex(&kSpaceA, 5, 2), EFI_SUCCESS);
  EXPECT_EQ(Pcd().Get64(5), 1u);
  EXPECT_EQ(Pcd().Get64Ex(&kSpaceA, 5), 2u);
  EXPECT_EQ(Pcd().Get64Ex(&kSpaceB, 5), 0u);
  // A null GUID must not fall back to the default space, where token 5 exists and holds 1.
  EXPECT_EQ(Pcd().Set64Ex(nullptr, 5, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd().Get64Ex(nullptr, 5), 0u);
}

TEST_F(PcdTest, PointerTokens) {
  // One byte more than kMaxPtrSize, to hit the limit from above.
  UINT8 data[65];
  for (int i = 0; i < 65; ++i) data[i] = UINT8(i + 1);
  UINTN size = 65;
  EXPECT_EQ(Pcd().SetPtr(9, &size, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 64u);  // the most it takes
  EXPECT_EQ(Pcd().SetPtr(9, nullptr, data), EFI_INVALID_PARAMETER);
  size = 3;
  EXPECT_EQ(Pcd().SetPtr(9, &size, nullptr), EFI_INVALID_PARAMETER);
  size = 10;
  ASSERT_EQ(Pcd().SetPtr(9, &size, data), EFI_SUCCESS);
  EXPECT_EQ(Pcd().GetSize(9), 10u);
  ASSERT_NE(Pcd().GetPtr(9), nullptr);
  EXPECT_EQ(std::memcmp(Pcd().GetPtr(9), data, 10), 0);
  size = 4;  // a pointer token may change its size
  // Starting at data + 20 gives bytes that differ from the first value, so stale contents would be
  // noticed.
  ASSERT_EQ(Pcd().SetPtr(9, &size, data + 20), EFI_SUCCESS);
  EXPECT_EQ(Pcd().GetSize(9), 4u);
  EXPECT_EQ(std::memcmp(Pcd().GetPtr(9), data + 20, 4), 0);
  // A sized Get of a pointer token answers 0 even though the token exists.
  EXPECT_EQ(Pcd().Get64(9), 0u);
  EXPECT_EQ(Pcd().Set64(9, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd().GetPtr(10), nullptr);
  // size is still 4 from the Set above, and token 9 in this space is separate from the default
  // one.
  ASSERT_EQ(Pcd().SetPtrEx(&kSpaceB, 9, &size, data), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Pcd().GetPtrEx(&kSpaceB, 9), data, 4), 0);
}

TEST_F(PcdTest, TokenZeroAndAFullTableAreRefused) {
  EXPECT_EQ(Pcd().Set64(0, 1), EFI_INVALID_PARAMETER);
  // All 64 Sets succeed only if the refused token 0 above took no slot.
  for (UINTN i = 1; i <= PcdService::kMaxTokens; ++i) ASSERT_EQ(Pcd().Set8(i, UINT8(i)), EFI_SUCCESS);
  EXPECT_EQ(Pcd().Set8(PcdService::kMaxTokens + 1, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Pcd().Set8(3, 33), EFI_SUCCESS);  // known tokens still take values
  EXPECT_EQ(Pcd().Get8(3), 33u);
}

// A callback receives no context pointer, so it records into a global, which the test must clear
// itself.
std::vector<UINT64> gSeen;
VOID EFIAPI Remember(const EFI_GUID *, UINTN Token, VOID *Data, UINTN Size) {
  // Starts at zero so that a 4-byte copy leaves the upper half clear. Token and value share one
  // number: token 7 with value 8 gives 7008.
  UINT64 v = 0;
  std::memcpy(&v, Data, Size < 8 ? Size : 8);
  gSeen.push_back(Token * 1000 + v);
}

TEST_F(PcdTest, CallbacksSeeNewValuesUntilCancelled) {
  gSeen.clear();
  ASSERT_EQ(Pcd().CallbackOnSet(nullptr, 0x22A, Remember), EFI_SUCCESS);
  ASSERT_EQ(Pcd().CallbackOnSet(&kSpaceA, 7, Remember), EFI_SUCCESS);
  Pcd().Set64(0x22A, 5);
  Pcd().Set64(7, 6);                // default space: no callback for it
  Pcd().Set32Ex(&kSpaceA, 7, 8);
  EXPECT_EQ(Pcd().CancelCallback(nullptr, 0x22A, Remember), EFI_SUCCESS);
  EXPECT_EQ(Pcd().CancelCallback(nullptr, 0x22A, Remember), EFI_NOT_FOUND);
  // Set after the cancel, so it must add no entry to gSeen.
  Pcd().Set64(0x22A, 9);
  // 0x22A is 554, so the expected entries are 554005 and 7008, in the order of the Sets.
  EXPECT_EQ(gSeen, (std::vector<UINT64>{0x22A * 1000 + 5, 7 * 1000 + 8}));
  EXPECT_EQ(Pcd().CallbackOnSet(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PcdTest, TokenAndSpaceEnumeration) {
  // The spaces are interleaved and the numbers unsorted, so the walks must follow slot order: 30
  // before 10, and kSpaceB before kSpaceA.
  Pcd().Set8(30, 1);
  Pcd().Set8Ex(&kSpaceB, 4, 1);
  Pcd().Set8(10, 1);
  Pcd().Set8Ex(&kSpaceA, 4, 1);
  Pcd().Set8Ex(&kSpaceB, 5, 1);

  // The limit of 10 in the loops stops a walk that fails to end.
  std::vector<UINTN> tokens;
  UINTN t = 0;
  while (Pcd().GetNextToken(nullptr, &t) == EFI_SUCCESS && tokens.size() < 10) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<UINTN>{30, 10}));
  EXPECT_EQ(t, 0u);
  t = 0;
  tokens.clear();
  while (Pcd().GetNextToken(&kSpaceB, &t) == EFI_SUCCESS && tokens.size() < 10) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<UINTN>{4, 5}));
  // 77 was never set, so the walk has no place to resume from.
  t = 77;
  EXPECT_EQ(Pcd().GetNextToken(nullptr, &t), EFI_NOT_FOUND);

  std::vector<UINT32> spaces;
  const EFI_GUID *g = nullptr;
  while (Pcd().GetNextTokenSpace(&g) == EFI_SUCCESS && spaces.size() < 10) spaces.push_back(g->Data1);
  // kSpaceB owns two tokens but must be listed once.
  EXPECT_EQ(spaces, (std::vector<UINT32>{0x99999999, 0x11111111}));
  EXPECT_EQ(g, nullptr);
}

}  // namespace
}  // namespace platform
