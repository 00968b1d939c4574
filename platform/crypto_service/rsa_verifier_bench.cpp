// Time per signature check of a 4 KiB message (digest included), the firmware verifier
// against OpenSSL, per key size; and the key set-up (Montgomery constants) on its own.
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/sha256.h"
#include "platform/crypto_service/rsa_verifier.h"
#include "sim/crypto/rsa_keys.h"

int main() {
  std::vector<uint8_t> message(4096);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7);
  uint8_t digest[32];
  std::printf("%-6s %14s %14s %14s\n", "bits", "setup us", "ours us", "OpenSSL us");
  for (int bits : {1024, 2048, 3072, 4096}) {
    sim::RsaKey key = *sim::RsaKey::Generate(bits);
    std::vector<uint8_t> n = key.PublicComponents().modulus;
    std::vector<uint8_t> signature = key.Sign(message.data(), message.size());
    const int rounds = 200;
    platform::RsaPublicKey pub;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) platform::RsaPublicKeyInit(&pub, n.data(), n.size());
    auto t1 = std::chrono::steady_clock::now();
    int good = 0;
    for (int i = 0; i < rounds; ++i) {
      Sha256Digest(digest, message.data(), message.size());
      good += platform::RsaPkcs1Sha256Verify(&pub, digest, signature.data(), signature.size());
    }
    auto t2 = std::chrono::steady_clock::now();
    int reference = 0;
    for (int i = 0; i < rounds; ++i)
      reference += key.Verify({{message.data(), message.size()}}, signature.data(), signature.size());
    auto t3 = std::chrono::steady_clock::now();
    auto us = [&](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / rounds; };
    std::printf("%-6d %14.1f %14.1f %14.1f%s\n", bits, us(t0, t1), us(t1, t2), us(t2, t3),
                good == rounds && reference == rounds ? "" : "  (verification failed)");
  }
  return 0;
}
