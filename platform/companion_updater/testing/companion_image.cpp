/*
 * Builds companion images in memory, a header with the payload's length and CRC-32 followed
 * directly by the payload, and makes repeatable payloads.
 */
#include "platform/companion_updater/testing/companion_image.h"

#include <cstring>

#include "platform/companion_updater/companion_updater.h"

namespace platform::testing {

std::vector<uint8_t> MakeCompanionImage(uint32_t Version, const std::vector<uint8_t> &Payload) {
  CompanionImageHeader header{};
  std::memcpy(header.Magic, kCompanionImageMagic, 4);
  header.Version = Version;
  header.PayloadLength = static_cast<uint32_t>(Payload.size());
  header.PayloadCrc32 = CompanionCrc32(Payload.data(), Payload.size());
  std::vector<uint8_t> image(sizeof(header));
  // Copies the struct as it lies in memory, so its layout is the image's layout.
  std::memcpy(image.data(), &header, sizeof(header));
  image.insert(image.end(), Payload.begin(), Payload.end());
  return image;
}

std::vector<uint8_t> CompanionPayload(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> payload(Size);
  // Values wrap at 256: with Seed 0, index 20 gives 260, stored as 4.
  for (size_t i = 0; i < Size; ++i) payload[i] = static_cast<uint8_t>(i * 13 + Seed);
  return payload;
}

}  // namespace platform::testing
