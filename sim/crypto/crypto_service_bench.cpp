// Figures of the host crypto service and the capsule tooling: signature checks through
// the platform protocol for payloads of typical update sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"

// Times one signing and twenty verifications for payloads of 4 KiB, 64 KiB, 1 MiB and 8 MiB under
// a freshly generated key, and prints a row for each. Verification goes through the protocol
// table, so the thunk and the call record are part of the measured time.
int main() {
  auto key = sim::RsaKey::Generate(2048);
  if (!key) return 1;
  sim::CryptoService service;
  std::vector<uint8_t> modulus = key->PublicComponents().modulus;
  // PublicComponents gives the modulus big-endian, while VerifyImageSignature expects it
  // little-endian.
  std::reverse(modulus.begin(), modulus.end());
  std::printf("%-12s %12s %12s %12s\n", "payload", "sign ms", "verify ms", "verify MB/s");
  for (size_t size : {size_t(4) << 10, size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
    std::vector<uint8_t> payload(size, 0x5A);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> signature = key->Sign(payload.data(), payload.size());
    auto t1 = std::chrono::steady_clock::now();
    const int rounds = 20;
    int good = 0;
    for (int i = 0; i < rounds; ++i) {
      const VOID *data[] = {payload.data()};
      UINTN lengths[] = {payload.size()};
      // Counts successes, so a single failed round marks the whole row.
      good += service.Protocol()->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(),
                                                       signature.data(), signature.size(), 2) == EFI_SUCCESS;
    }
    auto t2 = std::chrono::steady_clock::now();
    double signMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    double verifyMs = std::chrono::duration<double, std::milli>(t2 - t1).count() / rounds;
    // The rate is in units of 2^20 bytes: 8 MiB verified in 4 ms prints 2000.0.
    std::printf("%9zu KiB %12.3f %12.3f %12.1f%s\n", size >> 10, signMs, verifyMs,
                double(size) / (1 << 20) / (verifyMs / 1000), good == rounds ? "" : "  (FAILED)");
  }
  return 0;
}
