// Stand-in for the platform's password service (uefi/platform/password_service.h): a
// credential store of salted PBKDF2-HMAC-SHA-256 hashes kept in one non-volatile,
// boot-services-only variable, the password policy of "ZV_SecurityOptions" enforced on
// the two setup passwords, an edit lock, and a one-shot authorisation that a change or a
// clear needs. Freestanding: the same code runs in the simulation and inside real
// firmware. Uses gBS and gRT (the system table must be bound).
#pragma once

#include "uefi/uefi.h"
#include "uefi/platform/password_service.h"

namespace platform {

inline constexpr EFI_GUID CredentialStoreVariableGuid = {
    0x3f6a2c18, 0x9d41, 0x4e7b, {0xa2, 0x5c, 0x71, 0x0e, 0x9b, 0x33, 0xd4, 0x86}};
inline constexpr const CHAR16 *kCredentialStoreVariable = u"ZvCredentialStore";
inline constexpr UINT32 kCredentialStoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

inline constexpr UINT32 kCredentialStoreSignature = 0x5343565A;  // "ZVCS"
inline constexpr UINT16 kCredentialStoreVersion = 1;
inline constexpr UINT32 kPasswordHashIterations = 4096;
inline constexpr UINTN kMaxCredentials = 8;
inline constexpr UINTN kCredentialNameChars = 32;  // with the terminator
inline constexpr UINTN kMaxPasswordChars = 32;

// The stored form, as it sits in the variable after a 16-byte header.
struct StoredCredential {
  CHAR16 Name[kCredentialNameChars];
  UINT64 Id;
  UINT32 Iterations;
  UINT32 Kind;
  UINT8 Salt[16];
  UINT8 Hash[32];
};
static_assert(sizeof(StoredCredential) == 128);

struct CredentialStoreHeader {
  UINT32 Signature;
  UINT16 Version;
  UINT16 Count;
  UINT64 NextId;
};
static_assert(sizeof(CredentialStoreHeader) == 16);

struct PasswordService {
  PasswordServiceProtocol Protocol;
  EFI_HANDLE Handle;

  StoredCredential Credentials[kMaxCredentials];
  UINTN Count;
  UINT64 NextId;
  // The variable was there but unreadable as a store: nothing is answered as absent, so
  // a damaged store never reads as "no password set".
  BOOLEAN StoreDamaged;
  UINT32 Iterations;  // for new hashes

  BOOLEAN Locked;      // CheckPasswordEdit refuses, every edit is write-protected
  BOOLEAN EditOpened;  // CheckPasswordEdit answered EFI_SUCCESS once

  // One change or clear is allowed after a verified password (for that credential) or a
  // local-user authentication (for any credential).
  BOOLEAN Authorized;
  BOOLEAN AuthorizedAny;
  UINT64 AuthorizedId;

  UINTN SecurityChangeCount;
  UINT8 LastSecurityChange;
  UINTN Verifications;
  UINTN FailedVerifications;
  UINTN StoreWrites;
  UINT64 SaltCounter;
};

PasswordService &PasswordServiceInstance();

// Clears the instance, reads the store from its variable and installs the protocol on a
// new handle.
EFI_STATUS InstallPasswordService();
// Clears the instance and reads the store again (a new boot without a new handle).
VOID ReloadPasswordService();

VOID PasswordServiceLock(BOOLEAN Locked);
// Called by the local-user authentication after it authenticated the user.
VOID PasswordServiceAuthorizeLocalUser();
// Platform-internal: the credential of that name, or NULL.
const StoredCredential *FindCredential(const CHAR16 *Name);
// Platform-internal: checks a password of that name without the protocol's bookkeeping.
BOOLEAN CredentialMatches(const CHAR16 *Name, const CHAR16 *Password);
// Platform-internal: removes a credential without an authorisation (the security-defaults
// restore, after it checked the administrator). FALSE when none or the store was not written.
BOOLEAN RemoveCredential(const CHAR16 *Name);

// The policy check alone: EFI_SUCCESS, EFI_SECURITY_VIOLATION or EFI_INVALID_PARAMETER.
EFI_STATUS CheckPasswordPolicy(const CHAR16 *Name, const CHAR16 *Password);

}  // namespace platform
