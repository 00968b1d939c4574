#include "platform/store_defaults/store_defaults.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "platform/defaults_service/ifr_defaults.h"
#include "uefi/format/ifr.h"

namespace platform {
namespace {

constexpr UINTN kMaxStores = 512;  // as many as a form package can declare for the defaults walk
constexpr UINTN kMaxNameLength = 127;

struct KnownStore {
  EFI_GUID Guid;
  CHAR16 Name[kMaxNameLength + 1];
  UINT16 Size;
  BOOLEAN RuntimeAccess;
};

struct Collected {
  KnownStore Stores[kMaxStores];
  UINTN Count;
  BOOLEAN RuntimeAccess;  // of the package being walked
};

struct Filling {
  const KnownStore *Store;
  UINT8 *Data;
};

BOOLEAN SameStore(const IfrVarStore &Store, const EFI_GUID &Guid, const CHAR16 *Name) {
  if (!GuidEquals(Store.Guid, Guid) || Store.NameLength > kMaxNameLength) return FALSE;
  for (UINTN i = 0; i < Store.NameLength; ++i)
    if ((CHAR16)Store.Name[i] != Name[i]) return FALSE;
  return Name[Store.NameLength] == 0;
}

BOOLEAN TakeEveryFormSet(const EFI_GUID &, VOID *) { return TRUE; }

VOID CollectStore(const EFI_GUID &, const IfrVarStore &Store, VOID *Context) {
  Collected &c = *static_cast<Collected *>(Context);
  if (Store.Size == 0 || Store.NameLength == 0 || Store.NameLength > kMaxNameLength) return;
  for (UINTN i = 0; i < c.Count; ++i) {
    if (SameStore(Store, c.Stores[i].Guid, c.Stores[i].Name)) {
      c.Stores[i].RuntimeAccess &= c.RuntimeAccess;
      return;
    }
  }
  if (c.Count == kMaxStores) return;
  KnownStore &k = c.Stores[c.Count++];
  k.Guid = Store.Guid;
  for (UINTN i = 0; i < Store.NameLength; ++i) k.Name[i] = (CHAR16)Store.Name[i];
  k.Name[Store.NameLength] = 0;
  k.Size = Store.Size;
  k.RuntimeAccess = c.RuntimeAccess;
}

VOID ApplyDefault(const EFI_GUID &, const IfrVarStore &Store, const IfrQuestionDefault &Default, VOID *Context) {
  Filling &f = *static_cast<Filling *>(Context);
  if (!SameStore(Store, f.Store->Guid, f.Store->Name)) return;
  if (Default.Offset >= f.Store->Size || Default.Width > f.Store->Size - Default.Offset) return;
  for (UINTN i = 0; i < Default.Width; ++i) f.Data[Default.Offset + i] = (UINT8)(Default.Value >> (8 * i));
}

BOOLEAN SameName(const CHAR16 *a, const CHAR16 *b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

BOOLEAN LeftOut(const KnownStore &Store) {
  static const CHAR16 *const kWrittenBySetupDriver[] = {
      u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurityMemFlags", u"MudAndSysIdsDisplay",
      u"RestoreApplyDisplay", u"PwDisplay", u"SecurePlatformManagementDisplay", u"ZvCpuFlags",
  };
  // Written at manufacture (and through SMM), never from defaults.
  static const CHAR16 *const kFactoryTexts[] = {u"FactoryConfig", u"BuildId", u"ZV_MUD"};
  for (const CHAR16 *own : kWrittenBySetupDriver)
    if (SameName(Store.Name, own)) return TRUE;
  if (GuidEquals(Store.Guid, ManufacturingVariableGuid))
    for (const CHAR16 *factory : kFactoryTexts)
      if (SameName(Store.Name, factory)) return TRUE;
  return FALSE;
}

}  // namespace

VOID CreateMissingStores(EFI_SYSTEM_TABLE *SystemTable, const StoreDefaultsForms *Forms, UINTN Count) {
  if (SystemTable == nullptr || Forms == nullptr) return;
  BindSystemTable(SystemTable);
  Collected *c = static_cast<Collected *>(PoolAllocZero(sizeof(Collected)));
  if (c == nullptr) return;
  IfrDefaultsVisitor collect = {TakeEveryFormSet, nullptr, CollectStore, nullptr, c};
  for (UINTN i = 0; i < Count; ++i) {
    c->RuntimeAccess = Forms[i].RuntimeAccess;
    WalkFormPackageDefaults(Forms[i].Package, Forms[i].Size, EFI_HII_DEFAULT_CLASS_STANDARD, collect);
  }
  for (UINTN s = 0; s < c->Count; ++s) {
    const KnownStore &store = c->Stores[s];
    if (LeftOut(store)) continue;
    UINTN size = 0;
    EFI_GUID guid = store.Guid;
    if (gRT->GetVariable(const_cast<CHAR16 *>(store.Name), &guid, nullptr, &size, nullptr) != EFI_NOT_FOUND) continue;
    UINT8 *data = static_cast<UINT8 *>(PoolAllocZero(store.Size));
    if (data == nullptr) continue;
    Filling filling = {&store, data};
    IfrDefaultsVisitor fill = {TakeEveryFormSet, ApplyDefault, nullptr, nullptr, &filling};
    for (UINTN i = 0; i < Count; ++i)
      WalkFormPackageDefaults(Forms[i].Package, Forms[i].Size, EFI_HII_DEFAULT_CLASS_STANDARD, fill);
    UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (store.RuntimeAccess) attributes |= EFI_VARIABLE_RUNTIME_ACCESS;
    gRT->SetVariable(const_cast<CHAR16 *>(store.Name), &guid, attributes, store.Size, data);
    PoolFree(data);
  }
  PoolFree(c);
}

}  // namespace platform
