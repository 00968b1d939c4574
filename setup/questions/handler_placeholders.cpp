// Placeholders until the question handlers land: every row of the handler table answers
// EFI_UNSUPPORTED. This file is replaced as a whole by the handlers' own sources.
#include "setup/questions/handlers.h"

#define PLACEHOLDER(Name)                                  \
  EFI_STATUS EFIAPI Name(SetupCallbackRecord *Record) {    \
    (void)Record;                                          \
    return EFI_UNSUPPORTED;                                \
  }

namespace setup {

PLACEHOLDER(LaunchDiagnosticsHandler)
PLACEHOLDER(LocalMediaUpdateHandler)
PLACEHOLDER(SaveCustomDefaultsHandler)
PLACEHOLDER(ApplyCustomDefaultsHandler)
PLACEHOLDER(ApplyFactoryDefaultsHandler)
PLACEHOLDER(IgnoreChangesHandler)
PLACEHOLDER(SaveChangesAndExitHandler)
PLACEHOLDER(EditTagHandler)
PLACEHOLDER(OptionRomPolicyHandler)
PLACEHOLDER(OptionRomManagementHandler)
PLACEHOLDER(FastBootHandler)
PLACEHOLDER(EditFeatureByteHandler)
PLACEHOLDER(EditBuildIdHandler)
PLACEHOLDER(EditMachineUniqueDataHandler)

}  // namespace setup
