/*
 * Checks the store lookup and the defaults against a second reader of the same form packages,
 * formsdump, so that two parsers confirm each other. Read parses one block with that reader; the
 * first test compares names, ids and sizes, and the second rebuilds each store's default bytes and
 * compares them with what FillStoreDefaults writes.
 */
#include "setup/questions/declared_stores.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/setup_variables.h"
#include "setup/core/form_sets.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/format/ifr.h"

namespace setup {
namespace {

using Bytes = std::vector<uint8_t>;

// The block's first four bytes are its total length, which the reader takes as its size. Only the
// first form set is returned, and at(0) throws when there is none.
formsdump::FormSet Read(const UINT8 *block) {
  uint32_t size;
  memcpy(&size, block, 4);
  formsdump::Packages packages;
  std::string error;
  EXPECT_TRUE(formsdump::ReadPackages(block, size, packages, error)) << error;
  return packages.formSets.at(0);
}

std::u16string Wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

TEST(DeclaredStores, EveryStoreOfEveryFormSetIsFoundWithItsSize) {
  for (const SetupFormSetEntry &entry : kSetupFormSets) {
    formsdump::FormSet set = Read(entry.FormPackage);
    size_t index = 0;
    for (const formsdump::VarStore &v : set.varStores) {
      SCOPED_TRACE(v.name);
      DeclaredStore byIndex, byName;
      ASSERT_TRUE(DeclaredStoreAt(entry.FormPackage, index++, &byIndex));
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(byIndex.Name)), v.name);
      EFI_GUID guid;
      memcpy(&guid, v.guid.data(), 16);
      ASSERT_TRUE(FindDeclaredStore(entry.FormPackage, &guid, Wide(v.name).c_str(), &byName));
      EXPECT_EQ(byName.Size, v.size);
      EXPECT_EQ(byName.Id, v.id);
    }
    DeclaredStore past;
    // index now equals the number of stores, one past the last valid index.
    EXPECT_FALSE(DeclaredStoreAt(entry.FormPackage, index, &past));
  }
  DeclaredStore s;
  // The two names part at index 13, where the store has an s and the request its terminator.
  EXPECT_FALSE(FindDeclaredStore(kSetupFormSets[1].FormPackage, &SetupVariableGuid, u"ZV_BootOption", &s)) << "a prefix";
  EXPECT_FALSE(FindDeclaredStore(kSetupFormSets[1].FormPackage, &ManufacturingVariableGuid, u"ZV_BootOptions", &s))
      << "another GUID";
  EXPECT_FALSE(FindDeclaredStore(kSetupFormSets[0].FormPackage, &SetupVariableGuid, u"ZV_BootOptions", &s))
      << "not a store of \"UEFI Drivers\"";
}

// The standard defaults of every store, against the reverse tool's reading of the same
// forms: each question's default (default store 0) at its offset and width.
TEST(DeclaredStores, DefaultsOfEveryStoreMatchTheForms) {
  std::map<std::pair<std::string, formsdump::Guid>, Bytes> expected;
  std::map<std::pair<std::string, formsdump::Guid>, uint16_t> sizes;
  for (const SetupFormSetEntry &entry : kSetupFormSets) {
    formsdump::FormSet set = Read(entry.FormPackage);
    for (const formsdump::VarStore &v : set.varStores)
      if (!sizes.count({v.name, v.guid})) sizes[{v.name, v.guid}] = v.size;
  }
  // Each buffer is sized by the first form set that declares the store, and all are made before
  // any default is written into them.
  for (auto &[key, size] : sizes) expected[key] = Bytes(size, 0);
  for (const SetupFormSetEntry &entry : kSetupFormSets) {
    formsdump::FormSet set = Read(entry.FormPackage);
    // A store id is looked up within its own form set, so the map is rebuilt for each set.
    std::map<uint16_t, const formsdump::VarStore *> byId;
    for (const formsdump::VarStore &v : set.varStores) byId[v.id] = &v;
    for (const formsdump::Form &f : set.forms)
      for (const formsdump::Item &q : f.items) {
        if (q.kind != formsdump::Item::Question || !byId.count(q.varStore)) continue;
        if (q.opcode != EFI_IFR_CHECKBOX_OP && q.opcode != EFI_IFR_ONE_OF_OP && q.opcode != EFI_IFR_NUMERIC_OP) continue;
        size_t width = q.opcode == EFI_IFR_CHECKBOX_OP ? 1 : q.width;
        Bytes &b = expected[{byId[q.varStore]->name, byId[q.varStore]->guid}];
        // Values go in little-endian: a 2-byte 600 (0x0258) becomes 58 02.
        for (const formsdump::Default &d : q.defaults)
          if (d.store == 0 && q.offset + width <= b.size())
            for (size_t i = 0; i < width; ++i) b[q.offset + i] = d.value >> (8 * i) & 0xFF;
      }
  }
  size_t withDefaults = 0;
  for (auto &[key, want] : expected) {
    SCOPED_TRACE(key.first);
    EFI_GUID guid;
    memcpy(&guid, key.second.data(), 16);
    // Filled with a non-zero byte, so that bytes left unzeroed would show.
    Bytes got(want.size(), 0x5A);
    FillStoreDefaults(&guid, Wide(key.first).c_str(), got.data(), got.size());
    EXPECT_EQ(got, want);
    withDefaults += want != Bytes(want.size(), 0);
  }
  // Guards against comparing nothing but zeros, which would pass without a single default being
  // read.
  EXPECT_GT(withDefaults, 5u);
  // Two stores as the forms list them: PXE, CD-ROM and USB boot on; LAN and NumLock on.
  Bytes boot(6), devices(5);
  FillStoreDefaults(&SetupVariableGuid, u"ZV_BootOptions", boot.data(), boot.size());
  FillStoreDefaults(&SetupVariableGuid, u"ZV_DeviceOptions", devices.data(), devices.size());
  EXPECT_EQ(boot, (Bytes{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(devices[0], 1);
  EXPECT_EQ(devices[1], 1);
}

}  // namespace
}  // namespace setup
