#include "setup/core/flag_variables.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "common/variable.h"
#include "setup/core/platform_queries.h"
#include "setup/core/smm_channel.h"
#include "uefi/platform/platform_capability.h"

namespace setup {
namespace {

// Without the non-volatile attribute the values are lost at reset, so they have to be written on
// every boot.
constexpr UINT32 kFlagAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A variable of the name with other attributes is not the one written at start: an OS
// can leave a non-volatile one behind, which a write with these attributes could not
// replace, and the forms would test its bytes. It is deleted first. Probed and Attributes
// are the answer of a read of the name with a data size of 0.
VOID WriteProbed(const CHAR16 *Name, EFI_STATUS Probed, UINT32 Attributes, UINTN Size, const VOID *Data) {
  if (Probed == EFI_BUFFER_TOO_SMALL && Attributes != kFlagAttributes)
    gRT->SetVariable(Name, &SetupVariableGuid, 0, 0, nullptr);
  gRT->SetVariable(Name, &SetupVariableGuid, kFlagAttributes, Size, Data);
}

VOID Write(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  UINT32 attributes = 0;
  UINTN size = 0;
  EFI_STATUS probed = gRT->GetVariable(Name, &SetupVariableGuid, &attributes, &size, nullptr);
  WriteProbed(Name, probed, attributes, Size, Data);
}

// Record bytes copied into "PlatformSupport" at start: {to, from, count}.
struct CopyRun {
  UINT8 To, From, Count;
};
// For example, {16, 9, 11} copies record bytes 9 to 19 into bytes 16 to 26, stopping just short of
// kPlatformStateByte. The last run ends at byte 37, just before kPresentByte. Bytes that no run
// covers stay zero.
constexpr CopyRun kRecordRuns[] = {
    {0, 6, 2}, {7, 8, 1}, {8, 0, 2}, {11, 2, 2}, {14, 4, 2}, {16, 9, 11}, {28, 20, 3}, {32, 24, 3}, {35, 28, 3},
};
constexpr UINTN kPlatformStateByte = 27;
constexpr UINTN kPresentByte = 38;
// Refreshed at the end of DXE: {PlatformSupport byte, record byte}.
constexpr CopyRun kRefreshRuns[] = {{31, 23, 1}, {36, 29, 1}};

}  // namespace

VOID WritePlatformSupport() {
  UINT8 support[kPlatformSupportSize] = {};
  UINT8 record[kPlatformCapabilityRecordSize] = {};
  if (!EFI_ERROR(QueryPlatformCapability(record))) {
    for (const CopyRun &run : kRecordRuns) MemCopy(support + run.To, record + run.From, run.Count);
    // Byte 0 carries the query and byte 1 is read back as the answer, staying 0 if nothing fills
    // it in.
    UINT8 message[2] = {kPlatformStateQuery, 0};
    SendPlatformStateMessage(message);
    support[kPlatformStateByte] = message[1];
    support[kPresentByte] = 1;
  }
  Write(u"PlatformSupport", sizeof(support), support);
}

VOID WriteFlagVariables() {
  UINT8 misc[6] = {};
  Write(u"SetupMiscMemFlags", sizeof(misc), misc);

  UINT8 mem[5] = {};
  VOID *hdd = nullptr;
  UINTN hddSize = 0;
  if (!EFI_ERROR(GetVariableAlloc(u"HddOptions", &SetupVariableGuid, &hdd, &hddSize)) && hdd != nullptr)
    mem[3] = hddSize >= 1 && ((UINT8 *)hdd)[0] == 2 ? 1 : 0;
  PoolFree(hdd);
  Write(u"SetupMemFlags", sizeof(mem), mem);

  UINT8 security[11] = {};
  security[7] = QuerySecurityMode();
  security[9] = 1;
  Write(u"SecurityMemFlags", sizeof(security), security);

  // Reset unless readable with no data at all, which a variable never is: in effect
  // always written.
  static const struct {
    const CHAR16 *Name;
    UINTN Size;
  } kDisplays[] = {
      {u"MudAndSysIdsDisplay", 2},
      {u"RestoreApplyDisplay", 4},
      {u"PwDisplay", 2},
      {u"SecurePlatformManagementDisplay", 3},
  };
  // That read, with its size of 0, is the one the write needs to see a left-behind
  // variable, so its answer serves both: each firmware read costs a boot about 30 us.
  for (const auto &display : kDisplays) {
    UINT8 buffer[4] = {};
    UINT32 attributes = 0;
    UINTN size = 0;
    EFI_STATUS probed = gRT->GetVariable(display.Name, &SetupVariableGuid, &attributes, &size, buffer);
    if (probed == EFI_SUCCESS) continue;
    MemZero(buffer, sizeof(buffer));
    WriteProbed(display.Name, probed, attributes, display.Size, buffer);
  }
}

VOID EFIAPI RefreshPlatformSupport(EFI_EVENT Event, VOID *) {
  UINT8 *support = nullptr;
  if (!EFI_ERROR(ReadPlatformSupport(&support))) {
    UINT8 record[kPlatformCapabilityRecordSize] = {};
    if (!EFI_ERROR(QueryPlatformCapability(record))) {
      // Only bytes 31 and 36 change; the rest keep the values read back. If either read fails, the
      // variable is left as it was.
      for (const CopyRun &run : kRefreshRuns) MemCopy(support + run.To, record + run.From, run.Count);
      Write(u"PlatformSupport", kPlatformSupportSize, support);
    }
  }
  PoolFree(support);
  gBS->CloseEvent(Event);
}

}  // namespace setup
