/*
 * Ties each form set GUID to its form package, so both can be taken from one table entry.
 */
#include "setup/core/form_sets.h"

#include "setup/core/forms/packages.h"
#include "setup/core/setup_guids.h"

namespace setup {

const SetupFormSetEntry kSetupFormSets[4] = {
    {&UefiDriversFormSetGuid, UefiDriversFormPackage},
    {&AdvancedFormSetGuid, AdvancedFormPackage},
    {&SecurityFormSetGuid, SecurityFormPackage},
    {&MainFormSetGuid, MainFormPackage},
};

}  // namespace setup
