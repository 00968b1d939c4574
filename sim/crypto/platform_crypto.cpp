/*
 * Attaches a crypto service to a simulated platform, which owns it from then on, before publishing
 * its protocol, and stores a key's public data as a raw file for a volume or boot.
 */
#include "sim/crypto/platform_crypto.h"

#include <memory>

#include "uefi/platform/crypto_service.h"
#include "uefi/platform/signing_key_file.h"

namespace sim {

CryptoService &InstallCryptoService(Platform &platform) {
  CryptoService &service = platform.Attach(std::make_unique<CryptoService>());
  platform.InstallProtocol(PlatformCryptoProtocolGuid, service.Protocol());
  return service;
}

void AddSigningKeyFile(FirmwareVolume &fv, const RsaKey &key) {
  fv.AddRawSectionFile(SigningKeyFileGuid, key.KeyData());
}

void AddSigningKeyFile(Boot &boot, const RsaKey &key) { boot.AddRawFile(SigningKeyFileGuid, key.KeyData()); }

}  // namespace sim
