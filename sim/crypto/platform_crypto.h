// The crypto service and the signing-key file (uefi/platform/signing_key_file.h) on a
// simulated platform.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/boot.h"
#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"

namespace sim {

// A CryptoService that lives as long as the platform, with PlatformCryptoProtocol
// installed on a new handle. One platform, one service: the entries have no This.
CryptoService &InstallCryptoService(Platform &platform);

// The signing-key file: SigningKeyFileGuid with one EFI_SECTION_RAW holding the public
// half of Key as "RSAK" key data.
void AddSigningKeyFile(FirmwareVolume &fv, const RsaKey &key);
void AddSigningKeyFile(Boot &boot, const RsaKey &key);

}  // namespace sim
