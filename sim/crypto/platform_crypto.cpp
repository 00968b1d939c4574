/*
 * Attaches one crypto service to a simulated platform and publishes it by protocol GUID, and
 * stores a key's public data as a raw firmware file through a volume or a boot.
 */
#include "sim/crypto/platform_crypto.h"

#include <memory>

#include "camera/core/guids.h"

namespace sim {

CryptoService &InstallCryptoService(Platform &platform) {
  CryptoService &service = platform.Attach(std::make_unique<CryptoService>());
  platform.InstallProtocol(camera::PlatformCryptoProtocolGuid, service.Protocol());
  return service;
}

void AddSigningKeyFile(FirmwareVolume &fv, const RsaKey &key) {
  fv.AddRawSectionFile(camera::SigningKeyFileGuid, key.KeyData());
}

void AddSigningKeyFile(Boot &boot, const RsaKey &key) { boot.AddRawFile(camera::SigningKeyFileGuid, key.KeyData()); }

}  // namespace sim
