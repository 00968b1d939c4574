// Placeholders until the question handlers land: every row of the handler table answers
// EFI_UNSUPPORTED. This file is replaced as a whole by the handlers' own sources.
#include "setup/questions/admin_authentication.h"
#include "setup/questions/handlers.h"

#define PLACEHOLDER(Name)                                  \
  EFI_STATUS EFIAPI Name(SetupCallbackRecord *Record) {    \
    (void)Record;                                          \
    return EFI_UNSUPPORTED;                                \
  }

namespace setup {

PLACEHOLDER(CreateAdminPasswordHandler)
PLACEHOLDER(CreatePowerOnPasswordHandler)
PLACEHOLDER(ChangeAdminPasswordHandler)
PLACEHOLDER(ChangePowerOnPasswordHandler)

// Until the password flows land nobody can prove to be the administrator: what needs
// the administrator is refused.
BOOLEAN AuthenticateAdministrator(CHAR16 **Password, UINT16 *Size) {
  if (Password != nullptr) *Password = nullptr;
  if (Size != nullptr) *Size = 0;
  return FALSE;
}

}  // namespace setup
