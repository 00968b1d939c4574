// boot-cost: what ZvSetup costs a boot inside OVMF, against the floor of publishing its
// packages. The floor is the firmware's own NewPackageList of the very package lists the
// driver publishes (four form sets on handles with their vendor paths, the strings-only
// list without one), taken and removed again before the driver loads. Then the driver's
// StartImage, its end-of-DXE refresh (the group signalled again, less the same signal
// before the driver was there) and the system-information filler, each with the HII calls
// it caused. Counter ticks are turned into time by a calibration against Stall.
#include "common/globals.h"
#include "common/hii_packages.h"
#include "platform/setup_platform/startup_signals.h"
#include "qemu/lib/boot_cost.h"
#include "qemu/lib/serial.h"
#include "qemu/setup_platform/harness_steps.h"
#include "setup/core/forms/packages.h"
#include "setup/core/registration.h"
#include "uefi/format/device_path_nodes.h"
#include "uefi/protocol/device_path.h"
#include "uefi/platform/setup_item_string.h"
#include "uefi/platform/setup_string_locator.h"
#include "uefi/protocol/hii_database.h"

namespace {

using harness::HiiCost;

struct ListToPublish {
  EFI_GUID Guid;
  const UINT8 *FormPackage;  // NULL: the strings-only list, with no device handle
};
const ListToPublish kLists[] = {
    {{0x23d6d0fe, 0x1f6f, 0x4260, {0x8a, 0xe2, 0x5e, 0x97, 0xbf, 0x09, 0xb0, 0xc9}}, setup::UefiDriversFormPackage},
    {{0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}}, setup::AdvancedFormPackage},
    {{0xd6e5d4dd, 0x1537, 0x4680, {0xb8, 0x04, 0x67, 0x6f, 0xb7, 0xe3, 0x6d, 0xb5}}, setup::SecurityFormPackage},
    {{0x4d2b0b66, 0x3c1e, 0x4115, {0xb8, 0x10, 0x30, 0xef, 0x86, 0x69, 0xeb, 0x08}}, setup::MainFormPackage},
    {{0xa0a3fec9, 0xfe9d, 0x4ce7, {0x8d, 0xb4, 0x9c, 0x54, 0xf3, 0xf1, 0x9e, 0x5a}}, nullptr},
};
constexpr UINTN kListCount = sizeof(kLists) / sizeof(kLists[0]);

// The 24-byte vendor path of a form-set handle, as the driver makes it.
using VendorPath = setup::SetupFormSetDevicePath;

UINT64 Tenths(UINT64 Ticks) { return harness::TscToTenthsOfMicroseconds(Ticks); }
UINTN Whole(UINT64 Ticks) { return (UINTN)(Tenths(Ticks) / 10); }
UINTN Tenth(UINT64 Ticks) { return (UINTN)(Tenths(Ticks) % 10); }

// One report line per phase; "own" counts exports of the driver's five lists.
VOID ShowPhase(const CHAR8 *Phase, UINT64 Ticks) {
  const HiiCost &c = harness::HiiCostNow();
  UINT64 hii = harness::HiiTicks(c);
  SerialPrint("BOOT COST %a: %lu.%lu us, in HII %lu.%lu us\n", Phase, Whole(Ticks), Tenth(Ticks), Whole(hii),
              Tenth(hii));
  SerialPrint("BOOT COST %a HII: exports %lu (%lu bytes), own-list exports %lu (%lu bytes), lists %lu\n", Phase,
              c.Exports, (UINTN)c.ExportedBytes, c.OwnExports, (UINTN)c.OwnExportedBytes, c.ListPackageLists.Calls);
  SerialPrint("BOOT COST %a strings: new %lu, set %lu (%lu.%lu us), get %lu, languages %lu\n", Phase,
              c.NewString.Calls, c.SetString.Calls, Whole(c.SetString.Ticks), Tenth(c.SetString.Ticks),
              c.GetString.Calls, c.GetLanguages.Calls);
  SerialPrint("BOOT COST %a variables: get %lu (%lu.%lu us), set %lu (%lu.%lu us)\n", Phase, c.GetVariable.Calls,
              Whole(c.GetVariable.Ticks), Tenth(c.GetVariable.Ticks), c.SetVariable.Calls,
              Whole(c.SetVariable.Ticks), Tenth(c.SetVariable.Ticks));
  SerialPrint("BOOT COST %a pool: allocate %lu (%lu.%lu us), free %lu (%lu.%lu us)\n", Phase, c.AllocatePool.Calls,
              Whole(c.AllocatePool.Ticks), Tenth(c.AllocatePool.Ticks), c.FreePool.Calls, Whole(c.FreePool.Ticks),
              Tenth(c.FreePool.Ticks));
  // The driver's own calls (not those HII or the item-string service make).
  SerialPrint("BOOT COST %a own pool: allocate %lu (%lu bytes, %lu.%lu us), free %lu (%lu.%lu us)\n", Phase,
              c.AllocatePool.OwnCalls, (UINTN)c.OwnPoolBytes, Whole(c.AllocatePool.OwnTicks),
              Tenth(c.AllocatePool.OwnTicks), c.FreePool.OwnCalls, Whole(c.FreePool.OwnTicks),
              Tenth(c.FreePool.OwnTicks));
  SerialPrint("BOOT COST %a own HII: %lu calls (%lu.%lu us); variables: %lu (%lu.%lu us)\n", Phase,
              c.NewPackageList.OwnCalls + c.ExportPackageLists.OwnCalls + c.ListPackageLists.OwnCalls +
                  c.NewString.OwnCalls + c.SetString.OwnCalls + c.GetString.OwnCalls + c.GetLanguages.OwnCalls,
              Whole(c.NewPackageList.OwnTicks + c.ExportPackageLists.OwnTicks + c.ListPackageLists.OwnTicks +
                    c.NewString.OwnTicks + c.SetString.OwnTicks + c.GetString.OwnTicks + c.GetLanguages.OwnTicks),
              Tenth(c.NewPackageList.OwnTicks + c.ExportPackageLists.OwnTicks + c.ListPackageLists.OwnTicks +
                    c.NewString.OwnTicks + c.SetString.OwnTicks + c.GetString.OwnTicks + c.GetLanguages.OwnTicks),
              c.GetVariable.OwnCalls + c.SetVariable.OwnCalls, Whole(c.GetVariable.OwnTicks + c.SetVariable.OwnTicks),
              Tenth(c.GetVariable.OwnTicks + c.SetVariable.OwnTicks));
  SerialPrint("BOOT COST %a own protocols: install %lu (%lu.%lu us), locate %lu (%lu.%lu us), events %lu (%lu.%lu us), "
              "SMBIOS GetNext %lu (%lu.%lu us)\n",
              Phase, c.InstallProtocols.OwnCalls, Whole(c.InstallProtocols.OwnTicks),
              Tenth(c.InstallProtocols.OwnTicks), c.LocateProtocol.OwnCalls, Whole(c.LocateProtocol.OwnTicks),
              Tenth(c.LocateProtocol.OwnTicks), c.Events.OwnCalls, Whole(c.Events.OwnTicks), Tenth(c.Events.OwnTicks),
              c.SmbiosGetNext.OwnCalls, Whole(c.SmbiosGetNext.OwnTicks), Tenth(c.SmbiosGetNext.OwnTicks));
}

// The phase's time in its own code: outside every counted call it made and, for the
// filler, outside the item-string service.
// Before its first and after its last call, the time may be the firmware's: StartImage
// connects controllers to the handles an image created once its entry returns.
VOID ShowOwnCode(const CHAR8 *Phase, UINT64 Start, UINT64 Ticks, UINT64 Foreign) {
  const HiiCost &c = harness::HiiCostNow();
  UINT64 calls = c.OwnCallTicks + Foreign;
  UINT64 code = Ticks > calls ? Ticks - calls : 0;
  UINT64 before = 0, after = 0;
  if (c.FirstOwnCallStart != 0) {
    before = c.FirstOwnCallStart > Start ? c.FirstOwnCallStart - Start : 0;
    after = Start + Ticks > c.LastOwnCallEnd ? Start + Ticks - c.LastOwnCallEnd : 0;
  }
  SerialPrint("BOOT COST %a own code: %lu.%lu us (before its first call %lu.%lu us, after its last %lu.%lu us); "
              "calls it made: %lu.%lu us\n",
              Phase, Whole(code), Tenth(code), Whole(before), Tenth(before), Whole(after), Tenth(after),
              Whole(c.OwnCallTicks), Tenth(c.OwnCallTicks));
}

// The firmware's NewPackageList of the driver's five lists, each removed again.
EFI_STATUS MeasureFloor(EFI_HII_DATABASE_PROTOCOL *Db, UINT64 *Ticks, UINT64 *Building) {
  EFI_HANDLE handles[kListCount] = {};
  EFI_HII_HANDLE lists[kListCount] = {};
  VendorPath paths[kListCount] = {};
  EFI_STATUS status = EFI_SUCCESS;
  harness::ResetHiiCost();
  for (UINTN i = 0; i < kListCount && !EFI_ERROR(status); ++i) {
    if (kLists[i].FormPackage != nullptr) {
      paths[i] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}, kLists[i].Guid,
                  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
      status = gBS->InstallProtocolInterface(&handles[i], &EfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                             &paths[i]);
      if (EFI_ERROR(status)) break;
    }
    UINT64 start = harness::ReadTsc();
    lists[i] = AddStringPackages(Db, &kLists[i].Guid, handles[i], setup::SetupStringPackages, kLists[i].FormPackage,
                                 nullptr);
    *Building += harness::ReadTsc() - start;
    if (lists[i] == nullptr) status = EFI_OUT_OF_RESOURCES;
  }
  *Ticks = harness::HiiCostNow().NewPackageList.Ticks;
  *Building -= *Ticks;  // what AddStringPackages spends around the firmware's call
  for (UINTN i = 0; i < kListCount; ++i) {
    if (lists[i] != nullptr) Db->RemovePackageList(Db, lists[i]);
    if (handles[i] != nullptr) gBS->UninstallProtocolInterface(handles[i], &EfiDevicePathProtocolGuid, &paths[i]);
  }
  return status;
}

// The platform's item-string service is timed apart: what it does with a text (here: set it
// in every language of the list) is the platform's choice, not the filler's cost. Its
// calls back into the driver's string locator count for the driver.
struct ServiceTiming {
  SETUP_ITEM_STRING_PROTOCOL *Service;
  SETUP_STRING_LOCATOR_PROTOCOL *Locator;
  SETUP_ITEM_STRING_SET InnerSet;
  decltype(SETUP_STRING_LOCATOR_PROTOCOL::LocateSetupString) InnerLocate;
  BOOLEAN InService;
  UINT64 ServiceTicks, LocatorTicksInService;
  UINTN Calls;
};
ServiceTiming gService;

EFI_STATUS EFIAPI TimedSetItemString(UINT32 Item, CHAR16 *Text) {
  gService.InService = TRUE;
  UINTN nesting = harness::SwapCostNesting(1);
  UINT64 start = harness::ReadTsc();
  EFI_STATUS status = gService.InnerSet(Item, Text);
  gService.ServiceTicks += harness::ReadTsc() - start;
  harness::SwapCostNesting(nesting);
  gService.InService = FALSE;
  ++gService.Calls;
  return status;
}

EFI_STATUS EFIAPI TimedLocate(UINT32 Item, EFI_HII_HANDLE *Handle, EFI_STRING_ID *Id) {
  UINTN nesting = harness::SwapCostNesting(0);  // the driver's again, wherever it is called from
  UINT64 start = harness::ReadTsc();
  EFI_STATUS status = gService.InnerLocate(Item, Handle, Id);
  UINT64 ticks = harness::ReadTsc() - start;
  harness::SwapCostNesting(nesting);
  if (gService.InService) gService.LocatorTicksInService += ticks;
  return status;
}

EFI_STATUS TimeItemStringService() {
  gService = ServiceTiming{};
  EFI_STATUS status = gBS->LocateProtocol(&SetupItemStringProtocolGuid, nullptr, (VOID **)&gService.Service);
  if (!EFI_ERROR(status))
    status = gBS->LocateProtocol(&SetupStringLocatorProtocolGuid, nullptr, (VOID **)&gService.Locator);
  if (EFI_ERROR(status)) return status;
  gService.InnerSet = gService.Service->SetSetupItemString;
  gService.InnerLocate = gService.Locator->LocateSetupString;
  gService.Service->SetSetupItemString = TimedSetItemString;
  gService.Locator->LocateSetupString = TimedLocate;
  return EFI_SUCCESS;
}

VOID UntimeItemStringService() {
  if (gService.Service != nullptr) gService.Service->SetSetupItemString = gService.InnerSet;
  if (gService.Locator != nullptr) gService.Locator->LocateSetupString = gService.InnerLocate;
}

UINT64 SignalEndOfDxe() {
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID *) EFIAPI {}, nullptr,
                                   &EfiEndOfDxeEventGroupGuid, &event)))
    return 0;
  UINT64 start = harness::ReadTsc();
  gBS->SignalEvent(event);
  UINT64 ticks = harness::ReadTsc() - start;
  gBS->CloseEvent(event);
  return ticks;
}

}  // namespace

BOOLEAN harness::StepBootCost() {
  EFI_GUID own[kListCount];
  for (UINTN i = 0; i < kListCount; ++i) own[i] = kLists[i].Guid;
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&db);
  if (!EFI_ERROR(status)) status = InstallHiiCost(own, kListCount);
  if (!EFI_ERROR(status)) status = InstallCallCost();
  if (EFI_ERROR(status)) {
    SerialPrint("BOOT COST: %r\n", status);
    return FALSE;
  }
  SerialPrint("BOOT COST counter: %lu kHz\n", (UINTN)(TscPerSecond() / 1000));

  // Twice: the first round also pays for the firmware growing its pool. The floor is the
  // cheaper round, so that the goal does not get easier by it.
  UINT64 floor = 0, again = 0, building = 0, buildingAgain = 0;
  status = MeasureFloor(db, &floor, &building);
  if (!EFI_ERROR(status)) status = MeasureFloor(db, &again, &buildingAgain);
  SerialPrint("BOOT COST floor rounds: %lu.%lu us, %lu.%lu us, %r\n", Whole(floor), Tenth(floor), Whole(again),
              Tenth(again), status);
  SerialPrint("BOOT COST building the five lists one by one (pool and copies): %lu.%lu us, %lu.%lu us\n",
              Whole(building), Tenth(building), Whole(buildingAgain), Tenth(buildingAgain));
  if (EFI_ERROR(status)) return FALSE;
  if (again < floor) floor = again;
  SerialPrint("BOOT COST floor (NewPackageList of the five lists): %lu.%lu us\n", Whole(floor), Tenth(floor));

  UINT64 endOfDxeAlone = SignalEndOfDxe();
  EFI_HANDLE image = nullptr;
  status = LoadSetupDriverImage(&image);
  if (EFI_ERROR(status)) {
    SerialPrint("BOOT COST setup driver load: %r\n", status);
    return FALSE;
  }
  ResetHiiCost();
  UINT64 start = ReadTsc();
  status = gBS->StartImage(image, nullptr, nullptr);
  UINT64 entry = ReadTsc() - start;
  SerialPrint("BOOT COST setup driver start: %r\n", status);
  if (EFI_ERROR(status)) return FALSE;
  ShowPhase("entry", entry);
  ShowOwnCode("entry", start, entry, 0);

  ResetHiiCost();
  UINT64 endOfDxe = SignalEndOfDxe();
  endOfDxe = endOfDxe > endOfDxeAlone ? endOfDxe - endOfDxeAlone : 0;
  ShowPhase("end-of-dxe", endOfDxe);

  EFI_STATUS timing = TimeItemStringService();
  ResetHiiCost();
  start = ReadTsc();
  status = platform::InstallSystemInfoReady(UncountedInstaller());
  UINT64 filler = ReadTsc() - start;
  UntimeItemStringService();
  RemoveHiiCost();
  ShowPhase("filler", filler);
  UINT64 service = gService.ServiceTicks - gService.LocatorTicksInService;
  if (EFI_ERROR(timing) || service > filler) service = 0;
  SerialPrint("BOOT COST filler item-string service: %lu calls, %lu.%lu us of its own, %r\n", gService.Calls,
              Whole(service), Tenth(service), timing);
  UINT64 driverFiller = filler - service;
  ShowOwnCode("filler", start, filler, service);
  SerialPrint("BOOT COST filler without the service's own work: %lu.%lu us\n", Whole(driverFiller),
              Tenth(driverFiller));

  UINT64 total = entry + endOfDxe + filler, driverTotal = entry + endOfDxe + driverFiller;
  UINT64 ratio = floor ? total * 100 / floor : 0, driverRatio = floor ? driverTotal * 100 / floor : 0;
  SerialPrint("BOOT COST setup total: %lu.%lu us = %lu.%02lu x the floor\n", Whole(total), Tenth(total),
              (UINTN)(ratio / 100), (UINTN)(ratio % 100));
  SerialPrint("BOOT COST setup total without the service's own work: %lu.%lu us = %lu.%02lu x the floor\n",
              Whole(driverTotal), Tenth(driverTotal), (UINTN)(driverRatio / 100), (UINTN)(driverRatio % 100));
  return !EFI_ERROR(status);
}
