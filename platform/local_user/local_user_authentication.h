// Stand-in for the platform's local-user authentication
// (uefi/platform/local_user_authentication.h). The local user is the credential
// "VizuLocalUser1" of the password service; authenticating asks for its secret through
// the password dialog and, when it matches, authorises one password change or clear at
// the password service. Freestanding; uses gBS.
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/local_user_authentication.h"

namespace platform {

inline constexpr const CHAR16 *kLocalUserCredential = u"VizuLocalUser1";

struct LocalUserAuthentication {
  LOCAL_USER_AUTHENTICATION_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINTN Attempts;
  UINTN Successes;
  EFI_STATUS LastStatus;
};

LocalUserAuthentication &LocalUserAuthenticationInstance();
VOID ResetLocalUserAuthentication();
EFI_STATUS InstallLocalUserAuthentication();

// Enrols the local user at the password service (which must be installed).
EFI_STATUS EnrollLocalUser(const CHAR16 *Secret);

}  // namespace platform
