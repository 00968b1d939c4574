/*
 * Runs the signed-image check end to end against a simulated platform, then checks lifetimes. The
 * first test takes key data from the firmware volume through the installed protocol to a verdict
 * on a good and a damaged payload. The second shows that the current service disappears with its
 * platform, while a key file and power-on hook registered once on a Boot take effect on each run.
 */
#include "sim/crypto/platform_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/platform.h"
#include "uefi/platform/crypto_service.h"
#include "uefi/platform/signing_key_file.h"

namespace sim {
namespace {

// What the camera driver does on a signed head, on the simulated platform: the key file
// out of the volume, the service found by GUID, the modulus reversed, the check.
TEST(PlatformCrypto, KeyFileFromTheVolumeVerifiesThroughTheInstalledService) {
  Platform p;
  auto key = RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa2048.pem");
  ASSERT_TRUE(key);
  CryptoService &installed = InstallCryptoService(p);
  // Only the public half goes into the volume; the private key stays in the test for signing.
  // KeyData encodes public components alone, so both keys give equal bytes below.
  AddSigningKeyFile(p.fv(), *RsaKey::FromPem(key->PublicPem()));
  EFI_BOOT_SERVICES *bs = p.BootServices();

  EFI_FIRMWARE_VOLUME2_PROTOCOL *fv = nullptr;
  ASSERT_EQ(bs->HandleProtocol(p.fv().Handle(), &EfiFirmwareVolume2ProtocolGuid, (VOID **)&fv), EFI_SUCCESS);
  VOID *keyData = nullptr;
  UINTN keySize = 0;
  UINT32 auth = 0;
  ASSERT_EQ(fv->ReadSection(fv, &SigningKeyFileGuid, EFI_SECTION_RAW, 0, &keyData, &keySize, &auth),
            EFI_SUCCESS);
  std::vector<uint8_t> fromVolume((uint8_t *)keyData, (uint8_t *)keyData + keySize);
  EXPECT_EQ(fromVolume, key->KeyData());
  // ReadSection allocated this buffer from pool, and the outstanding count must be zero at the
  // end.
  bs->FreePool(keyData);

  PLATFORM_CRYPTO_PROTOCOL *crypto = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&PlatformCryptoProtocolGuid, nullptr, (VOID **)&crypto), EFI_SUCCESS);
  EXPECT_EQ(crypto, installed.Protocol());
  VOID *context = crypto->CreateRsaContext();
  ASSERT_TRUE(crypto->LoadRsaPublicKey(fromVolume.data(), fromVolume.size(), &context));
  UINTN size = 0;
  // The null buffer makes this a size query; the second call fills a vector of that size.
  crypto->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, nullptr, &size);
  std::vector<uint8_t> modulus(size);
  ASSERT_TRUE(crypto->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, modulus.data(), &size));
  crypto->FreeRsaContext(context);
  std::reverse(modulus.begin(), modulus.end());

  std::vector<uint8_t> payload(4096, 0x33);
  // The signature covers bytes 256 to 4095, 3840 in all, and is then copied in front of them,
  // outside the signed range.
  std::vector<uint8_t> signature = key->Sign(payload.data() + 256, payload.size() - 256);
  std::copy(signature.begin(), signature.end(), payload.begin());
  const VOID *data[] = {payload.data() + 256};
  UINTN lengths[] = {payload.size() - 256};
  EXPECT_EQ(crypto->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(), payload.data(), 256, 2),
            EFI_SUCCESS);
  // Byte 4000 lies in the signed range, and data points into payload, so the same arguments now
  // see the damage.
  payload[4000] ^= 1;
  EXPECT_EQ(crypto->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(), payload.data(), 256, 2),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(installed.LiveContexts(), 0u);
  EXPECT_EQ(p.memory().OutstandingCount(), 0u) << p.memory().LeakReport();
}

TEST(PlatformCrypto, ServiceGoesWithItsPlatformAndTheKeyFileWithEachBoot) {
  {
    Platform p;
    InstallCryptoService(p);
    EXPECT_NE(CryptoService::Current(), nullptr);
  }
  EXPECT_EQ(CryptoService::Current(), nullptr);

  Boot boot;
  auto key = RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/public/rsa2048.pem");
  ASSERT_TRUE(key);
  AddSigningKeyFile(boot, *key);
  boot.OnPowerOn([](Platform &p) { InstallCryptoService(p); });
  // The second pass shows that a new run has exactly one key section again, not an accumulated
  // one.
  for (int i = 0; i < 2; ++i) {
    boot.Run({});
    const FvFile *file = boot.platform().fv().FindFile(SigningKeyFileGuid);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->sections.size(), 1u);
    EXPECT_EQ(file->sections[0].type, EFI_SECTION_RAW);
    EXPECT_EQ(file->sections[0].data, key->KeyData());
    EXPECT_NE(CryptoService::Current(), nullptr);
  }
}

}  // namespace
}  // namespace sim
