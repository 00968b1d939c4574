/*
 * Builds the images and flash contents that the update tests and benchmark run on. An image starts
 * as a seeded pattern, gets its markers, lengths and identity written over it, and leaves the
 * builder as a byte vector; flash contents start from 0xFF instead. A bank image is made first and
 * then wrapped, either into a staged image or into a flash. The same SHA-256 helper feeds the
 * signer and the bank check, so the two agree only over the same span of bytes.
 */
#include "camera/flash/testing/update_images.h"

#include <cstring>

#include <openssl/sha.h>

#include "camera/flash/testing/image_builder.h"

namespace camera::testing {

namespace {

// 13 * 256 is 0 modulo 256, so without the i >> 8 term every 256-byte page would be identical and
// a misplaced page would go unnoticed. With seed 0x31, byte 0 is 0x31 and byte 0x100 is 0x32.
ImageBuilder Patterned(size_t size, uint8_t seed) {
  ImageBuilder b(size);
  for (size_t i = 0; i < size; ++i) b.Bytes(i, {(uint8_t)(seed + i * 13 + (i >> 8))});
  return b;
}

}  // namespace

std::array<uint8_t, 32> Sha256(const uint8_t *data, size_t size) {
  std::array<uint8_t, 32> d;
  SHA256(data, size, d.data());
  return d;
}

BOOLEAN BankMatchesDigest(VOID *, const UINT8 Digest[32], const UINT8 *Bank, UINT32 Length) {
  auto d = Sha256(Bank, Length);
  return std::memcmp(d.data(), Digest, 32) == 0;
}

Bytes PlainImage(size_t size, Identity id) {
  return Patterned(size, 0x31).Text(0x100, "CY").Text(0x2000, "VEKO").Identity(0x2088, id.vid, id.pid, id.version).Take();
}

Bytes TwoBankImage(size_t size, Identity id) {
  return Patterned(size, 0x52)
      .Text(0x100, "DZ")
      .Bytes(0xFA, {1})
      .HighSpeedDescriptor(0x400, id.vid, id.pid, id.version)
      .Take();
}

Bytes TwoBankFlash(size_t flashSize) {
  // The default block as written out in the layout: vendor 1BCF, product 0B15, release
  // 0110, bank 1 at 0x8000 (enabled), bank 2 at 0x24800 (enabled), bank byte 0.
  ImageBuilder b(flashSize, 0xFF);
  b.Text(0x7000, "CY").Bytes(0x7002, {0x01, 0xA5, 0x09, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01});
  b.Identity(0x7028, 0x1BCF, 0x0B15, 0x0110).Bytes(0x7041, {0x00});
  // Only the bank addresses are recorded; both banks stay erased. In a 64 KiB flash 0x24800 lies
  // past the end.
  b.Be32(0x7064, 0x8000).Bytes(0x706B, {1});
  b.Be32(0x70A4, 0x24800).Bytes(0x70AB, {1});
  return b.Take();
}

Bytes BankImage(size_t size, Identity id, uint32_t version, uint32_t configBlock) {
  // The version shifts the filler, so an old and a new bank differ throughout: version 3 seeds
  // 0x1A, version 5 seeds 0x1C.
  return Patterned(size, (uint8_t)(0x17 + version))
      .Identity(0x88, id.vid, id.pid, id.version)
      .Bytes(0xFA, {0})
      .Bytes(0x100, {0x95, 0x27})
      .Be32(0x120, (uint32_t)size)
      .Be32(0x124, 0x00800000 | (uint32_t)(size + 6))
      .Be32(0x128, configBlock)
      .Be32(0x12C, (uint32_t)size)
      .Be32(0x130, version)
      .Be32(0x134, 0)  // no versioned block
      .Take();
}

Bytes BankImageWithTail(size_t size, size_t signedLength, Identity id, uint32_t version) {
  Bytes bank = BankImage(size, id, version);
  // Stored most significant byte first, as StagedImage reads it back: 0x1F00 becomes 00 00 1F 00.
  // Field 0x120 keeps the full size.
  for (int i = 0; i < 4; ++i) bank[0x12C + i] = (uint8_t)(signedLength >> (24 - 8 * i));
  return bank;
}

namespace {

// Fills the first 100 bytes: two 44-byte records from offset 12, each a version, address and flags
// followed by 32 filler bytes. The second record's version stays 0.
void Header(ImageBuilder &b, uint32_t headerVersion, uint8_t active, uint32_t version0, uint32_t bank0,
            uint32_t bank1) {
  b.Bytes(0, {0x95, 0x28}).Be32(2, headerVersion).Bytes(6, {2, active, 0xFF, 0, 0, 0});
  b.Be32(12, version0).Be32(16, bank0).Be32(20, 0xFF);
  for (size_t i = 24; i < 56; ++i) b.Bytes(i, {0x5C});
  b.Be32(56, 0).Be32(60, bank1).Be32(64, 0xFF);
  for (size_t i = 68; i < 100; ++i) b.Bytes(i, {0x5D});
}

}  // namespace

Bytes StagedImage(const Bytes &bank, const Signer &sign, uint32_t headerVersion, uint32_t bank0, uint32_t bank1) {
  ImageBuilder b = Patterned(0x3000 + bank.size(), 0x66);
  Header(b, headerVersion, 0xFF, 0, bank0, bank1);
  Bytes image = b.Take();
  // The bank sits at 0x3000 in the image whatever bank0 says; that address goes only into the
  // header.
  std::copy(bank.begin(), bank.end(), image.begin() + 0x3000);
  // The marked-field word at 0x3134 must not look like a versioned-block pointer.
  // The signature covers the bank's signed length (field 0x12C), the whole bank when the
  // field is 0 or claims more.
  size_t signedLength = (size_t)bank[0x12C] << 24 | bank[0x12D] << 16 | bank[0x12E] << 8 | bank[0x12F];
  if (signedLength == 0 || signedLength > bank.size()) signedLength = bank.size();
  Bytes area = sign(Sha256(bank.data(), signedLength));
  image.insert(image.end(), area.begin(), area.end());
  return image;
}

Bytes StagedFlash(size_t flashSize, const Bytes &bank, uint32_t bankVersion, uint8_t active, uint32_t headerVersion,
                  uint32_t bank0, uint32_t bank1) {
  ImageBuilder b(flashSize, 0xFF);
  Header(b, headerVersion, active, bankVersion, bank0, bank1);
  Bytes flash = b.Take();
  // The copy is unchecked, so bank0 plus the bank size must fit in flashSize.
  std::copy(bank.begin(), bank.end(), flash.begin() + bank0);
  return flash;
}

Bytes SignedPlainImage(size_t size, Identity id) {
  Bytes image = Patterned(size, 0x44)
                    .Identity(0x88, id.vid, id.pid, id.version)
                    .Bytes(0x100, {0x95, 0x27})
                    .Be32(0x120, (uint32_t)((size / 4096 + 1) * 4096))
                    .Be32(0x124, 0x00800000 | (uint32_t)(size + 6))
                    .Be32(0x128, 0x1000)
                    .Be32(0x12C, (uint32_t)size)
                    .Text(0x1000, "VEKO")
                    .Take();
  // Its trailer: the marker, the fixed bytes and SHA-256 of everything before it.
  const uint8_t fixed[18] = {'P', 'R', 'E', 'F', 'I', 'X', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  // Hashed before anything is appended, so the digest covers exactly size bytes. The trailer is
  // then 18 + 32 = 50 bytes.
  auto digest = Sha256(image.data(), size);
  image.insert(image.end(), fixed, fixed + sizeof fixed);
  image.insert(image.end(), digest.begin(), digest.end());
  image.insert(image.end(), 160, 0x00);
  return image;
}

}  // namespace camera::testing
