// The system-information filler: runs once, when the platform says SMBIOS and processor
// data can be read, and closes its own event on every path.
#include "setup/sysinfo/system_information.h"

#include "common/globals.h"
#include "common/setup_variables.h"
#include "setup/sysinfo/cache_lines.h"
#include "setup/sysinfo/manufacturing_lines.h"
#include "setup/sysinfo/memory_slots.h"
#include "setup/sysinfo/system_info_walk.h"

// Locates the SMBIOS and item-string services, has WalkSystemRecords gather the records and set
// most lines, then fills the lines that need the finished walk. A missing service skips all of
// that and leaves only the event to close. A null Context leaves out the cache, feature-byte and
// build-ID lines.
VOID EFIAPI FillSystemInformation(EFI_EVENT Event, VOID *Context) {
  setup::SystemInfoWalk Walk = {};
  VOID *Smbios = nullptr;
  VOID *Items = nullptr;
  if (gBS->LocateProtocol(&EfiSmbiosProtocolGuid, nullptr, &Smbios) == EFI_SUCCESS && Smbios != nullptr &&
      gBS->LocateProtocol(&SetupItemStringProtocolGuid, nullptr, &Items) == EFI_SUCCESS && Items != nullptr) {
    Walk.Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Smbios);
    Walk.Items = static_cast<SETUP_ITEM_STRING_PROTOCOL *>(Items);
    setup::WalkSystemRecords(&Walk);

    // Bytes 2 to 5 restart at zero here. The tests later read device counts in bytes 2 and 4, so
    // this write must precede the step that stores them.
    UINT8 CpuFlags[6] = {Walk.CpuFound[0], Walk.CpuFound[1], 0, 0, 0, 0};
    gRT->SetVariable(u"ZvCpuFlags", &SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                     sizeof(CpuFlags), CpuFlags);
    if (Context != nullptr) {
      setup::FillCacheLines(&Walk);
      setup::FillFeatureByteLines(&Walk);
      setup::FillBuildIdLine(&Walk);
    }
    setup::FillBornOnDateLine(&Walk);
    setup::FillMemorySlotLines(Walk.Items);
    setup::FillBiosInstallDateLine(&Walk);
  }
  gBS->CloseEvent(Event);
}
