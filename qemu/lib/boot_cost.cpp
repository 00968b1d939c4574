#include "qemu/lib/boot_cost.h"

#include "common/globals.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/hii_string.h"
#include "uefi/protocol/smbios.h"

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
  decltype(EFI_BOOT_SERVICES::InstallProtocolInterface) InstallProtocolInterface;
  decltype(EFI_BOOT_SERVICES::InstallMultipleProtocolInterfaces) InstallMultipleProtocolInterfaces;
  decltype(EFI_BOOT_SERVICES::LocateProtocol) LocateProtocol;
  decltype(EFI_BOOT_SERVICES::CreateEvent) CreateEvent;
  decltype(EFI_BOOT_SERVICES::CreateEventEx) CreateEventEx;
  decltype(EFI_BOOT_SERVICES::RegisterProtocolNotify) RegisterProtocolNotify;
  EFI_SMBIOS_PROTOCOL *Smbios;
  decltype(EFI_SMBIOS_PROTOCOL::GetNext) SmbiosGetNext;
  BOOLEAN CallsCounted;  // the protocol, event and SMBIOS wrappers are in place
  UINTN Nesting;  // counted calls (and foreign code) the running code is inside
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

// A counted call; one made by the measured code itself (not from inside another counted
// call or foreign code) also counts towards OwnCallTicks.
struct Timed {
  HiiCallCost &Cost;
  BOOLEAN Own;
  UINT64 Start;
  explicit Timed(HiiCallCost &C) : Cost(C), Own(gSaved.Nesting == 0), Start(ReadTsc()) { ++gSaved.Nesting; }
  ~Timed() {
    UINT64 end = ReadTsc(), ticks = end - Start;
    --gSaved.Nesting;
    Cost.Ticks += ticks;
    ++Cost.Calls;
    if (!Own) return;
    Cost.OwnTicks += ticks;
    ++Cost.OwnCalls;
    HiiCost &c = gSaved.Cost;
    c.OwnCallTicks += ticks;
    if (c.FirstOwnCallStart == 0) c.FirstOwnCallStart = Start;
    c.LastOwnCallEnd = end;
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
  if (gSaved.Nesting == 0) gSaved.Cost.OwnPoolBytes += Size;
  Timed t(gSaved.Cost.AllocatePool);
  return gSaved.AllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Timed t(gSaved.Cost.FreePool);
  return gSaved.FreePool(Buffer);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE Type, VOID *Interface) {
  Timed t(gSaved.Cost.InstallProtocols);
  return gSaved.InstallProtocolInterface(Handle, Protocol, Type, Interface);
}

// The pairs up to the terminating NULL are handed on as they came; the firmware stops
// reading at that NULL, so the padding behind it is never looked at.
constexpr UINTN kMaxInstallPairs = 8;
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  VOID *args[2 * kMaxInstallPairs] = {};
  EFI_VA_LIST ap;
  EFI_VA_START(ap, Handle);
  for (UINTN i = 0; i < kMaxInstallPairs; ++i) {
    args[2 * i] = EFI_VA_ARG(ap, VOID *);
    if (args[2 * i] == nullptr) break;
    args[2 * i + 1] = EFI_VA_ARG(ap, VOID *);
  }
  EFI_VA_END(ap);
  Timed t(gSaved.Cost.InstallProtocols);
  return gSaved.InstallMultipleProtocolInterfaces(Handle, args[0], args[1], args[2], args[3], args[4], args[5],
                                                  args[6], args[7], args[8], args[9], args[10], args[11], args[12],
                                                  args[13], args[14], args[15], nullptr);
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Timed t(gSaved.Cost.LocateProtocol);
  return gSaved.LocateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Event) {
  Timed t(gSaved.Cost.Events);
  return gSaved.CreateEvent(Type, Tpl, Notify, Context, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                                const EFI_GUID *Group, EFI_EVENT *Event) {
  Timed t(gSaved.Cost.Events);
  return gSaved.CreateEventEx(Type, Tpl, Notify, Context, Group, Event);
}

EFI_STATUS EFIAPI SmbiosGetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *Handle,
                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *Producer) {
  Timed t(gSaved.Cost.SmbiosGetNext);
  return gSaved.SmbiosGetNext(This, Handle, Type, Record, Producer);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Timed t(gSaved.Cost.Events);
  return gSaved.RegisterProtocolNotify(Protocol, Event, Registration);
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

EFI_STATUS InstallCallCost() {
  if (gSaved.Db == nullptr) return EFI_NOT_READY;
  if (gSaved.CallsCounted) return EFI_SUCCESS;
  EFI_SMBIOS_PROTOCOL *smbios = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EfiSmbiosProtocolGuid, nullptr, (VOID **)&smbios)) && smbios != nullptr) {
    gSaved.Smbios = smbios;
    gSaved.SmbiosGetNext = smbios->GetNext;
    smbios->GetNext = SmbiosGetNext;
  }
  gSaved.InstallProtocolInterface = gBS->InstallProtocolInterface;
  gSaved.InstallMultipleProtocolInterfaces = gBS->InstallMultipleProtocolInterfaces;
  gSaved.LocateProtocol = gBS->LocateProtocol;
  gSaved.CreateEvent = gBS->CreateEvent;
  gSaved.CreateEventEx = gBS->CreateEventEx;
  gSaved.RegisterProtocolNotify = gBS->RegisterProtocolNotify;
  gBS->InstallProtocolInterface = InstallProtocolInterface;
  gBS->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  gBS->LocateProtocol = LocateProtocol;
  gBS->CreateEvent = CreateEvent;
  gBS->CreateEventEx = CreateEventEx;
  gBS->RegisterProtocolNotify = RegisterProtocolNotify;
  UpdateCrc(gBS->Hdr, gBS);
  gSaved.CallsCounted = TRUE;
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
  if (gSaved.CallsCounted) {
    if (gSaved.Smbios != nullptr) gSaved.Smbios->GetNext = gSaved.SmbiosGetNext;
    gSaved.Smbios = nullptr;
    gBS->InstallProtocolInterface = gSaved.InstallProtocolInterface;
    gBS->InstallMultipleProtocolInterfaces = gSaved.InstallMultipleProtocolInterfaces;
    gBS->LocateProtocol = gSaved.LocateProtocol;
    gBS->CreateEvent = gSaved.CreateEvent;
    gBS->CreateEventEx = gSaved.CreateEventEx;
    gBS->RegisterProtocolNotify = gSaved.RegisterProtocolNotify;
    gSaved.CallsCounted = FALSE;
  }
  UpdateCrc(gBS->Hdr, gBS);
  gSaved.Db = nullptr;
}

const HiiCost &HiiCostNow() { return gSaved.Cost; }

VOID ResetHiiCost() { gSaved.Cost = HiiCost{}; }

EFI_BOOT_SERVICES *UncountedInstaller() {
  static EFI_BOOT_SERVICES copy;
  copy = *gBS;
  if (gSaved.CallsCounted) copy.InstallProtocolInterface = gSaved.InstallProtocolInterface;
  return &copy;
}

UINTN SwapCostNesting(UINTN Nesting) {
  UINTN was = gSaved.Nesting;
  gSaved.Nesting = Nesting;
  return was;
}

UINT64 HiiTicks(const HiiCost &c) {
  return c.NewPackageList.Ticks + c.ExportPackageLists.Ticks + c.ListPackageLists.Ticks + c.NewString.Ticks +
         c.SetString.Ticks + c.GetString.Ticks + c.GetLanguages.Ticks;
}

}  // namespace harness
