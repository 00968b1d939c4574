// The driver's question handlers, one per flow of the handler table. Each first returns
// EFI_INVALID_PARAMETER for a NULL record or a question ID that is not its own.
#pragma once

#include "uefi/platform/question_handler_registry.h"

namespace setup {

EFI_STATUS EFIAPI LaunchDiagnosticsHandler(SetupCallbackRecord *Record);         // 0x1001
EFI_STATUS EFIAPI LocalMediaUpdateHandler(SetupCallbackRecord *Record);          // 0x1002
EFI_STATUS EFIAPI SaveCustomDefaultsHandler(SetupCallbackRecord *Record);        // 0x1003
EFI_STATUS EFIAPI ApplyCustomDefaultsHandler(SetupCallbackRecord *Record);       // 0x1004
EFI_STATUS EFIAPI ApplyFactoryDefaultsHandler(SetupCallbackRecord *Record);      // 0x1005
EFI_STATUS EFIAPI RestoreSecurityDefaultsHandler(SetupCallbackRecord *Record);   // 0x201C, 0x201D
EFI_STATUS EFIAPI IgnoreChangesHandler(SetupCallbackRecord *Record);             // 0x1006
EFI_STATUS EFIAPI SaveChangesAndExitHandler(SetupCallbackRecord *Record);        // 0x1007
EFI_STATUS EFIAPI EditTagHandler(SetupCallbackRecord *Record);                   // 0x2000, 0x2005
EFI_STATUS EFIAPI CreateAdminPasswordHandler(SetupCallbackRecord *Record);       // 0x2027
EFI_STATUS EFIAPI CreatePowerOnPasswordHandler(SetupCallbackRecord *Record);     // 0x2028
EFI_STATUS EFIAPI ChangeAdminPasswordHandler(SetupCallbackRecord *Record);       // 0x2015
EFI_STATUS EFIAPI ChangePowerOnPasswordHandler(SetupCallbackRecord *Record);     // 0x2014
EFI_STATUS EFIAPI OptionRomPolicyHandler(SetupCallbackRecord *Record);           // 0x3001
EFI_STATUS EFIAPI OptionRomManagementHandler(SetupCallbackRecord *Record);       // 0xF001
EFI_STATUS EFIAPI FastBootHandler(SetupCallbackRecord *Record);                  // 0x3002
EFI_STATUS EFIAPI EditFeatureByteHandler(SetupCallbackRecord *Record);           // 0x1008
EFI_STATUS EFIAPI EditBuildIdHandler(SetupCallbackRecord *Record);               // 0x1009
EFI_STATUS EFIAPI EditMachineUniqueDataHandler(SetupCallbackRecord *Record);     // 0x100A to 0x100E

}  // namespace setup
