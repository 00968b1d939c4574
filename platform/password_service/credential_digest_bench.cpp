// What one credential hash costs: PBKDF2-HMAC-SHA-256 of a 32-character UCS-2 password
// at the store's iteration count, and the throughput of the incremental SHA-256 it hashes with. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/sha256.h"
#include "platform/password_service/credential_digest.h"
#include "platform/password_service/password_service.h"

int main() {
  std::vector<uint8_t> password(64, 0x41), salt(16, 0x5A);
  uint8_t key[32];
  const int rounds = 20;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    platform::CredentialPbkdf2Sha256(password.data(), password.size(), salt.data(), salt.size(),
                                     platform::kPasswordHashIterations, key);
  auto t1 = std::chrono::steady_clock::now();
  double perHashMs = std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
  std::printf("pbkdf2-hmac-sha256, %u iterations, 64-byte password: %.3f ms per hash\n",
              (unsigned)platform::kPasswordHashIterations, perHashMs);

  std::vector<uint8_t> data(1 << 20, 0x33);
  uint8_t digest[32];
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 16; ++i) {
    SHA256_CONTEXT c;
    Sha256Init(&c);
    Sha256Update(&c, data.data(), data.size());
    Sha256Final(&c, digest);
  }
  t1 = std::chrono::steady_clock::now();
  double s = std::chrono::duration<double>(t1 - t0).count();
  std::printf("sha-256: %.1f MiB/s (digest starts %02x, key %02x)\n", 16.0 / s, digest[0], key[0]);
  return 0;
}
