#include "setup/questions/handler_table.h"

#include "setup/questions/handlers.h"

namespace setup {

const QuestionHandlerRow kQuestionHandlerTable[kQuestionHandlerRowCount] = {
    {0x1001, LaunchDiagnosticsHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1002, LocalMediaUpdateHandler, EFI_BROWSER_ACTION_CHANGED},
    // "Yes" is a link: a browser calls back for it with CHANGING and sends no CHANGED.
    {0x1003, SaveCustomDefaultsHandler, EFI_BROWSER_ACTION_CHANGING},
    {0x1004, ApplyCustomDefaultsHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1005, ApplyFactoryDefaultsHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x201C, RestoreSecurityDefaultsHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x201D, RestoreSecurityDefaultsHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1006, IgnoreChangesHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1007, SaveChangesAndExitHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2000, EditTagHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2005, EditTagHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2027, CreateAdminPasswordHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2028, CreatePowerOnPasswordHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2015, ChangeAdminPasswordHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x2014, ChangePowerOnPasswordHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x3001, OptionRomPolicyHandler, EFI_BROWSER_ACTION_CHANGED},
    {0xF001, OptionRomManagementHandler, EFI_BROWSER_ACTION_CHANGING},  // a link too
    // Fast Boot reads the browser's copy of "ZV_BootOptions": only after CHANGED does it
    // hold the new value.
    {0x3002, FastBootHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1008, EditFeatureByteHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x1009, EditBuildIdHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x100A, EditMachineUniqueDataHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x100B, EditMachineUniqueDataHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x100C, EditMachineUniqueDataHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x100D, EditMachineUniqueDataHandler, EFI_BROWSER_ACTION_CHANGED},
    {0x100E, EditMachineUniqueDataHandler, EFI_BROWSER_ACTION_CHANGED},
};

// Scans from the top and returns the first match, so an ID must stand in one row only. The pointer
// leads into the constant table and is not the caller's to free.
const QuestionHandlerRow *FindQuestionHandlerRow(UINT64 QuestionId) {
  for (const QuestionHandlerRow &row : kQuestionHandlerTable)
    if (row.QuestionId == QuestionId) return &row;
  return nullptr;
}

}  // namespace setup
