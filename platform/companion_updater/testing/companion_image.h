// Companion images for tests, the tools and the demo, in the updater's own format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::testing {

// "CMPN", version, payload length, CRC-32 of the payload, payload.
std::vector<uint8_t> MakeCompanionImage(uint32_t Version, const std::vector<uint8_t> &Payload);

// A payload of Size bytes that differs per seed.
std::vector<uint8_t> CompanionPayload(size_t Size, uint8_t Seed = 0);

}  // namespace platform::testing
