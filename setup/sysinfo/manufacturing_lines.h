// Lines from manufacturing and date variables: feature byte, build ID, born-on date and
// the installation date of the BIOS.
#pragma once

#include "setup/sysinfo/system_info_walk.h"

namespace setup {

VOID FillFeatureByteLines(const SystemInfoWalk *Walk);
VOID FillBuildIdLine(const SystemInfoWalk *Walk);
VOID FillBornOnDateLine(const SystemInfoWalk *Walk);
// Creates "BiosInstallDate" (non-volatile) on the first run and shows the stored date.
VOID FillBiosInstallDateLine(const SystemInfoWalk *Walk);

inline constexpr EFI_GUID BornOnDateGuid = {
    0x8c372886, 0xd814, 0x4e20, {0xa7, 0xc9, 0x88, 0xf1, 0xa7, 0x62, 0x95, 0xfa}};

}  // namespace setup
