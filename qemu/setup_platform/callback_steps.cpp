// What the firmware's browser asks of the setup driver, and how a session ends:
//   record-callbacks  every Callback of the four form sets' configuration access goes to the
//                     serial port as "CALLBACK <action> 0x<question> type <n>" before the
//                     driver gets it (the driver's own Callback still answers);
//   watch-reset       a ResetSystem shows "RESET <type>" and the CMOS bytes the option-ROM
//                     request uses before the machine resets;
//   exit-policy <p>   the exit policy's answers: reset-after-save, no-reset, option-rom.
#include "arch/cpu.h"
#include "common/globals.h"
#include "platform/setup_services/setup_services.h"
#include "qemu/lib/callback_names.h"
#include "qemu/lib/serial.h"
#include "qemu/setup_platform/harness_steps.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_database.h"

namespace harness {
namespace {

constexpr UINTN kFormSets = 4;
const EFI_GUID kFormSetGuids[kFormSets] = {
    {0x23d6d0fe, 0x1f6f, 0x4260, {0x8a, 0xe2, 0x5e, 0x97, 0xbf, 0x09, 0xb0, 0xc9}},
    {0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}},
    {0xd6e5d4dd, 0x1537, 0x4680, {0xb8, 0x04, 0x67, 0x6f, 0xb7, 0xe3, 0x6d, 0xb5}},
    {0x4d2b0b66, 0x3c1e, 0x4115, {0xb8, 0x10, 0x30, 0xef, 0x86, 0x69, 0xeb, 0x08}},
};

using CallbackFunction = decltype(EFI_HII_CONFIG_ACCESS_PROTOCOL::Callback);
using ResetFunction = decltype(EFI_RUNTIME_SERVICES::ResetSystem);

struct Wrapped {
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access;
  CallbackFunction Original;
};
Wrapped gWrapped[kFormSets];
UINTN gWrappedCount;

EFI_STATUS EFIAPI RecordingCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  for (UINTN i = 0; i < gWrappedCount; ++i) {
    if (gWrapped[i].Access != This) continue;
    if (const CHAR8 *name = CallbackActionName(Action)) {
      SerialPrint("CALLBACK %a 0x%04x type %u\n", name, (UINTN)QuestionId, (UINTN)Type);
    } else {
      SerialPrint("CALLBACK 0x%lx 0x%04x type %u\n", (UINTN)Action, (UINTN)QuestionId, (UINTN)Type);
    }
    return gWrapped[i].Original(This, Action, QuestionId, Type, Value, ActionRequest);
  }
  return EFI_UNSUPPORTED;
}

ResetFunction gRealReset;

const CHAR8 *ResetName(EFI_RESET_TYPE Type) {
  switch (Type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    default: return "platform";
  }
}

UINT8 CmosByte(UINT8 Index) {
  IoWrite8(0x72, Index);
  return IoRead8(0x73);
}

VOID EFIAPI WatchedReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN Size, const VOID *Data) {
  const platform::ExitPolicy &p = platform::ExitPolicyInstance();
  SerialPrint("RESET %a, CMOS 6C=%02x 6D=%02x 6E=%02x, exit policy asked: reset %lu, option ROM %lu\n",
              ResetName(Type), (UINTN)CmosByte(0x6C), (UINTN)CmosByte(0x6D), (UINTN)CmosByte(0x6E), p.ResetQueries,
              p.OptionRomQueries);
  gRealReset(Type, Status, Size, Data);
}

VOID UpdateRuntimeCrc() {
  gRT->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &crc);
  gRT->Hdr.CRC32 = crc;
}

}  // namespace

BOOLEAN StepRecordCallbacks() {
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&db))) return FALSE;
  for (const EFI_GUID &guid : kFormSetGuids) {
    EFI_HII_HANDLE hii = FindPackageList(guid, TRUE);
    EFI_HANDLE driver = nullptr;
    EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
    if (hii == nullptr || EFI_ERROR(db->GetPackageListHandle(db, hii, &driver)) ||
        EFI_ERROR(gBS->HandleProtocol(driver, &EfiHiiConfigAccessProtocolGuid, (VOID **)&access)) ||
        access == nullptr) {
      SerialPrint("RECORD CALLBACKS: form set %g not found\n", &guid);
      return FALSE;
    }
    BOOLEAN seen = FALSE;
    for (UINTN i = 0; i < gWrappedCount; ++i) seen |= gWrapped[i].Access == access;
    if (seen || gWrappedCount == kFormSets) continue;
    gWrapped[gWrappedCount++] = {access, access->Callback};
    access->Callback = RecordingCallback;
  }
  SerialPrint("RECORD CALLBACKS: %lu form sets\n", gWrappedCount);
  return TRUE;
}

BOOLEAN StepWatchReset() {
  if (gRealReset == nullptr) {
    gRealReset = gRT->ResetSystem;
    gRT->ResetSystem = WatchedReset;
    UpdateRuntimeCrc();
  }
  SerialPrint("WATCH RESET: Success\n");
  return TRUE;
}

BOOLEAN StepExitPolicy(const CHAR16 *Policy) {
  platform::ExitPolicy &p = platform::ExitPolicyInstance();
  const CHAR16 *names[] = {u"reset-after-save", u"no-reset", u"option-rom"};
  UINTN which = 3;
  for (UINTN i = 0; i < 3; ++i) {
    const CHAR16 *a = names[i], *b = Policy;
    for (; *a && *a == *b; ++a, ++b) {
    }
    if (*a == *b) which = i;
  }
  if (which == 3) {
    SerialPrint("EXIT POLICY %s: unknown\n", Policy);
    return FALSE;
  }
  if (which == 0) p.ResetAfterSave = TRUE;
  if (which == 1) p.ResetAfterSave = FALSE;
  if (which == 2) p.OptionRomManagementAllowed = TRUE;
  SerialPrint("EXIT POLICY %s: Success\n", Policy);
  return TRUE;
}

}  // namespace harness
