// Any bytes as an exported package list: the form-set search stays inside them, and the
// store walk over what it finds (and over the raw bytes) lists only names and sizes that
// the bytes hold, and leaves no pool behind.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/globals.h"
#include "common/list.h"
#include "common/pool.h"
#include "setup/hii/form_set_ifr.h"
#include "sim/platform.h"

namespace {

void Walk(const uint8_t *data, size_t size) {
  auto *list = static_cast<LIST_ENTRY *>(PoolAlloc(sizeof(LIST_ENTRY)));
  if (list == nullptr) return;
  ListInit(list);
  setup::CollectStoragesFromIfr(data, size, list);
  for (LIST_ENTRY *l = list->ForwardLink; l != list; l = l->ForwardLink) {
    auto *e = reinterpret_cast<setup::StorageListEntry *>(reinterpret_cast<uint8_t *>(l) -
                                                          offsetof(setup::StorageListEntry, Link));
    // An empty name is a store's name too; what matters is that every entry has one.
    if (e->Signature != STORAGE_LIST_ENTRY_SIGNATURE || e->VarStoreName == nullptr) std::abort();
  }
  setup::FreeStorageList(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::Platform *platform = [] {
    sim::PlatformOptions options;
    options.quietFaults = true;
    auto *p = new sim::Platform(options);
    p->memory().SetQuarantineLimit(0);  // freed blocks are not inspected here
    return p;
  }();
  BindSystemTable(platform->SystemTable());
  if (size > 0x100000) return 0;
  std::vector<uint8_t> bytes(data, data + size);  // exactly the bytes: ASan sees a read past them
  size_t live = platform->memory().OutstandingCount();
  UINTN offset = 0, length = 0;
  if (setup::FindFormSetInPackageList(bytes.data(), bytes.size(), &offset, &length) == EFI_SUCCESS) {
    if (offset >= size || length > size - offset || bytes[offset] != 0x0E) std::abort();
    Walk(bytes.data() + offset, length);
  }
  Walk(bytes.data(), bytes.size());
  if (platform->memory().OutstandingCount() != live) std::abort();
  return 0;
}
