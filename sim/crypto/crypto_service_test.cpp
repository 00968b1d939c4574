#include "sim/crypto/crypto_service.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/crypto/rsa_keys.h"

namespace sim {
namespace {

// Loaded on first use and then shared by the tests, which is possible because they only read it.
const RsaKey &SigningKey() {
  static const RsaKey key = *RsaKey::FromPemFile(PROJECT_SOURCE_DIR "/keys/test/private/rsa2048.pem");
  return key;
}

// Generated anew in each process, so expectations may rely on it differing from SigningKey() but
// not on its bytes.
const RsaKey &OtherKey() {
  static const RsaKey key = *RsaKey::Generate(2048);
  return key;
}

// Bytes run 7, 38, 69 and so on, modulo 256. Neighbours differ, so shifted or reordered data does
// not look the same.
std::vector<uint8_t> Message(size_t size) {
  std::vector<uint8_t> m(size);
  for (size_t i = 0; i < size; ++i) m[i] = uint8_t(i * 31 + 7);
  return m;
}

// The modulus as OpenSSL holds it, big-endian: the reference for what the service returns.
std::vector<uint8_t> OpenSslModulus(const RsaKey &key) {
  BIGNUM *n = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.Get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  // BN_num_bytes leaves out leading zero bytes; a 2048-bit modulus has its top bit set and gives
  // the full 256.
  std::vector<uint8_t> out(BN_num_bytes(n));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

// GoogleTest builds a new fixture for each test, so the counters and call records of service_
// start from zero every time.
class CryptoServiceTest : public ::testing::Test {
 protected:
  // The driver's sequence: create, load, size query, fetch, free.
  std::vector<uint8_t> ModulusThroughService(const std::vector<uint8_t> &keyData) {
    auto *p = service_.Protocol();
    VOID *context = p->CreateRsaContext();
    EXPECT_NE(context, nullptr);
    // A successful load frees the context passed in and stores another in the variable, so the
    // calls below must use the updated pointer.
    EXPECT_TRUE(p->LoadRsaPublicKey(keyData.data(), keyData.size(), &context));
    UINTN size = 0;
    // The size query returns FALSE although it does its work: the useful result is the byte count
    // left in size.
    EXPECT_FALSE(p->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, nullptr, &size));
    std::vector<uint8_t> modulus(size);
    EXPECT_TRUE(p->GetRsaKeyComponent(context, PLATFORM_CRYPTO_RSA_MODULUS, modulus.data(), &size));
    p->FreeRsaContext(context);
    return modulus;
  }

  CryptoService service_;
};

TEST_F(CryptoServiceTest, DriverRoundTripVerifiesAndLeavesNoContext) {
  std::vector<uint8_t> modulus = ModulusThroughService(SigningKey().KeyData());
  EXPECT_EQ(modulus, OpenSslModulus(SigningKey()));
  // The service returns the modulus big-endian but verifies with a little-endian one; the caller
  // has to turn it round.
  std::reverse(modulus.begin(), modulus.end());

  std::vector<uint8_t> message = Message(5000);
  std::vector<uint8_t> signature = SigningKey().Sign(message.data(), message.size());
  ASSERT_EQ(signature.size(), 256u);
  const VOID *data[] = {message.data()};
  UINTN lengths[] = {message.size()};
  EXPECT_EQ(service_.Protocol()->VerifyImageSignature(data, lengths, 1, modulus.data(), modulus.size(),
                                                      signature.data(), signature.size(), 2),
            EFI_SUCCESS);
  EXPECT_EQ(service_.LiveContexts(), 0u);
  EXPECT_EQ(service_.ContextsCreated(), 2u);  // the driver's and the one the load put in its place
  EXPECT_EQ(service_.BadFrees(), 0u);
  ASSERT_EQ(service_.VerifyCalls().size(), 1u);
  EXPECT_EQ(service_.VerifyCalls()[0].lengths, std::vector<UINTN>{5000});
}

struct VerifyCase {
  std::string name;
  // Changes what is handed over; the message is signed by SigningKey() before.
  std::function<void(std::vector<std::vector<uint8_t>> &pieces, std::vector<uint8_t> &key,
                     std::vector<uint8_t> &signature, UINT32 &type)>
      change;
  EFI_STATUS expected;
  // These replace only the pointer at the call. The lengths stay as they were, so the NULL alone
  // causes the refusal.
  bool nullData = false, nullKey = false, nullSignature = false;
  bool anyError = false;  // the outcome depends on the key's bits; only refusal is fixed
};

// Taken from OpenSSL and not through GetRsaKeyComponent, so a fault there cannot disturb the
// verification cases.
std::vector<uint8_t> LittleEndianModulus(const RsaKey &key) {
  std::vector<uint8_t> m = OpenSslModulus(key);
  std::reverse(m.begin(), m.end());
  return m;
}

// The lambdas see the 3000-byte message as pieces of 1000, 1999 and 1 bytes: p[1][17] is message
// byte 1017, and p[2] holds just the last byte. In the length cases only one of key and signature
// changes size, so the other stays at 256.
const VerifyCase kVerifyCases[] = {
    {"good", [](auto &, auto &, auto &, auto &) {}, EFI_SUCCESS},
    {"message_byte_flipped", [](auto &p, auto &, auto &, auto &) { p[1][17] ^= 0x01; }, EFI_SECURITY_VIOLATION},
    {"message_one_byte_longer", [](auto &p, auto &, auto &, auto &) { p[2].push_back(0); }, EFI_SECURITY_VIOLATION},
    {"pieces_joined_differently",
     [](auto &p, auto &, auto &, auto &) {
       // The same bytes in other pieces: the signature covers the concatenation only.
       p[0].insert(p[0].end(), p[1].begin(), p[1].end());
       // The emptied piece is then passed as NULL with length 0, so this case covers that
       // allowance too.
       p[1].clear();
     },
     EFI_SUCCESS},
    {"signature_byte_flipped", [](auto &, auto &, auto &s, auto &) { s[200] ^= 0x80; }, EFI_SECURITY_VIOLATION},
    {"other_key", [](auto &, auto &k, auto &, auto &) { k = LittleEndianModulus(OtherKey()); },
     EFI_SECURITY_VIOLATION},
    {"modulus_big_endian", [](auto &, auto &k, auto &, auto &) { std::reverse(k.begin(), k.end()); },
     EFI_SECURITY_VIOLATION, false, false, false, true},
    {"type_1", [](auto &, auto &, auto &, UINT32 &t) { t = 1; }, EFI_UNSUPPORTED},
    {"type_3", [](auto &, auto &, auto &, UINT32 &t) { t = 3; }, EFI_UNSUPPORTED},
    {"signature_255_bytes", [](auto &, auto &, auto &s, auto &) { s.pop_back(); }, EFI_INVALID_PARAMETER},
    {"signature_257_bytes", [](auto &, auto &, auto &s, auto &) { s.push_back(0); }, EFI_INVALID_PARAMETER},
    {"key_255_bytes", [](auto &, auto &k, auto &, auto &) { k.pop_back(); }, EFI_INVALID_PARAMETER},
    {"key_512_bytes", [](auto &, auto &k, auto &, auto &) { k.resize(512, 0x01); }, EFI_INVALID_PARAMETER},
    {"null_data", [](auto &, auto &, auto &, auto &) {}, EFI_INVALID_PARAMETER, true},
    {"null_key", [](auto &, auto &, auto &, auto &) {}, EFI_INVALID_PARAMETER, false, true},
    {"null_signature", [](auto &, auto &, auto &, auto &) {}, EFI_INVALID_PARAMETER, false, false, true},
};

// Not derived from CryptoServiceTest: the test body makes its own service, and a second live
// instance would abort.
class VerifyTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTest, Status) {
  CryptoService service;
  std::vector<uint8_t> message = Message(3000);
  std::vector<std::vector<uint8_t>> pieces = {{message.begin(), message.begin() + 1000},
                                              {message.begin() + 1000, message.begin() + 2999},
                                              {message.begin() + 2999, message.end()}};
  std::vector<uint8_t> signature = SigningKey().Sign(message.data(), message.size());
  std::vector<uint8_t> key = LittleEndianModulus(SigningKey());
  UINT32 type = 2;
  GetParam().change(pieces, key, signature, type);

  // Built after the change is applied, because the lambdas may resize the vectors and so move
  // their storage or alter their lengths.
  std::vector<const VOID *> data;
  std::vector<UINTN> lengths;
  for (auto &p : pieces) {
    data.push_back(p.empty() ? nullptr : p.data());  // an empty piece may come as NULL
    lengths.push_back(p.size());
  }
  EFI_STATUS status = service.Protocol()->VerifyImageSignature(
      GetParam().nullData ? nullptr : data.data(), lengths.data(), pieces.size(),
      GetParam().nullKey ? nullptr : key.data(), key.size(), GetParam().nullSignature ? nullptr : signature.data(),
      signature.size(), type);
  // Reversing the modulus makes its former top byte the lowest one. If that byte is even the
  // service answers EFI_INVALID_PARAMETER; if it is odd the key gets past that check and fails
  // later with another status.
  if (GetParam().anyError)
    EXPECT_TRUE(EFI_ERROR(status)) << status;
  else
    EXPECT_EQ(status, GetParam().expected);
  // Holds for refused requests as well: the record is made on every path and carries the status
  // the caller got.
  ASSERT_EQ(service.VerifyCalls().size(), 1u);
  EXPECT_EQ(service.VerifyCalls()[0].status, status);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(CryptoServiceTest, NullPieceWithLengthIsRefused) {
  std::vector<uint8_t> key = LittleEndianModulus(SigningKey());
  // Signs the empty message. The first call is refused before the signature is examined; the
  // second shows that the same signature is valid.
  std::vector<uint8_t> signature = SigningKey().Sign(nullptr, 0);
  const VOID *data[] = {nullptr};
  UINTN lengths[] = {16};
  EXPECT_EQ(service_.Protocol()->VerifyImageSignature(data, lengths, 1, key.data(), key.size(), signature.data(),
                                                      signature.size(), 2),
            EFI_INVALID_PARAMETER);
  // No pieces at all: the signature of the empty message.
  EXPECT_EQ(service_.Protocol()->VerifyImageSignature(nullptr, nullptr, 0, key.data(), key.size(), signature.data(),
                                                      signature.size(), 2),
            EFI_SUCCESS);
}

// Key data of a 64-byte modulus 0xC1 00 .. 00 0x01 with the given exponent bytes, written
// out from the format: "RSAK", 40 00 00 00, modulus, exponent length, exponent.
std::vector<uint8_t> SmallKeyData(std::vector<uint8_t> exponent) {
  // Offsets used by the cases below: magic at 0, modulus length at 4, modulus at 8 to 71, exponent
  // length at 72, exponent from 76. A 3-byte exponent makes 79 bytes in all.
  std::vector<uint8_t> d = {'R', 'S', 'A', 'K', 0x40, 0x00, 0x00, 0x00, 0xC1};
  // With the 0xC1 before and the 0x01 after, 62 zeros make the 64 bytes announced in the length
  // field.
  d.insert(d.end(), 62, 0x00);
  d.push_back(0x01);
  d.push_back(uint8_t(exponent.size()));
  d.insert(d.end(), {0x00, 0x00, 0x00});
  d.insert(d.end(), exponent.begin(), exponent.end());
  return d;
}

TEST(RsaKeyData, EncodeWritesTheDocumentedLayout) {
  RsaPublicComponents key;
  key.modulus.assign(64, 0x00);
  key.modulus.front() = 0xC1;
  key.modulus.back() = 0x01;
  key.exponent = {0x01, 0x00, 0x01};
  EXPECT_EQ(EncodeRsaKeyData(key), SmallKeyData({0x01, 0x00, 0x01}));
  // 15 is what surrounds the modulus: 4 magic, 4 + 4 length and 3 exponent bytes.
  auto parsed = ParseRsaKeyData(SmallKeyData({0x01, 0x00, 0x01}).data(), 64 + 15);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->modulus, key.modulus);
  EXPECT_EQ(parsed->exponent, key.exponent);
}

struct KeyDataCase {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
};

// Works on its own copy, and at() throws on an offset outside the data instead of writing there.
std::vector<uint8_t> Patched(std::vector<uint8_t> d, size_t at, uint8_t value) {
  d.at(at) = value;
  return d;
}

// Each entry breaks one rule of valid key data. The lengths are little-endian: 0x01 at offset 5
// turns 0x40 into 0x140, or 320 bytes, far beyond the 79 present, and 0x80 at offset 7 sets the
// top bit of the 32-bit value. Offsets 8 and 71 are the first and last modulus bytes.
const KeyDataCase kMalformedKeyData[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }},
    {"magic_only", [] { return std::vector<uint8_t>{'R', 'S', 'A', 'K'}; }},
    {"wrong_magic", [] { return Patched(SmallKeyData({1, 0, 1}), 3, 'X'); }},
    {"modulus_length_0", [] { return Patched(SmallKeyData({1, 0, 1}), 4, 0x00); }},
    {"modulus_length_63", [] { return Patched(SmallKeyData({1, 0, 1}), 4, 0x3F); }},
    {"modulus_length_past_end", [] { return Patched(SmallKeyData({1, 0, 1}), 5, 0x01); }},
    {"modulus_length_huge", [] { return Patched(SmallKeyData({1, 0, 1}), 7, 0x80); }},
    {"modulus_leading_zero", [] { return Patched(SmallKeyData({1, 0, 1}), 8, 0x00); }},
    {"modulus_even", [] { return Patched(SmallKeyData({1, 0, 1}), 71, 0x02); }},
    {"exponent_length_0",
     [] {
       // Cut to 76 bytes so that nothing follows the length field; otherwise leftover exponent
       // bytes could be the reason for the refusal.
       auto d = SmallKeyData({1, 0, 1});
       d[72] = 0;
       d.resize(76);
       return d;
     }},
    {"exponent_length_9", [] { return SmallKeyData({1, 0, 0, 0, 0, 0, 0, 0, 1}); }},
    {"exponent_leading_zero", [] { return SmallKeyData({0, 1, 0, 1}); }},
    {"trailing_byte",
     [] {
       auto d = SmallKeyData({1, 0, 1});
       d.push_back(0);
       return d;
     }},
    {"last_byte_missing",
     [] {
       auto d = SmallKeyData({1, 0, 1});
       d.pop_back();
       return d;
     }},
    {"cut_in_exponent_length",
     [] {
       // Leaves only two of the four bytes of the exponent length.
       auto d = SmallKeyData({1, 0, 1});
       d.resize(74);
       return d;
     }},
    // Well-formed, but VerifyImageSignature applies 65537 only.
    {"exponent_3", [] { return SmallKeyData({3}); }},
};

class MalformedKeyDataTest : public ::testing::TestWithParam<KeyDataCase> {};

TEST_P(MalformedKeyDataTest, LoadFailsAndKeepsTheContext) {
  CryptoService service;
  auto *p = service.Protocol();
  std::vector<uint8_t> data = GetParam().make();
  VOID *context = p->CreateRsaContext();
  // Kept for comparison: a failed load must leave the caller's pointer unchanged, still to be
  // freed by the caller.
  VOID *before = context;
  EXPECT_FALSE(p->LoadRsaPublicKey(data.data(), data.size(), &context));
  EXPECT_EQ(context, before);
  // A nonzero start value, so the 0 expected below proves that the call wrote it. It also shows
  // that the failed load left no key in the context.
  UINTN size = 99;
  EXPECT_FALSE(p->GetRsaKeyComponent(context, 0, nullptr, &size));
  EXPECT_EQ(size, 0u);
  p->FreeRsaContext(context);
  EXPECT_EQ(service.LiveContexts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedKeyDataTest, ::testing::ValuesIn(kMalformedKeyData),
                         [](const auto &info) { return info.param.name; });

TEST_F(CryptoServiceTest, ExponentComponentAndSizeQueries) {
  auto *p = service_.Protocol();
  // A 64-byte modulus is enough here: loading accepts it, and only verification insists on 256
  // bytes.
  std::vector<uint8_t> data = SmallKeyData({0x01, 0x00, 0x01});
  VOID *context = nullptr;  // a NULL context is allowed: the load makes one
  ASSERT_TRUE(p->LoadRsaPublicKey(data.data(), data.size(), &context));
  ASSERT_NE(context, nullptr);

  UINT8 exponent[8] = {};
  // One byte short of the 3 needed. The failed call stores 3 in size, which the next call passes
  // back unchanged and succeeds with.
  UINTN size = 2;
  EXPECT_FALSE(p->GetRsaKeyComponent(context, 1, exponent, &size));  // too small
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(p->GetRsaKeyComponent(context, 1, exponent, &size));
  EXPECT_EQ(std::vector<uint8_t>(exponent, exponent + 3), (std::vector<uint8_t>{0x01, 0x00, 0x01}));

  // Room enough for either component, so the unknown tag is the only reason to fail.
  size = 8;
  EXPECT_FALSE(p->GetRsaKeyComponent(context, 2, exponent, &size));  // unknown tag
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(p->GetRsaKeyComponent(context, 0, nullptr, nullptr));
  p->FreeRsaContext(context);
  EXPECT_EQ(service_.LiveContexts(), 0u);
}

TEST_F(CryptoServiceTest, ForeignAndStaleContextsAreRefused) {
  auto *p = service_.Protocol();
  std::vector<uint8_t> data = SigningKey().KeyData();
  // Its address is a valid pointer that the service never handed out.
  int notOurs = 0;
  VOID *context = &notOurs;
  EXPECT_FALSE(p->LoadRsaPublicKey(data.data(), data.size(), &context));
  EXPECT_EQ(context, &notOurs);
  EXPECT_FALSE(p->LoadRsaPublicKey(nullptr, 10, &context));
  EXPECT_FALSE(p->LoadRsaPublicKey(data.data(), data.size(), nullptr));

  VOID *stale = p->CreateRsaContext();
  p->FreeRsaContext(stale);
  p->FreeRsaContext(stale);  // twice
  p->FreeRsaContext(&notOurs);
  p->FreeRsaContext(nullptr);
  // The second free of stale and the free of &notOurs count; the first free and the NULL do not.
  EXPECT_EQ(service_.BadFrees(), 2u);
  UINTN size = 0;
  // The freed pointer is only searched for among the live contexts, so asking with it gives a
  // plain refusal.
  EXPECT_FALSE(p->GetRsaKeyComponent(stale, 0, nullptr, &size));
  EXPECT_EQ(service_.LiveContexts(), 0u);
}

TEST(CryptoServiceLifetime, EntriesFailCleanlyWithoutALiveService) {
  PLATFORM_CRYPTO_PROTOCOL table;
  {
    CryptoService service;
    table = *service.Protocol();
    EXPECT_EQ(CryptoService::Current(), &service);
  }
  EXPECT_EQ(CryptoService::Current(), nullptr);
  EXPECT_EQ(table.CreateRsaContext(), nullptr);
  UINT8 key[256] = {};
  EXPECT_EQ(table.VerifyImageSignature(nullptr, nullptr, 0, key, 256, key, 256, 2), EFI_NOT_READY);
  EXPECT_EQ(table.Entry0, nullptr);
  EXPECT_EQ(table.Entries2To21[0], nullptr);
}

TEST(RsaKey, PemRoundTripKeepsTheKey) {
  auto pub = RsaKey::FromPem(SigningKey().PublicPem());
  ASSERT_TRUE(pub);
  EXPECT_FALSE(pub->IsPrivate());
  // KeyData covers the public part only, so a public key and the private one it came from compare
  // equal.
  EXPECT_EQ(pub->KeyData(), SigningKey().KeyData());
  auto priv = RsaKey::FromPem(SigningKey().PrivatePem());
  ASSERT_TRUE(priv);
  EXPECT_TRUE(priv->IsPrivate());
  EXPECT_TRUE(pub->Sign(nullptr, 0).empty());  // a public key cannot sign
  // Proper PEM framing around a body that holds no key must fail as well.
  EXPECT_FALSE(RsaKey::FromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
  auto fromData = RsaKey::FromKeyData(SigningKey().KeyData().data(), SigningKey().KeyData().size());
  ASSERT_TRUE(fromData);
  // Modulus and exponent alone are enough to reproduce the same public PEM text.
  EXPECT_EQ(fromData->PublicPem(), SigningKey().PublicPem());
}

}  // namespace
}  // namespace sim
