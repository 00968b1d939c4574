/*
 * Connects a table of plain function pointers to the one live service object: the thunks find it
 * through gCurrent, which the constructor sets and the destructor clears. Key contexts go out as
 * opaque pointers and are looked up in live_ before use, so a pointer missing from that set is not
 * dereferenced. Verification needs no context: it takes the raw modulus, rebuilds key data from it
 * and hands that to RsaKey.
 */
#include "sim/crypto/crypto_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/crypto/rsa_keys.h"

namespace sim {

// hasKey is false from CreateContext on; until LoadPublicKey fills a context, GetKeyComponent
// treats it like an unknown tag.
struct CryptoService::Context {
  bool hasKey = false;
  RsaPublicComponents key;
};

namespace {

CryptoService *gCurrent = nullptr;

// Big-endian bytes of 1 * 65536 + 0 * 256 + 1.
const std::vector<uint8_t> kExponent65537 = {0x01, 0x00, 0x01};

VOID *EFIAPI CreateRsaContextThunk() { return gCurrent != nullptr ? gCurrent->CreateContext() : nullptr; }

VOID EFIAPI FreeRsaContextThunk(VOID *Context) {
  if (gCurrent != nullptr) gCurrent->FreeContext(Context);
}

BOOLEAN EFIAPI LoadRsaPublicKeyThunk(const UINT8 *KeyData, UINTN KeyDataLength, VOID **Context) {
  return gCurrent != nullptr ? gCurrent->LoadPublicKey(KeyData, KeyDataLength, Context) : FALSE;
}

BOOLEAN EFIAPI GetRsaKeyComponentThunk(VOID *Context, UINTN Tag, UINT8 *Buffer, UINTN *Size) {
  return gCurrent != nullptr ? gCurrent->GetKeyComponent(Context, Tag, Buffer, Size) : FALSE;
}

EFI_STATUS EFIAPI VerifyImageSignatureThunk(const VOID *const *Data, const UINTN *DataLength, UINTN Count,
                                            const UINT8 *Key, UINTN KeyLength, const UINT8 *Signature,
                                            UINTN SignatureLength, UINT32 Type) {
  // A copy of the table can outlive the service; a call through it ends here and leaves no record.
  if (gCurrent == nullptr) return EFI_NOT_READY;
  return gCurrent->Verify(Data, DataLength, Count, Key, KeyLength, Signature, SignatureLength, Type);
}

}  // namespace

CryptoService::CryptoService() {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim::CryptoService: a second instance while one lives\n");
    std::abort();
  }
  gCurrent = this;
  protocol_.VerifyImageSignature = VerifyImageSignatureThunk;
  protocol_.CreateRsaContext = CreateRsaContextThunk;
  protocol_.GetRsaKeyComponent = GetRsaKeyComponentThunk;
  protocol_.LoadRsaPublicKey = LoadRsaPublicKeyThunk;
  protocol_.FreeRsaContext = FreeRsaContextThunk;
}

CryptoService::~CryptoService() {
  for (Context *c : live_) delete c;
  gCurrent = nullptr;
}

CryptoService *CryptoService::Current() { return gCurrent; }

CryptoService::Context *CryptoService::Live(VOID *p) const {
  // NULL never enters the set, so Live(NULL) is nullptr and GetKeyComponent needs no null test of
  // its own.
  auto it = live_.find(static_cast<Context *>(p));
  return it != live_.end() ? *it : nullptr;
}

VOID *CryptoService::CreateContext() {
  Context *c = new Context;
  live_.insert(c);
  ++created_;
  return c;
}

VOID CryptoService::FreeContext(VOID *context) {
  if (context == nullptr) return;
  Context *c = Live(context);
  if (c == nullptr) {
    ++badFrees_;
    return;
  }
  live_.erase(c);
  delete c;
}

BOOLEAN CryptoService::LoadPublicKey(const UINT8 *keyData, UINTN keyDataLength, VOID **context) {
  if (keyData == nullptr || context == nullptr) return FALSE;
  // Checked before anything is created, so a refused pointer neither raises created_ nor counts as
  // a bad free.
  if (*context != nullptr && Live(*context) == nullptr) return FALSE;
  auto parts = ParseRsaKeyData(keyData, keyDataLength);
  if (!parts || parts->exponent != kExponent65537) return FALSE;
  // The old context is released only once the new one holds the key. A successful load therefore
  // raises created_ by one, and a NULL *context passes through FreeContext harmlessly.
  auto *replacement = static_cast<Context *>(CreateContext());
  replacement->hasKey = true;
  replacement->key = std::move(*parts);
  FreeContext(*context);
  *context = replacement;
  return TRUE;
}

BOOLEAN CryptoService::GetKeyComponent(VOID *context, UINTN tag, UINT8 *buffer, UINTN *size) {
  if (size == nullptr) return FALSE;
  Context *c = Live(context);
  const std::vector<uint8_t> *component = nullptr;
  if (c != nullptr && c->hasKey) {
    if (tag == kCryptoRsaModulusTag) component = &c->key.modulus;
    if (tag == kCryptoRsaExponentTag) component = &c->key.exponent;
  }
  if (component == nullptr) {
    *size = 0;
    return FALSE;
  }
  // A 3-byte exponent with *size 2 sets *size to 3 and fails; the same call repeated then copies.
  if (buffer == nullptr || *size < component->size()) {
    *size = component->size();
    return FALSE;
  }
  std::memcpy(buffer, component->data(), component->size());
  *size = component->size();
  return TRUE;
}

EFI_STATUS CryptoService::Verify(const VOID *const *data, const UINTN *dataLength, UINTN count, const UINT8 *key,
                                 UINTN keyLength, const UINT8 *signature, UINTN signatureLength, UINT32 type) {
  VerifyCall call;
  call.count = count;
  call.keyLength = keyLength;
  call.signatureLength = signatureLength;
  call.type = type;
  // With more than 64 pieces the record keeps count but leaves lengths empty.
  if (dataLength != nullptr && count <= 64) call.lengths.assign(dataLength, dataLength + count);

  // Every return below goes through finish, so refused calls are recorded too, once each.
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    verifyCalls_.push_back(call);
    return status;
  };

  // Tested first: a wrong type gives EFI_UNSUPPORTED even when the pointers are NULL as well.
  if (type != kCryptoTypeRsa2048Sha256) return finish(EFI_UNSUPPORTED);
  if ((count != 0 && (data == nullptr || dataLength == nullptr)) || key == nullptr || signature == nullptr)
    return finish(EFI_INVALID_PARAMETER);
  if (keyLength != kCryptoRsa2048Bytes || signatureLength != keyLength) return finish(EFI_INVALID_PARAMETER);
  std::vector<std::pair<const uint8_t *, size_t>> pieces;
  for (UINTN i = 0; i < count; ++i) {
    if (data[i] == nullptr && dataLength[i] != 0) return finish(EFI_INVALID_PARAMETER);
    pieces.emplace_back(static_cast<const uint8_t *>(data[i]), dataLength[i]);
  }

  RsaPublicComponents parts;
  parts.modulus.assign(key, key + keyLength);
  std::reverse(parts.modulus.begin(), parts.modulus.end());
  parts.exponent = kExponent65537;
  // After the reversal front() is the caller's last byte and back() its first. Refusing a bad
  // modulus here reports it as the caller's error; a key that cannot be built below gives
  // EFI_DEVICE_ERROR.
  if (parts.modulus.front() == 0 || (parts.modulus.back() & 1) == 0) return finish(EFI_INVALID_PARAMETER);
  std::vector<uint8_t> keyData = EncodeRsaKeyData(parts);
  auto rsa = RsaKey::FromKeyData(keyData.data(), keyData.size());
  if (!rsa) return finish(EFI_DEVICE_ERROR);
  return finish(rsa->Verify(pieces, signature, signatureLength) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
}

}  // namespace sim
