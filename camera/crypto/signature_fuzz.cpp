// Signature areas come with the update image: any bytes, any length. The recovered digest
// must match the OpenSSL reference decoding, and nothing past the area may be read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera/crypto/bignum.h"
#include "camera/crypto/signature.h"
#include "camera/crypto/testing/signature_area.h"

namespace {

camsign::RsaKey BuiltInKey() {
  camera::LoadKeySet(0, nullptr, 256);
  camsign::RsaKey key;
  key.Bits = 256;
  key.Modulus.assign(camera::gRsaState.Modulus.Bytes, camera::gRsaState.Modulus.Bytes + 32);
  std::reverse(key.Modulus.begin(), key.Modulus.end());
  camera::BigNum e;
  camera::LoadPublicExponent(&e);
  key.PublicExponent.assign(e.Bytes, e.Bytes + e.Length);
  std::reverse(key.PublicExponent.begin(), key.PublicExponent.end());
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const camsign::RsaKey key = BuiltInKey();
  // An exact-size heap copy, so that any read past the area is caught.
  std::vector<uint8_t> area(data, data + size);
  camsign::Digest digest;
  camera::RecoverSignedDigest(area.data(), (UINT32)area.size(), digest.data());
  if (digest != camsign::DecodeSignatureArea(key, area.data(), area.size())) std::abort();
  return 0;
}
