// The firmware crypto service against OpenSSL and against the host service of sim/crypto:
// random keys of several sizes, random messages, good, tampered and random signatures.
#include "platform/crypto_service/crypto_service.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/crypto_service/rsa_verifier.h"
#include "sim/crypto/crypto_service.h"
#include "sim/crypto/rsa_keys.h"
#include "common/globals.h"
#include "sim/platform.h"

namespace platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Generates a key the first time a size is asked for and returns the stored one afterwards, so
// tests that share a size share the cost of generating it. The reference points into the vector,
// and a call with a new size may move the elements, so do not hold it across such a call.
const sim::RsaKey &KeyOfBits(int bits) {
  static std::vector<std::pair<int, sim::RsaKey>> keys;
  for (auto &k : keys)
    if (k.first == bits) return k.second;
  keys.emplace_back(bits, *sim::RsaKey::Generate(bits));
  return keys.back().second;
}

Bytes RandomBytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

// OpenSSL's s^65537 mod n, big-endian, n bytes long.
Bytes OpensslPower(const Bytes &modulus, const Bytes &input) {
  std::unique_ptr<BN_CTX, void (*)(BN_CTX *)> ctx(BN_CTX_new(), BN_CTX_free);
  BIGNUM *n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
  BIGNUM *s = BN_bin2bn(input.data(), int(input.size()), nullptr);
  BIGNUM *e = BN_new();
  BIGNUM *r = BN_new();
  BN_set_word(e, 65537);
  BN_mod_exp(r, s, e, n, ctx.get());
  Bytes out(modulus.size());
  // Pads with leading zeros to the modulus length. The firmware result has that fixed length too,
  // so a power whose top byte happens to be zero still compares equal.
  BN_bn2binpad(r, out.data(), int(out.size()));
  BN_free(n), BN_free(s), BN_free(e), BN_free(r);
  return out;
}

TEST(RsaVerifier, PowerMatchesOpensslOnRandomKeysAndInputs) {
  std::mt19937 rng(20261222);
  for (int bits : {512, 1024, 2048, 3072, 4096}) {
    Bytes n = KeyOfBits(bits).PublicComponents().modulus;
    RsaPublicKey key;
    ASSERT_TRUE(RsaPublicKeyInit(&key, n.data(), n.size())) << bits;
    for (int round = 0; round < 8; ++round) {
      Bytes s = RandomBytes(rng, n.size());
      // A top byte smaller than the modulus's top byte puts s below n whatever the other bytes
      // are. With n[0] = 0xC5, a drawn 0xF0 becomes 0x2B. The modulus was accepted above, so n[0]
      // is not zero.
      s[0] = uint8_t(s[0] % n[0]);  // below n
      Bytes out(n.size());
      ASSERT_TRUE(RsaPublicOperation(&key, s.data(), s.size(), out.data()));
      EXPECT_EQ(out, OpensslPower(n, s)) << bits << " bits, round " << round;
    }
    // Inputs of 0, 1 and n - 1 (which is its own power: (-1)^odd).
    Bytes zero(n.size(), 0), one(n.size(), 0), last = n, out(n.size());
    one.back() = 1;
    // n is odd, so its last byte is at least 1 and the subtraction needs no borrow.
    last.back() -= 1;
    ASSERT_TRUE(RsaPublicOperation(&key, zero.data(), zero.size(), out.data()));
    EXPECT_EQ(out, zero);
    ASSERT_TRUE(RsaPublicOperation(&key, one.data(), one.size(), out.data()));
    EXPECT_EQ(out, one);
    ASSERT_TRUE(RsaPublicOperation(&key, last.data(), last.size(), out.data()));
    EXPECT_EQ(out, last);
    // n itself and anything above is refused, as is a wrong length.
    EXPECT_FALSE(RsaPublicOperation(&key, n.data(), n.size(), out.data()));
    Bytes top(n.size(), 0xFF);
    EXPECT_FALSE(RsaPublicOperation(&key, top.data(), top.size(), out.data()));
    EXPECT_FALSE(RsaPublicOperation(&key, one.data(), one.size() - 1, out.data()));
  }
}

TEST(RsaVerifier, ModulusRules) {
  Bytes n = KeyOfBits(1024).PublicComponents().modulus;
  RsaPublicKey key;
  // The zero-top case is 129 bytes long and still odd, which leaves the leading zero as the only
  // ground for refusal. The 513-byte case is odd with a non-zero top byte, so there only the
  // length can be at fault.
  struct Case {
    const char *what;
    Bytes modulus;
  } cases[] = {
      {"even", [&] { Bytes m = n; m.back() &= 0xFE; return m; }()},
      {"zero top byte", [&] { Bytes m = n; m.insert(m.begin(), 0); return m; }()},
      {"63 bytes", Bytes(n.begin(), n.begin() + 63)},
      {"513 bytes", [&] { Bytes m(513, 0xFF); return m; }()},
  };
  for (auto &c : cases) EXPECT_FALSE(RsaPublicKeyInit(&key, c.modulus.data(), c.modulus.size())) << c.what;
  // 128 is an acceptable length, so the null pointer itself must cause the refusal.
  EXPECT_FALSE(RsaPublicKeyInit(&key, nullptr, 128));
  Bytes smallest(64, 0xFF);  // odd, top byte set: the shortest modulus taken
  EXPECT_TRUE(RsaPublicKeyInit(&key, smallest.data(), smallest.size()));
}

// Both services on one simulated platform (the firmware one takes its pool there).
class CryptoServiceTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the system table has to be bound again to this
  // test's own platform_.
  void SetUp() override {
    BindSystemTable(platform_.SystemTable());
    ResetCryptoService();
  }
  // A test that leaves a firmware context unfreed fails here even when its body passed.
  void TearDown() override { EXPECT_EQ(LiveCryptoContexts(), 0u); }

  PLATFORM_CRYPTO_PROTOCOL &Ours() { return CryptoServiceInstance().Protocol; }

  // Key data -> modulus reversed, through the entries the camera driver uses.
  static Bytes ReversedModulus(PLATFORM_CRYPTO_PROTOCOL &p, const Bytes &keyData) {
    VOID *ctx = p.CreateRsaContext();
    EXPECT_NE(ctx, nullptr);
    EXPECT_TRUE(p.LoadRsaPublicKey(keyData.data(), keyData.size(), &ctx));
    UINTN size = 0;
    EXPECT_FALSE(p.GetRsaKeyComponent(ctx, 0, nullptr, &size));
    Bytes m(size);
    EXPECT_TRUE(p.GetRsaKeyComponent(ctx, 0, m.data(), &size));
    p.FreeRsaContext(ctx);
    std::reverse(m.begin(), m.end());
    return m;
  }

  static EFI_STATUS VerifyWith(PLATFORM_CRYPTO_PROTOCOL &p, const Bytes &key,
                               const std::vector<Bytes> &pieces, const Bytes &signature, UINT32 type = 2) {
    std::vector<const VOID *> data;
    std::vector<UINTN> lengths;
    for (auto &piece : pieces) {
      data.push_back(piece.data());
      lengths.push_back(piece.size());
    }
    return p.VerifyImageSignature(data.data(), lengths.data(), pieces.size(), key.data(), key.size(),
                                  signature.data(), signature.size(), type);
  }

  sim::Platform platform_;
  sim::CryptoService host_;
};

TEST_F(CryptoServiceTest, AgreesWithOpensslAndHostServiceOnRandomSignatures) {
  std::mt19937 rng(7);
  for (int keyRound = 0; keyRound < 3; ++keyRound) {
    // A new key each round instead of KeyOfBits, so that three moduli are tried and not one three
    // times.
    sim::RsaKey signer = *sim::RsaKey::Generate(2048);
    Bytes keyData = signer.KeyData();
    Bytes key = ReversedModulus(Ours(), keyData);
    EXPECT_EQ(key, ReversedModulus(*host_.Protocol(), keyData));

    for (int round = 0; round < 6; ++round) {
      // The length is 1 to 3000. An empty message would make the modulo by otherMessage.size()
      // below a division by zero.
      Bytes message = RandomBytes(rng, 1 + rng() % 3000);
      Bytes good = signer.Sign(message.data(), message.size());
      Bytes flipped = good;
      // The mask has exactly one bit set, so the flipped signature differs from the good one in
      // every round.
      flipped[rng() % flipped.size()] ^= uint8_t(1u << (rng() % 8));
      Bytes otherMessage = message;
      otherMessage[rng() % otherMessage.size()] ^= 0x01;
      Bytes random = RandomBytes(rng, 256);
      // A 2048-bit modulus has its top bit set, so clearing that bit here keeps the random value
      // below it. The refusal then has to come from the padding and digest comparison and not from
      // the range check.
      random[0] &= 0x7F;
      struct Case {
        const char *what;
        Bytes message, signature;
      } cases[] = {{"good", message, good},
                   {"flipped signature bit", message, flipped},
                   {"changed message", otherMessage, good},
                   {"random signature", message, random}};
      for (auto &c : cases) {
        // The expected status comes from the reference verifier, not from the case label. A
        // flipped signature that lands above the modulus needs no special case, since that is a
        // security violation as well.
        bool reference = signer.Verify({{c.message.data(), c.message.size()}}, c.signature.data(), c.signature.size());
        EFI_STATUS ours = VerifyWith(Ours(), key, {c.message}, c.signature);
        EXPECT_EQ(ours, reference ? EFI_SUCCESS : EFI_SECURITY_VIOLATION) << c.what;
        EXPECT_EQ(ours, VerifyWith(*host_.Protocol(), key, {c.message}, c.signature)) << c.what;
      }
      // The same message in three pieces is the same signed data.
      size_t a = message.size() / 3, b = 2 * message.size() / 3;
      std::vector<Bytes> pieces = {Bytes(message.begin(), message.begin() + a),
                                   Bytes(message.begin() + a, message.begin() + b),
                                   Bytes(message.begin() + b, message.end())};
      EXPECT_EQ(VerifyWith(Ours(), key, pieces, good), EFI_SUCCESS);
      EXPECT_EQ(VerifyWith(*host_.Protocol(), key, pieces, good), EFI_SUCCESS);
    }
  }
}

TEST_F(CryptoServiceTest, RefusalsMatchTheHostService) {
  const sim::RsaKey &signer = KeyOfBits(2048);
  Bytes key = ReversedModulus(Ours(), signer.KeyData());
  Bytes message = {1, 2, 3};
  Bytes good = signer.Sign(message.data(), message.size());
  Bytes even = key;
  even[0] &= 0xFE;  // little-endian: the low byte comes first
  Bytes zeroTop = key;
  zeroTop.back() = 0;
  Bytes aboveModulus(256, 0xFF);
  // Each row changes one thing from a valid call. The short key comes with an equally short
  // signature, so a mere mismatch of the two lengths cannot explain its refusal. A signature above
  // the modulus counts as a bad signature, not as a bad argument, hence the different status.
  struct Case {
    const char *what;
    Bytes key, signature;
    UINT32 type;
    EFI_STATUS expected;
  } cases[] = {
      {"type 1", key, good, 1, EFI_UNSUPPORTED},
      {"even modulus", even, good, 2, EFI_INVALID_PARAMETER},
      {"zero top byte", zeroTop, good, 2, EFI_INVALID_PARAMETER},
      {"short key", Bytes(key.begin(), key.end() - 1), Bytes(good.begin(), good.end() - 1), 2, EFI_INVALID_PARAMETER},
      {"short signature", key, Bytes(good.begin(), good.end() - 1), 2, EFI_INVALID_PARAMETER},
      {"signature above the modulus", key, aboveModulus, 2, EFI_SECURITY_VIOLATION},
  };
  for (auto &c : cases) {
    EXPECT_EQ(VerifyWith(Ours(), c.key, {message}, c.signature, c.type), c.expected) << c.what;
    EXPECT_EQ(VerifyWith(*host_.Protocol(), c.key, {message}, c.signature, c.type), c.expected) << c.what;
  }
  // A null piece is an invalid argument only when its length is not zero. With length 0 below, the
  // same pointer is a valid empty piece, and the check goes on to fail on the digest.
  const VOID *data[1] = {nullptr};
  UINTN lengths[1] = {3};
  EXPECT_EQ(Ours().VerifyImageSignature(data, lengths, 1, key.data(), 256, good.data(), 256, 2),
            EFI_INVALID_PARAMETER);
  lengths[0] = 0;
  EXPECT_EQ(Ours().VerifyImageSignature(data, lengths, 1, key.data(), 256, good.data(), 256, 2),
            EFI_SECURITY_VIOLATION);  // the empty message is not what was signed
}

TEST_F(CryptoServiceTest, KeyDataAndContextsBehaveAsOnTheHost) {
  Bytes keyData = KeyOfBits(2048).KeyData();
  auto withExponent = [&](Bytes e) {
    sim::RsaPublicComponents c = KeyOfBits(2048).PublicComponents();
    c.exponent = std::move(e);
    return sim::EncodeRsaKeyData(c);
  };
  struct Case {
    const char *what;
    Bytes data;
  } cases[] = {
      {"good", keyData},
      {"exponent 3", withExponent({3})},
      {"one byte short", Bytes(keyData.begin(), keyData.end() - 1)},
      {"one byte long", [&] { Bytes d = keyData; d.push_back(0); return d; }()},
      {"bad magic", [&] { Bytes d = keyData; d[0] = 'X'; return d; }()},
      {"modulus length 0", [&] { Bytes d = keyData; d[4] = d[5] = d[6] = d[7] = 0; return d; }()},
      {"huge modulus length", [&] { Bytes d = keyData; d[7] = 0x80; return d; }()},
      {"header only", Bytes(keyData.begin(), keyData.begin() + 8)},
  };
  for (auto &c : cases) {
    for (PLATFORM_CRYPTO_PROTOCOL *p : {&Ours(), host_.Protocol()}) {
      VOID *ctx = p->CreateRsaContext();
      VOID *before = ctx;
      BOOLEAN loaded = p->LoadRsaPublicKey(c.data.data(), c.data.size(), &ctx);
      bool expected = std::string(c.what) == "good";
      EXPECT_EQ(bool(loaded), expected) << c.what;
      if (!loaded) {
        EXPECT_EQ(ctx, before) << c.what;  // still the caller's
      }
      UINTN size = 1;
      EXPECT_FALSE(p->GetRsaKeyComponent(ctx, 7, nullptr, &size));
      EXPECT_EQ(size, 0u);
      size = 0;
      p->GetRsaKeyComponent(ctx, 1, nullptr, &size);
      EXPECT_EQ(size, expected ? 3u : 0u) << c.what;
      p->FreeRsaContext(ctx);
    }
  }
  EXPECT_EQ(host_.LiveContexts(), 0u);

  // Freeing what is not a live context is counted, not done.
  int notOurs = 0;
  Ours().FreeRsaContext(&notOurs);
  Ours().FreeRsaContext(nullptr);
  EXPECT_EQ(CryptoServiceInstance().BadFrees, 1u);
  // A full table of contexts makes creation fail instead of overrunning it.
  std::vector<VOID *> all;
  for (VOID *c; (c = Ours().CreateRsaContext()) != nullptr && all.size() < 64;) all.push_back(c);
  EXPECT_EQ(all.size(), CryptoServiceState::kMaxContexts);
  for (VOID *c : all) Ours().FreeRsaContext(c);
}

}  // namespace
}  // namespace platform
