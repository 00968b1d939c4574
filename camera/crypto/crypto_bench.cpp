// SHA-256 against OpenSSL's on the same machine, both block functions and the digest as
// dispatched, for a 16 MiB buffer and 1 KiB and 64-byte messages; and the cost of decoding
// a signature area. Prints figures only.
#include <cpuid.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "camera/crypto/bignum.h"
#include "common/sha256.h"
#include "common/sha256_blocks.h"
#include "camera/crypto/signature.h"
#include "sim/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The time returned covers all repeats together, so callers divide by the count themselves. The
// clock is read just once before and once after the loop, which keeps its cost out of short
// bodies.
template <typename F>
double SecondsFor(int repeats, F &&body) {
  auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of several runs, so that a busy machine disturbs the figure less.
template <typename F>
double BestSeconds(int runs, int repeats, F &&body) {
  // Larger than a real run could take, so the first run replaces it.
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    // The body is passed as an lvalue, so every run calls the same object and nothing is moved out
    // of it.
    double s = SecondsFor(repeats, body);
    if (s < best) best = s;
  }
  return best;
}

// A write to a volatile must be carried out, so the compiler can't drop the timed work as unused.
volatile unsigned char gSink;

// The host's own CPUID leaves, so that Sha256Digest on the simulated processor chooses
// as it would on this machine.
void MirrorHostCpuId(sim::Platform &p) {
  // These are the leaves Sha256ShaExtensionsAvailable reads: 0 for the highest leaf, 1 for SSSE3
  // and SSE4.1, 7 for the SHA bit.
  for (unsigned leaf : {0u, 1u, 7u}) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    p.cpu().SetCpuId(leaf, 0, {a, b, c, d});
  }
}

}  // namespace

int main() {
  std::mt19937 random(1);
  const size_t size = 16u << 20;
  std::vector<unsigned char> data(size);
  for (unsigned char &b : data) b = (unsigned char)random();
  unsigned char digest[32];

  sim::Platform platform;
  MirrorHostCpuId(platform);
  const bool extensions = Sha256ShaExtensionsAvailable();
  struct Path {
    const char *Name;
    std::function<void(const unsigned char *, size_t)> Run;
  };
  std::vector<Path> paths = {
      {"portable", [&](const unsigned char *d, size_t n) { Sha256DigestWith(Sha256BlocksPortable, digest, d, n); }},
  };
  if (extensions)
    paths.push_back({"SHA extensions", [&](const unsigned char *d, size_t n) {
                       Sha256DigestWith(Sha256BlocksShaExtensions, digest, d, n);
                     }});
  paths.push_back({"Sha256Digest", [&](const unsigned char *d, size_t n) { Sha256Digest(digest, d, n); }});
  std::printf("sha256: this processor %s the SHA extensions; Sha256Digest uses the %s path\n",
              extensions ? "has" : "lacks", extensions ? "SHA extensions" : "portable");

  struct Size {
    size_t Bytes;
    int Runs, Repeats;
  } sizes[] = {{size, 5, 1}, {1024, 5, 20000}, {64, 5, 200000}};
  for (const Size &z : sizes) {
    double openssl = BestSeconds(z.Runs, z.Repeats, [&] {
      SHA256(data.data(), z.Bytes, digest);
      gSink = digest[0];
    });
    for (const Path &path : paths) {
      double ours = BestSeconds(z.Runs, z.Repeats, [&] {
        path.Run(data.data(), z.Bytes);
        gSink = digest[0];
      });
      double perCall = ours / z.Repeats;
      if (z.Bytes >= (1u << 20))
        std::printf("sha256 %2zu MiB  %-15s %7.1f MiB/s, OpenSSL %7.1f MiB/s, ratio %.2f (ours/OpenSSL)\n",
                    z.Bytes >> 20, path.Name, (double)z.Bytes / (1 << 20) / ours,
                    (double)z.Bytes / (1 << 20) / openssl, openssl / ours);
      else
        std::printf("sha256 %4zu B   %-15s %7.0f ns,     OpenSSL %7.0f ns,     ratio %.2f (ours/OpenSSL)\n", z.Bytes,
                    path.Name, perCall * 1e9, openssl / z.Repeats * 1e9, openssl / ours);
    }
  }

  std::vector<unsigned char> area(160);
  for (unsigned char &b : area) b = (unsigned char)random();
  const int repeats = 2000;
  double recover = BestSeconds(3, repeats, [&] {
    camera::RecoverSignedDigest(area.data(), (UINT32)area.size(), digest);
    gSink = digest[0];
  });
  std::printf("RecoverSignedDigest of a 160-byte area (5 blocks, 4 of them decoded, 256-bit key): %.1f us\n", recover / repeats * 1e6);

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
