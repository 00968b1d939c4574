#include "setup/hii/form_set_ifr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/pool.h"
#include "setup/core/forms/packages.h"
#include "sim/testing/bound_platform.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"

namespace {

using namespace setup;

using Bytes = std::vector<uint8_t>;

// The length is 24 bits, low byte first, and counts the 4-byte header: an END package with no body
// is 04 00 00 and its type.
Bytes Package(uint8_t type, const Bytes &body) {
  Bytes p = {0, 0, 0, type};
  uint32_t n = static_cast<uint32_t>(body.size() + 4);
  p[0] = n & 0xFF, p[1] = n >> 8 & 0xFF, p[2] = n >> 16 & 0xFF;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// A package list: header, the packages, END.
Bytes List(const std::vector<Bytes> &packages) {
  // Filler for the 20-byte header; the last four bytes are replaced by the total length once the
  // END package has been added.
  Bytes l(20, 0x11);
  for (const Bytes &p : packages) l.insert(l.end(), p.begin(), p.end());
  Bytes end = Package(EFI_HII_PACKAGE_END, {});
  l.insert(l.end(), end.begin(), end.end());
  uint32_t n = static_cast<uint32_t>(l.size());
  std::memcpy(l.data() + 16, &n, 4);
  return l;
}

// The packages of a compiled block (its 32-bit length prefix dropped).
Bytes Block(const uint8_t *block, uint32_t size) { return Bytes(block + 4, block + size); }

// 23 is the op-code's length, and the top bit of that byte marks that it opens a scope. The
// remaining bytes are filler.
Bytes FormSetOp() {
  Bytes op = {EFI_IFR_FORM_SET_OP, 0x80 | 23};
  op.resize(23, 0x22);
  return op;
}
// The length byte is set last because it depends on the name: "First" gives 22 + 5 + 1 = 28.
// Changing guidByte gives a store of the same name another GUID.
Bytes VarStore(uint16_t id, uint16_t size, const char *name, uint8_t guidByte = 0x33) {
  Bytes op = {EFI_IFR_VARSTORE_OP, 0};
  for (int i = 0; i < 16; ++i) op.push_back(guidByte);
  op.push_back(id & 0xFF), op.push_back(id >> 8);
  op.push_back(size & 0xFF), op.push_back(size >> 8);
  for (const char *c = name; *c; ++c) op.push_back(*c);
  op.push_back(0);
  op[1] = static_cast<uint8_t>(op.size());
  return op;
}
// The store ID sits in bytes 8 and 9, where the walk looks for it; the other fields do not affect
// these tests.
Bytes Question(uint8_t opcode, uint16_t varStore) {
  Bytes op = {opcode, 0x80 | 14, 1, 0, 2, 0, 0x34, 0x12, static_cast<uint8_t>(varStore), static_cast<uint8_t>(varStore >> 8),
              0, 0, 0, 0};
  return op;
}
Bytes Option() { return {EFI_IFR_ONE_OF_OPTION_OP, 7, 1, 0, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0}; }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FormSetIfrTest : public sim::testing::BoundPlatformTest {
 protected:
  struct Entry {
    std::string name;
    uint8_t guid0;
    uint16_t size;
  };
  static std::vector<Entry> Entries(LIST_ENTRY *list) {
    std::vector<Entry> out;
    for (LIST_ENTRY *l = list->ForwardLink; l != list; l = l->ForwardLink) {
      auto *e = reinterpret_cast<StorageListEntry *>(reinterpret_cast<uint8_t *>(l) - offsetof(StorageListEntry, Link));
      EXPECT_EQ(e->Signature, 0x47545356u);
      std::string name;
      for (const CHAR16 *c = e->VarStoreName; *c; ++c) name += static_cast<char>(*c);
      out.push_back({name, reinterpret_cast<const uint8_t *>(&e->VarStoreGuid)[0], e->VarStoreSize});
    }
    return out;
  }
};

// For rows that are not found, offset and size are unused; the test expects its own start values
// to survive.
struct FindCase {
  const char *what;
  Bytes list;
  EFI_STATUS status;
  UINTN offset, size;
};

TEST_F(FormSetIfrTest, FindFormSetInPackageLists) {
  Bytes strings = Block(setup::SetupStringPackages, setup::SetupStringPackagesSize);
  Bytes forms = Block(setup::AdvancedFormPackage, setup::AdvancedFormPackageSize);
  Bytes lead = {EFI_IFR_GUID_OP, 4, 0, 0};  // an op-code before the form set
  // Package length 4 + 4 + 23 + 2 = 33. The form set starts 28 bytes into the list, and 25 bytes
  // remain from there to the end of the package.
  Bytes withLead = Package(EFI_HII_PACKAGE_FORMS, Concat({lead, FormSetOp(), {EFI_IFR_END_OP, 2}}));
  // A form set follows the broken op-code in this and the next package, so a walk that stepped
  // over the damage would wrongly find it.
  Bytes zeroOp = Package(EFI_HII_PACKAGE_FORMS, Concat({{EFI_IFR_GUID_OP, 0}, FormSetOp()}));
  // Claims 127 bytes where only 25 are left in the package.
  Bytes longOp = Package(EFI_HII_PACKAGE_FORMS, Concat({{EFI_IFR_GUID_OP, 0x7F}, FormSetOp()}));
  // A length of 0 would never advance the search; it has to stop although a good forms package
  // follows.
  Bytes zeroPackage = List({{0, 0, 0, EFI_HII_PACKAGE_STRINGS}, forms});
  Bytes longPackage = List({forms});
  // The high byte of the first package's length, which now claims at least 4 MiB.
  longPackage[20 + 2] = 0x40;  // 24-bit length far past the list
  Bytes shortHeader = List({forms});
  uint32_t twenty = 24;  // the header claims only a 4-byte package
  // A total of 24 leaves 4 bytes after the list header: enough to read the package header, too few
  // for the length it states.
  std::memcpy(shortHeader.data() + 16, &twenty, 4);
  const FindCase cases[] = {
      {"strings and forms", List({strings, forms}), EFI_SUCCESS, 20 + strings.size() + 4, forms.size() - 4},
      {"an op-code before the form set", List({withLead}), EFI_SUCCESS, 28, 23 + 2},
      {"a list without forms", List({strings}), EFI_NOT_FOUND, 0, 0},
      {"an empty list", List({}), EFI_NOT_FOUND, 0, 0},
      {"op-code of length 0", List({zeroOp}), EFI_NOT_FOUND, 0, 0},
      {"op-code running past its package", List({longOp}), EFI_NOT_FOUND, 0, 0},
      {"package of length 0", zeroPackage, EFI_NOT_FOUND, 0, 0},
      {"package running past the list", longPackage, EFI_NOT_FOUND, 0, 0},
      {"list length shorter than the export", shortHeader, EFI_NOT_FOUND, 0, 0},
      {"bytes cut inside the list header", Bytes(12, 0), EFI_NOT_FOUND, 0, 0},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Start values that no successful row expects, to show that a failed search writes neither
    // output.
    UINTN offset = 7, size = 7;
    EXPECT_EQ(FindFormSetInPackageList(c.list.data(), c.list.size(), &offset, &size), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(c.list[offset], EFI_IFR_FORM_SET_OP);
    } else {
      EXPECT_EQ(offset, 7u);
      EXPECT_EQ(size, 7u);
    }
  }
}

// The four compiled form sets, walked in table order, against the stores the reverse
// tool reads from the same bytes: each distinct name and GUID once, first size kept.
TEST_F(FormSetIfrTest, StoragesOfTheFourFormSets) {
  struct Set {
    const uint8_t *block;
    uint32_t size;
  } sets[] = {{setup::UefiDriversFormPackage, setup::UefiDriversFormPackageSize},
              {setup::AdvancedFormPackage, setup::AdvancedFormPackageSize},
              {setup::SecurityFormPackage, setup::SecurityFormPackageSize},
              {setup::MainFormPackage, setup::MainFormPackageSize}};
  // One list serves all four form sets, so a store declared again in a later set has to be
  // recognized among the entries of earlier ones.
  LIST_ENTRY *list = static_cast<LIST_ENTRY *>(PoolAlloc(sizeof(LIST_ENTRY)));
  ListInit(list);
  std::vector<Entry> expected;
  std::set<std::pair<std::string, formsdump::Guid>> seen;
  size_t declared = 0;
  for (const Set &s : sets) {
    Bytes forms = Block(s.block, s.size);
    Bytes l = List({forms});
    UINTN offset, size;
    ASSERT_EQ(FindFormSetInPackageList(l.data(), l.size(), &offset, &size), EFI_SUCCESS);
    ASSERT_TRUE(CollectStoragesFromIfr(l.data() + offset, size, list));

    formsdump::Packages packages;
    std::string error;
    ASSERT_TRUE(formsdump::ReadPackages(s.block, s.size, packages, error)) << error;
    // Only the first form set of each block is read, matching the search, which stops at the first
    // form-set op-code.
    for (const formsdump::VarStore &v : packages.formSets.at(0).varStores) {
      ++declared;
      // insert reports true only for a new name and GUID pair, so the expected list keeps the
      // first declaration and its size, in order.
      if (seen.insert({v.name, v.guid}).second) expected.push_back({v.name, v.guid[0], v.size});
    }
  }
  std::vector<Entry> got = Entries(list);
  ASSERT_EQ(got.size(), expected.size());
  // Makes sure the input really contains repeated stores; without them the comparison below would
  // not exercise merging.
  EXPECT_LT(got.size(), declared) << "stores declared by several form sets are listed once";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].guid0, expected[i].guid0);
    EXPECT_EQ(got[i].size, expected[i].size);
  }
  FreeStorageList(list);
}

// The names member lists the stores expected in walk order; a missing later name shows where the
// walk ended.
struct WalkCase {
  const char *what;
  Bytes ifr;
  std::vector<std::string> names;
};

TEST_F(FormSetIfrTest, WalkRules) {
  const WalkCase cases[] = {
      {"option after a question bound to no store ends the walk",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Question(EFI_IFR_ONE_OF_OP, 9), Option(), VarStore(2, 4, "Second")}),
       {"First"}},
      {"option after a bound question goes on",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Question(EFI_IFR_ONE_OF_OP, 1), Option(), VarStore(2, 4, "Second")}),
       {"First", "Second"}},
      {"default with no question ends the walk",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Bytes{EFI_IFR_DEFAULT_OP, 6, 0, 0, 0, 0}, VarStore(2, 4, "Second")}),
       {"First"}},
      {"a date drops the current question",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Question(EFI_IFR_CHECKBOX_OP, 1), Question(EFI_IFR_DATE_OP, 0),
               Bytes{EFI_IFR_DEFAULT_OP, 6, 0, 0, 0, 0}, VarStore(2, 4, "Second")}),
       {"First"}},
      {"same name, other GUID: two stores",
       Concat({FormSetOp(), VarStore(1, 4, "Same", 0x33), VarStore(2, 8, "Same", 0x44)}),
       {"Same", "Same"}},
      {"same name and GUID twice: the first kept", Concat({FormSetOp(), VarStore(1, 4, "Same"), VarStore(2, 8, "Same")}),
       {"Same"}},
      {"op-code of length 0 ends the walk", Concat({FormSetOp(), VarStore(1, 4, "First"), {0x5F, 0}, VarStore(2, 4, "B")}),
       {"First"}},
      {"a store name without its NUL ends the walk",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Bytes{EFI_IFR_VARSTORE_OP, 24, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                          12, 13, 14, 15, 16, 2, 0, 4, 0, 'N', 'o'}}),
       {"First"}},
      {"an empty store name is noted and the walk goes on",
       Concat({FormSetOp(), VarStore(1, 4, "First"), VarStore(2, 4, ""), VarStore(3, 4, "Third")}),
       {"First", "", "Third"}},
      {"a question too short for its store ID ends the walk",
       Concat({FormSetOp(), VarStore(1, 4, "First"), Bytes{EFI_IFR_CHECKBOX_OP, 6, 0, 0, 0, 0}, VarStore(2, 4, "B")}),
       {"First"}},
      {"bytes cut inside the last op-code", [] {
         Bytes b = Concat({FormSetOp(), VarStore(1, 4, "First"), VarStore(2, 4, "Second")});
         b.pop_back();
         return b;
       }(), {"First"}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.what);
    LIST_ENTRY *list = static_cast<LIST_ENTRY *>(PoolAlloc(sizeof(LIST_ENTRY)));
    ListInit(list);
    EXPECT_TRUE(CollectStoragesFromIfr(c.ifr.data(), c.ifr.size(), list));
    std::vector<std::string> names;
    for (const Entry &e : Entries(list)) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    FreeStorageList(list);
  }
}

// Fails the first allocation, then the second and so on, until a run completes without reaching
// the failing one. The walk needs the record array, three names and three list entries, so
// failures can hit both the noting and the merging pass.
TEST_F(FormSetIfrTest, EveryFailedAllocationLeavesNothingBehind) {
  Bytes ifr = Concat({FormSetOp(), VarStore(1, 4, "First"), VarStore(2, 4, "Second"), VarStore(3, 4, "Third")});
  for (uint64_t n = 1;; ++n) {
    // The head is allocated before the failure is armed, so that n counts only allocations made by
    // the walk.
    LIST_ENTRY *list = static_cast<LIST_ENTRY *>(PoolAlloc(sizeof(LIST_ENTRY)));
    ListInit(list);
    uint64_t before = platform.memory().FailedAllocations();
    platform.memory().FailNthAllocation(n);
    BOOLEAN ok = CollectStoragesFromIfr(ifr.data(), ifr.size(), list);
    bool failed = platform.memory().FailedAllocations() > before;
    // Disarms a failure that was not reached, so it cannot strike a later allocation.
    platform.memory().ClearFailures();
    size_t entries = Entries(list).size();
    FreeStorageList(list);
    if (!failed) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(entries, 3u);
      break;
    }
    EXPECT_FALSE(ok);
    // A failure while merging may leave some entries in the list, but never all three; they are
    // freed with it.
    EXPECT_LT(entries, 3u);
    // Keeps the loop from running on without end if each round were to report a failure.
    ASSERT_LT(n, 20u);
  }
}

}  // namespace
