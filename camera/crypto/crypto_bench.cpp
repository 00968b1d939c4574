// SHA-256 throughput against OpenSSL's on the same machine, and the cost of decoding a
// signature area. Prints figures only.
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "camera/crypto/bignum.h"
#include "camera/crypto/sha256.h"
#include "camera/crypto/signature.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double SecondsFor(int repeats, F &&body) {
  auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of several runs, so that a busy machine disturbs the figure less.
template <typename F>
double BestSeconds(int runs, int repeats, F &&body) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    double s = SecondsFor(repeats, body);
    if (s < best) best = s;
  }
  return best;
}

volatile unsigned char gSink;

}  // namespace

int main() {
  std::mt19937 random(1);
  const size_t size = 16u << 20;
  std::vector<unsigned char> data(size);
  for (unsigned char &b : data) b = (unsigned char)random();
  unsigned char digest[32];

  double ours = BestSeconds(5, 1, [&] {
    camera::Sha256Digest(digest, data.data(), data.size());
    gSink = digest[0];
  });
  double openssl = BestSeconds(5, 1, [&] {
    SHA256(data.data(), data.size(), digest);
    gSink = digest[0];
  });
  double mib = (double)size / (1 << 20);
  std::printf("sha256 %zu MiB buffer: Sha256Digest %.1f MiB/s, OpenSSL SHA256 %.1f MiB/s, ratio %.2f (ours/OpenSSL)\n",
              size >> 20, mib / ours, mib / openssl, openssl / ours);

  for (size_t small : {64u, 1024u}) {
    const int repeats = 200000;
    double o = BestSeconds(3, repeats, [&] { camera::Sha256Digest(digest, data.data(), small); gSink = digest[0]; });
    double s = BestSeconds(3, repeats, [&] { SHA256(data.data(), small, digest); gSink = digest[0]; });
    std::printf("sha256 %zu-byte messages: Sha256Digest %.0f ns, OpenSSL %.0f ns, ratio %.2f\n", small,
                o / repeats * 1e9, s / repeats * 1e9, s / o);
  }

  std::vector<unsigned char> area(160);
  for (unsigned char &b : area) b = (unsigned char)random();
  const int repeats = 2000;
  double recover = BestSeconds(3, repeats, [&] {
    camera::RecoverSignedDigest(area.data(), (UINT32)area.size(), digest);
    gSink = digest[0];
  });
  std::printf("RecoverSignedDigest of a 160-byte area (5 blocks, 256-bit key): %.1f us\n", recover / repeats * 1e6);

  for (int bits : {2048, 3072}) {
    std::vector<unsigned char> input(bits / 8);
    for (unsigned char &b : input) b = (unsigned char)random();
    camera::BigNum result;
    const int ops = 5;
    double t = BestSeconds(1, ops, [&] {
      camera::LoadKeySet((UINT32)input.size(), input.data(), bits);
      camera::RsaPublicOperation(&result);
    });
    std::printf("RsaPublicOperation with the %d-bit set: %.2f ms\n", bits, t / ops * 1e3);
  }
  return 0;
}
