#include "qemu/lib/boot_cost.h"

#include "common/globals.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/hii_string.h"

namespace harness {
namespace {

constexpr UINTN kMaxOwnGuids = 8;

struct Saved {
  EFI_HII_DATABASE_PROTOCOL *Db;
  EFI_HII_STRING_PROTOCOL *Str;
  decltype(EFI_HII_DATABASE_PROTOCOL::NewPackageList) NewPackageList;
  decltype(EFI_HII_DATABASE_PROTOCOL::ExportPackageLists) ExportPackageLists;
  decltype(EFI_HII_DATABASE_PROTOCOL::ListPackageLists) ListPackageLists;
  decltype(EFI_HII_STRING_PROTOCOL::NewString) NewString;
  decltype(EFI_HII_STRING_PROTOCOL::SetString) SetString;
  decltype(EFI_HII_STRING_PROTOCOL::GetString) GetString;
  decltype(EFI_HII_STRING_PROTOCOL::GetLanguages) GetLanguages;
  decltype(EFI_RUNTIME_SERVICES::GetVariable) GetVariable;
  decltype(EFI_RUNTIME_SERVICES::SetVariable) SetVariable;
  decltype(EFI_BOOT_SERVICES::AllocatePool) AllocatePool;
  decltype(EFI_BOOT_SERVICES::FreePool) FreePool;
  EFI_GUID Own[kMaxOwnGuids];
  UINTN OwnCount;
  HiiCost Cost;
};
Saved gSaved;
UINT64 gTscPerSecond;

BOOLEAN IsOwn(const EFI_GUID &Guid) {
  for (UINTN i = 0; i < gSaved.OwnCount; ++i)
    if (GuidEquals(gSaved.Own[i], Guid)) return TRUE;
  return FALSE;
}

struct Timed {
  HiiCallCost &Cost;
  UINT64 Start;
  explicit Timed(HiiCallCost &C) : Cost(C), Start(ReadTsc()) {}
  ~Timed() {
    Cost.Ticks += ReadTsc() - Start;
    ++Cost.Calls;
  }
};

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  Timed t(gSaved.Cost.NewPackageList);
  return gSaved.NewPackageList(This, List, DriverHandle, Handle);
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *Size,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  EFI_STATUS status;
  {
    Timed t(gSaved.Cost.ExportPackageLists);
    status = gSaved.ExportPackageLists(This, Handle, Size, Buffer);
  }
  if (status != EFI_SUCCESS || Buffer == nullptr || Size == nullptr) return status;
  HiiCost &c = gSaved.Cost;
  ++c.Exports;
  c.ExportedBytes += *Size;
  // Handle NULL exports every list back to back: each is counted by its own GUID.
  UINTN at = 0;
  while (at + sizeof(EFI_HII_PACKAGE_LIST_HEADER) <= *Size) {
    const EFI_HII_PACKAGE_LIST_HEADER *list = (const EFI_HII_PACKAGE_LIST_HEADER *)((const UINT8 *)Buffer + at);
    if (list->PackageLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || list->PackageLength > *Size - at) break;
    if (IsOwn(list->PackageListGuid)) {
      ++c.OwnExports;
      c.OwnExportedBytes += list->PackageLength;
    }
    at += list->PackageLength;
  }
  return status;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 Type, const EFI_GUID *Guid,
                                   UINTN *Length, EFI_HII_HANDLE *Handle) {
  Timed t(gSaved.Cost.ListPackageLists);
  return gSaved.ListPackageLists(This, Type, Guid, Length, Handle);
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID *Id,
                            const CHAR8 *Language, const CHAR16 *LanguageName, const EFI_STRING String,
                            const EFI_FONT_INFO *Font) {
  Timed t(gSaved.Cost.NewString);
  return gSaved.NewString(This, List, Id, Language, LanguageName, String, Font);
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                            const CHAR8 *Language, const EFI_STRING String, const EFI_FONT_INFO *Font) {
  Timed t(gSaved.Cost.SetString);
  return gSaved.SetString(This, List, Id, Language, String, Font);
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE List,
                            EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **Font) {
  Timed t(gSaved.Cost.GetString);
  return gSaved.GetString(This, Language, List, Id, String, Size, Font);
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, CHAR8 *Languages,
                               UINTN *Size) {
  Timed t(gSaved.Cost.GetLanguages);
  return gSaved.GetLanguages(This, List, Languages, Size);
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                              VOID *Data) {
  Timed t(gSaved.Cost.GetVariable);
  return gSaved.GetVariable(Name, Guid, Attributes, Size, Data);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                              const VOID *Data) {
  Timed t(gSaved.Cost.SetVariable);
  return gSaved.SetVariable(Name, Guid, Attributes, Size, Data);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Timed t(gSaved.Cost.AllocatePool);
  return gSaved.AllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Timed t(gSaved.Cost.FreePool);
  return gSaved.FreePool(Buffer);
}

VOID UpdateCrc(EFI_TABLE_HEADER &Header, VOID *Table) {
  Header.CRC32 = 0;
  UINT32 crc = 0;
  gBS->CalculateCrc32(Table, Header.HeaderSize, &crc);
  Header.CRC32 = crc;
}

}  // namespace

UINT64 ReadTsc() {
  UINT32 lo, hi;
  __asm__ __volatile__("lfence; rdtsc" : "=a"(lo), "=d"(hi));
  return ((UINT64)hi << 32) | lo;
}

UINT64 TscPerSecond() {
  if (gTscPerSecond == 0) {
    // The shortest of three: a pause of the virtual machine only makes a round longer.
    UINT64 best = ~(UINT64)0;
    for (int i = 0; i < 3; ++i) {
      UINT64 start = ReadTsc();
      gBS->Stall(20000);
      UINT64 ticks = ReadTsc() - start;
      if (ticks < best) best = ticks;
    }
    gTscPerSecond = best * 50;
    if (gTscPerSecond == 0) gTscPerSecond = 1;
  }
  return gTscPerSecond;
}

UINT64 TscToTenthsOfMicroseconds(UINT64 Ticks) {
  UINT64 perSecond = TscPerSecond();
  // Split so that the product stays in 64 bits for any boot's worth of ticks.
  return Ticks / perSecond * 10000000 + Ticks % perSecond * 10000000 / perSecond;
}

EFI_STATUS InstallHiiCost(const EFI_GUID *OwnGuids, UINTN OwnGuidCount) {
  gSaved.OwnCount = 0;
  for (UINTN i = 0; i < OwnGuidCount && i < kMaxOwnGuids; ++i) gSaved.Own[gSaved.OwnCount++] = OwnGuids[i];
  if (gSaved.Db != nullptr) return EFI_SUCCESS;
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  EFI_HII_STRING_PROTOCOL *str = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&db);
  if (!EFI_ERROR(status)) status = gBS->LocateProtocol(&EfiHiiStringProtocolGuid, nullptr, (VOID **)&str);
  if (EFI_ERROR(status)) return status;
  gSaved.Db = db;
  gSaved.Str = str;
  gSaved.NewPackageList = db->NewPackageList;
  gSaved.ExportPackageLists = db->ExportPackageLists;
  gSaved.ListPackageLists = db->ListPackageLists;
  gSaved.NewString = str->NewString;
  gSaved.SetString = str->SetString;
  gSaved.GetString = str->GetString;
  gSaved.GetLanguages = str->GetLanguages;
  db->NewPackageList = NewPackageList;
  db->ExportPackageLists = ExportPackageLists;
  db->ListPackageLists = ListPackageLists;
  str->NewString = NewString;
  str->SetString = SetString;
  str->GetString = GetString;
  str->GetLanguages = GetLanguages;
  gSaved.GetVariable = gRT->GetVariable;
  gSaved.SetVariable = gRT->SetVariable;
  gRT->GetVariable = GetVariable;
  gRT->SetVariable = SetVariable;
  UpdateCrc(gRT->Hdr, gRT);
  gSaved.AllocatePool = gBS->AllocatePool;
  gSaved.FreePool = gBS->FreePool;
  gBS->AllocatePool = AllocatePool;
  gBS->FreePool = FreePool;
  UpdateCrc(gBS->Hdr, gBS);
  return EFI_SUCCESS;
}

VOID RemoveHiiCost() {
  if (gSaved.Db == nullptr) return;
  gSaved.Db->NewPackageList = gSaved.NewPackageList;
  gSaved.Db->ExportPackageLists = gSaved.ExportPackageLists;
  gSaved.Db->ListPackageLists = gSaved.ListPackageLists;
  gSaved.Str->NewString = gSaved.NewString;
  gSaved.Str->SetString = gSaved.SetString;
  gSaved.Str->GetString = gSaved.GetString;
  gSaved.Str->GetLanguages = gSaved.GetLanguages;
  gRT->GetVariable = gSaved.GetVariable;
  gRT->SetVariable = gSaved.SetVariable;
  UpdateCrc(gRT->Hdr, gRT);
  gBS->AllocatePool = gSaved.AllocatePool;
  gBS->FreePool = gSaved.FreePool;
  UpdateCrc(gBS->Hdr, gBS);
  gSaved.Db = nullptr;
}

const HiiCost &HiiCostNow() { return gSaved.Cost; }

VOID ResetHiiCost() { gSaved.Cost = HiiCost{}; }

UINT64 HiiTicks(const HiiCost &c) {
  return c.NewPackageList.Ticks + c.ExportPackageLists.Ticks + c.ListPackageLists.Ticks + c.NewString.Ticks +
         c.SetString.Ticks + c.GetString.Ticks + c.GetLanguages.Ticks;
}

}  // namespace harness
