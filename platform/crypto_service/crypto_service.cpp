#include "platform/crypto_service/crypto_service.h"

#include "common/sha256.h"
#include "common/pool.h"
#include "platform/crypto_service/rsa_verifier.h"
#include "uefi/platform/crypto_service.h"

namespace platform {

namespace {

constexpr UINTN kMaxExponentBytes = 8;

struct RsaContext {
  BOOLEAN HasKey;
  UINTN ModulusLength;
  UINTN ExponentLength;
  UINT8 Modulus[RsaMaxModulusBytes];
  UINT8 Exponent[kMaxExponentBytes];
};

CryptoServiceState gCrypto;

UINT32 Le32(const UINT8 *p) { return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24; }

// The slot of a live context, or kMaxContexts. Only pointers found here are dereferenced.
UINTN FindLive(const VOID *Context) {
  // NULL is ruled out first, since free slots hold NULL and would match it.
  for (UINTN i = 0; Context != nullptr && i < CryptoServiceState::kMaxContexts; ++i)
    if (gCrypto.Live[i] == Context) return i;
  return CryptoServiceState::kMaxContexts;
}

RsaContext *Live(VOID *Context) {
  UINTN i = FindLive(Context);
  return i < CryptoServiceState::kMaxContexts ? (RsaContext *)gCrypto.Live[i] : nullptr;
}

VOID *EFIAPI CreateRsaContext() {
  UINTN slot = 0;
  while (slot < CryptoServiceState::kMaxContexts && gCrypto.Live[slot] != nullptr) ++slot;
  // A full table is refused before allocating, so no context exists that is not tracked. The
  // zeroed memory of a new one gives HasKey FALSE.
  if (slot == CryptoServiceState::kMaxContexts) return nullptr;
  RsaContext *c = (RsaContext *)PoolAllocZero(sizeof(RsaContext));
  if (c == nullptr) return nullptr;
  gCrypto.Live[slot] = c;
  ++gCrypto.ContextsCreated;
  return c;
}

VOID EFIAPI FreeRsaContext(VOID *Context) {
  if (Context == nullptr) return;
  UINTN i = FindLive(Context);
  if (i == CryptoServiceState::kMaxContexts) {
    ++gCrypto.BadFrees;
    return;
  }
  gCrypto.Live[i] = nullptr;
  PoolFree(Context);
}

BOOLEAN EFIAPI LoadRsaPublicKey(const UINT8 *KeyData, UINTN KeyDataLength, VOID **Context) {
  if (KeyData == nullptr || Context == nullptr) return FALSE;
  if (*Context != nullptr && Live(*Context) == nullptr) return FALSE;
  if (KeyDataLength < 12 || KeyData[0] != 'R' || KeyData[1] != 'S' || KeyData[2] != 'A' || KeyData[3] != 'K')
    return FALSE;
  UINT32 n = Le32(KeyData + 4);
  // The 4-byte exponent length sits at offset 8 + n, so 12 + n bytes must be present before it is
  // read. A 256-byte modulus with a 3-byte exponent takes exactly 12 + 256 + 3 = 271 bytes.
  if (n < RsaMinModulusBytes || n > RsaMaxModulusBytes || KeyDataLength < 12 + (UINTN)n) return FALSE;
  const UINT8 *modulus = KeyData + 8;
  UINT32 e = Le32(KeyData + 8 + n);
  if (e < 1 || e > kMaxExponentBytes || KeyDataLength != 12 + (UINTN)n + e) return FALSE;
  const UINT8 *exponent = KeyData + 12 + n;
  if (modulus[0] == 0 || (modulus[n - 1] & 1) == 0 || exponent[0] == 0) return FALSE;
  if (!(e == 3 && exponent[0] == 0x01 && exponent[1] == 0x00 && exponent[2] == 0x01)) return FALSE;

  // The new context is obtained before the old one is freed, so a failure leaves the caller's
  // context usable. A replacement therefore needs a free slot: with all 16 in use it fails.
  RsaContext *replacement = (RsaContext *)CreateRsaContext();
  if (replacement == nullptr) return FALSE;
  replacement->HasKey = TRUE;
  replacement->ModulusLength = n;
  replacement->ExponentLength = e;
  for (UINT32 i = 0; i < n; ++i) replacement->Modulus[i] = modulus[i];
  for (UINT32 i = 0; i < e; ++i) replacement->Exponent[i] = exponent[i];
  FreeRsaContext(*Context);
  *Context = replacement;
  return TRUE;
}

BOOLEAN EFIAPI GetRsaKeyComponent(VOID *Context, UINTN Tag, UINT8 *Buffer, UINTN *Size) {
  if (Size == nullptr) return FALSE;
  RsaContext *c = Live(Context);
  const UINT8 *component = nullptr;
  UINTN length = 0;
  if (c != nullptr && c->HasKey) {
    if (Tag == CryptoRsaModulusTag) {
      component = c->Modulus;
      length = c->ModulusLength;
    } else if (Tag == CryptoRsaExponentTag) {
      component = c->Exponent;
      length = c->ExponentLength;
    }
  }
  if (component == nullptr) {
    *Size = 0;
    return FALSE;
  }
  // A caller can ask for the size first: with *Size at 100 and a 256-byte modulus it gets 256 and
  // FALSE, and nothing is copied.
  if (Buffer == nullptr || *Size < length) {
    *Size = length;
    return FALSE;
  }
  for (UINTN i = 0; i < length; ++i) Buffer[i] = component[i];
  *Size = length;
  return TRUE;
}

EFI_STATUS Verify(const VOID *const *Data, const UINTN *DataLength, UINTN Count, const UINT8 *Key, UINTN KeyLength,
                  const UINT8 *Signature, UINTN SignatureLength, UINT32 Type) {
  if (Type != CryptoTypeRsa2048Sha256) return EFI_UNSUPPORTED;
  if ((Count != 0 && (Data == nullptr || DataLength == nullptr)) || Key == nullptr || Signature == nullptr)
    return EFI_INVALID_PARAMETER;
  if (KeyLength != CryptoRsa2048Bytes || SignatureLength != KeyLength) return EFI_INVALID_PARAMETER;
  UINTN total = 0;
  for (UINTN i = 0; i < Count; ++i) {
    if (Data[i] == nullptr && DataLength[i] != 0) return EFI_INVALID_PARAMETER;
    if (DataLength[i] > ~(UINTN)0 - total) return EFI_INVALID_PARAMETER;
    total += DataLength[i];
  }

  UINT8 modulus[CryptoRsa2048Bytes];
  for (UINTN i = 0; i < KeyLength; ++i) modulus[i] = Key[KeyLength - 1 - i];
  RsaPublicKey key;
  if (!RsaPublicKeyInit(&key, modulus, KeyLength)) return EFI_INVALID_PARAMETER;

  UINT8 digest[SHA256_DIGEST_SIZE];
  if (Count == 1) {
    Sha256Digest(digest, Data[0], DataLength[0]);
  } else {
    // Several pieces are joined first; without the pool for the copy the answer is
    // EFI_OUT_OF_RESOURCES, as the header says.
    UINT8 *joined = (UINT8 *)PoolAlloc(total != 0 ? total : 1);
    if (joined == nullptr) return EFI_OUT_OF_RESOURCES;
    UINTN at = 0;
    for (UINTN i = 0; i < Count; ++i) {
      const UINT8 *piece = (const UINT8 *)Data[i];
      for (UINTN j = 0; j < DataLength[i]; ++j) joined[at++] = piece[j];
    }
    Sha256Digest(digest, joined, total);
    PoolFree(joined);
  }
  return RsaPkcs1Sha256Verify(&key, digest, Signature, SignatureLength) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

EFI_STATUS EFIAPI VerifyImageSignature(const VOID *const *Data, const UINTN *DataLength, UINTN Count,
                                       const UINT8 *Key, UINTN KeyLength, const UINT8 *Signature,
                                       UINTN SignatureLength, UINT32 Type) {
  // Verify returns from many places; recording its status here covers them all, refused arguments
  // included.
  ++gCrypto.VerifyCalls;
  gCrypto.LastVerifyStatus = Verify(Data, DataLength, Count, Key, KeyLength, Signature, SignatureLength, Type);
  return gCrypto.LastVerifyStatus;
}

}  // namespace

CryptoServiceState &CryptoServiceInstance() { return gCrypto; }

VOID ResetCryptoService() {
  gCrypto = CryptoServiceState{};
  gCrypto.Protocol.VerifyImageSignature = VerifyImageSignature;
  gCrypto.Protocol.CreateRsaContext = CreateRsaContext;
  gCrypto.Protocol.GetRsaKeyComponent = GetRsaKeyComponent;
  gCrypto.Protocol.LoadRsaPublicKey = LoadRsaPublicKey;
  gCrypto.Protocol.FreeRsaContext = FreeRsaContext;
}

UINTN LiveCryptoContexts() {
  UINTN n = 0;
  for (UINTN i = 0; i < CryptoServiceState::kMaxContexts; ++i)
    if (gCrypto.Live[i] != nullptr) ++n;
  return n;
}

EFI_STATUS InstallCryptoService(EFI_BOOT_SERVICES *BootServices) {
  if (gCrypto.Protocol.VerifyImageSignature == nullptr) ResetCryptoService();
  gCrypto.Handle = nullptr;
  return BootServices->InstallProtocolInterface(&gCrypto.Handle, &PlatformCryptoProtocolGuid,
                                                EFI_NATIVE_INTERFACE, &gCrypto.Protocol);
}

}  // namespace platform
