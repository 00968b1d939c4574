// PasswordServiceProtocol: the platform's password store and policy (the setup passwords
// and other credentials, hashed; the password policy enforced). Its members take no This
// pointer. Slots the setup driver never calls stay opaque.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID PasswordServiceProtocolGuid = {
    0xdc6fb3a7, 0x45c9, 0x6444, {0xfc, 0xde, 0x37, 0x9c, 0x56, 0xad, 0x38, 0x7b}};

// SetPassword's credential-ID argument on entry: make a new credential. On success the
// service writes the ID it gave the new credential.
inline constexpr UINT64 kPasswordNewCredential = 0xFFFFFFFF;
// The credential kind the setup driver passes to ChangePassword and VerifyPassword.
inline constexpr UINT32 kPasswordKindText = 1;

// GetCredentialInfo's record: only CredentialId is relied on by callers.
#pragma pack(push, 1)
struct PASSWORD_CREDENTIAL_INFO {
  UINT64 CredentialId;
  UINT32 Kind;
  UINT32 Reserved;
  CHAR16 Name[32];
  UINT8 Reserved2[108];
};
#pragma pack(pop)
static_assert(sizeof(PASSWORD_CREDENTIAL_INFO) == 188, "credential record is 188 bytes");
inline constexpr UINTN kPasswordCredentialInfoSize = 188;

// GetCredentialInfo's State.
inline constexpr UINT64 kCredentialStateAbsent = 0;
inline constexpr UINT64 kCredentialStateSet = 1;

// EFI_SUCCESS: stored; EFI_SECURITY_VIOLATION: breaks the policy; EFI_ALREADY_STARTED: the
// name already has a credential (SetPassword only creates); EFI_WRITE_PROTECTED: locked.
typedef EFI_STATUS(EFIAPI *PASSWORD_SET)(const CHAR16 *Name, const CHAR16 *Password, UINT64 *CredentialId);
// OldPassword NULL: the caller authenticated through the local user instead of the old
// password; accepted only right after a successful local-user authentication.
// EFI_ACCESS_DENIED: old password wrong; EFI_SECURITY_VIOLATION: new one breaks the policy.
typedef EFI_STATUS(EFIAPI *PASSWORD_CHANGE)(UINT64 CredentialId, UINT32 Kind, const CHAR16 *OldPassword,
                                            const CHAR16 *NewPassword);
typedef BOOLEAN(EFIAPI *PASSWORD_CLEAR)(UINT64 CredentialId);
// Size: bytes of Password without its terminator (characters x 2).
typedef BOOLEAN(EFIAPI *PASSWORD_VERIFY)(UINT64 CredentialId, UINT32 Kind, VOID *Reserved, const CHAR16 *Password,
                                         UINTN Size);
// Qualifier: an empty text (the platform's own credentials). *Size in: the record's room,
// out: 188. EFI_NOT_FOUND with State 0: no such credential; EFI_SUCCESS with State 1: set.
typedef EFI_STATUS(EFIAPI *PASSWORD_GET_CREDENTIAL_INFO)(const CHAR16 *Name, const CHAR16 *Qualifier, UINTN *Size,
                                                         VOID *Record, UINT64 *State);
// EFI_SUCCESS (an edit session opens) or EFI_ALREADY_STARTED (one is open): passwords may
// be edited now; anything else: they may not.
typedef EFI_STATUS(EFIAPI *PASSWORD_CHECK_EDIT)(VOID);
// Hands a security-setting change (8-bit value) to the platform; the result is not used.
typedef EFI_STATUS(EFIAPI *PASSWORD_APPLY_SECURITY_CHANGE)(UINT8 Value);

struct PasswordServiceProtocol {
  PASSWORD_SET SetPassword;                          // 1
  PASSWORD_CHANGE ChangePassword;                    // 2
  PASSWORD_CLEAR ClearPassword;                      // 3
  PASSWORD_VERIFY VerifyPassword;                    // 4
  VOID *Reserved5[3];                                // 5..7
  PASSWORD_GET_CREDENTIAL_INFO GetCredentialInfo;    // 8
  VOID *Reserved9[5];                                // 9..13
  PASSWORD_CHECK_EDIT CheckPasswordEdit;             // 14
  PASSWORD_APPLY_SECURITY_CHANGE ApplySecurityChange;  // 15
};
static_assert(offsetof(PasswordServiceProtocol, VerifyPassword) == 3 * 8);
static_assert(offsetof(PasswordServiceProtocol, GetCredentialInfo) == 7 * 8);
static_assert(offsetof(PasswordServiceProtocol, CheckPasswordEdit) == 13 * 8);
static_assert(offsetof(PasswordServiceProtocol, ApplySecurityChange) == 112);
