// PlatformCryptoProtocol: the platform's crypto service, as the camera driver calls it to
// check an update image's signed head. A table of 64-bit function pointers of which five
// entries are used; slots the driver never calls stay opaque. Entries take no This pointer.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID PlatformCryptoProtocolGuid = {
    0xebe5f44e, 0xbe74, 0x4a52, {0x96, 0xbe, 0xa0, 0xb9, 0xdf, 0x0a, 0xd0, 0x50}};

// Type value of VerifyImageSignature that the camera driver passes.
#define PLATFORM_CRYPTO_SIGNATURE_TYPE_RSA2048_SHA256 2u
#define PLATFORM_CRYPTO_RSA_MODULUS 0u

typedef EFI_STATUS(EFIAPI *CRYPTO_VERIFY_IMAGE_SIGNATURE)(const VOID *const *Data, const UINTN *DataLength,
                                                          UINTN Count, const UINT8 *Key, UINTN KeyLength,
                                                          const UINT8 *Signature, UINTN SignatureLength,
                                                          UINT32 Type);
typedef VOID *(EFIAPI *CRYPTO_CREATE_RSA_CONTEXT)();
typedef BOOLEAN(EFIAPI *CRYPTO_GET_RSA_KEY_COMPONENT)(VOID *Context, UINTN Tag, UINT8 *Buffer, UINTN *Size);
typedef BOOLEAN(EFIAPI *CRYPTO_LOAD_RSA_PUBLIC_KEY)(const UINT8 *KeyData, UINTN KeyDataLength, VOID **Context);
typedef VOID(EFIAPI *CRYPTO_FREE_RSA_CONTEXT)(VOID *Context);

struct PLATFORM_CRYPTO_PROTOCOL {
  VOID *Entry0;
  CRYPTO_VERIFY_IMAGE_SIGNATURE VerifyImageSignature;  // entry 1
  VOID *Entries2To21[20];
  CRYPTO_CREATE_RSA_CONTEXT CreateRsaContext;       // entry 22
  CRYPTO_GET_RSA_KEY_COMPONENT GetRsaKeyComponent;  // entry 23
  VOID *Entries24To27[4];
  CRYPTO_LOAD_RSA_PUBLIC_KEY LoadRsaPublicKey;  // entry 28
  VOID *Entries29To30[2];
  CRYPTO_FREE_RSA_CONTEXT FreeRsaContext;  // entry 31
};
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, VerifyImageSignature) == 1 * 8);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, CreateRsaContext) == 22 * 8);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, GetRsaKeyComponent) == 23 * 8);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, LoadRsaPublicKey) == 28 * 8);
static_assert(offsetof(PLATFORM_CRYPTO_PROTOCOL, FreeRsaContext) == 31 * 8);

