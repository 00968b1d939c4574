// Small camera images and flash contents for the update sequences, laid out byte by byte
// from the image layouts: one per route.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "uefi/base.h"

namespace camera::testing {

using Bytes = std::vector<uint8_t>;
// Makes the 160-byte signature area that carries a digest.
using Signer = std::function<Bytes(const std::array<uint8_t, 32> &)>;

struct Identity {
  uint16_t vid, pid, version;
};

// Plain image (kinds 'k', 'n' without banks): "CY" at 0x100, "VEKO" at 0x2000 and the
// identity at 0x2088; the rest a pattern.
Bytes PlainImage(size_t size, Identity id);

// Two-bank image of class 'W': "DZ" at 0x100 and a high-speed descriptor at 0x400 (byte
// 0xFA = 1: the first descriptor counts).
Bytes TwoBankImage(size_t size, Identity id);
// Flash of a kind-'n' controller with the default configuration in sector 7 (class 'V').
Bytes TwoBankFlash(size_t flashSize);

// Staged layout: bank 0 at 0x4000, bank 1 at 0xA000 (flags 0xFF), header version 7.
inline constexpr uint32_t kBank0 = 0x4000;
inline constexpr uint32_t kBank1 = 0xA000;
// The signed bank image (what goes into a bank): 95 27 at 0x100, identity at 0x88, field
// 0x128 = 0x1000 (config block), 0x12C = its length, 0x130 = version.
Bytes BankImage(size_t size, Identity id, uint32_t version, uint32_t configBlock = 0x1000);
// The same with a signed length (field 0x12C) shorter than the bank: an unsigned tail.
Bytes BankImageWithTail(size_t size, size_t signedLength, Identity id, uint32_t version);
// Kind-3 image: the bank header (no bank active), filler to 0x3000, the bank image, then
// the signature area made for SHA-256 of the bank image's signed length (field 0x12C).
Bytes StagedImage(const Bytes &bank, const Signer &sign, uint32_t headerVersion = 7, uint32_t bank0 = kBank0,
                  uint32_t bank1 = kBank1);
// Flash of a staged controller with Active naming bank 0 (holding Bank, version
// BankVersion) or 0xFF.
Bytes StagedFlash(size_t flashSize, const Bytes &bank, uint32_t bankVersion, uint8_t active = 0,
                  uint32_t headerVersion = 7, uint32_t bank0 = kBank0, uint32_t bank1 = kBank1);
// Plain signed image of kind 0: Size bytes (at least 0x1004; the identity at 0x88, which
// "VEKO" at the configuration block 0x1000 makes the one the intake reads), its 50-byte
// trailer (fields 0x120, 0x124 and 0x12C set for it), then the signature area.
Bytes SignedPlainImage(size_t size, Identity id);

std::array<uint8_t, 32> Sha256(const uint8_t *data, size_t size);
// A staged controller's bank check: it takes a bank only when the digest handed over is
// SHA-256 of it (platform::CameraFirmwareConfig::CheckBank).
BOOLEAN BankMatchesDigest(VOID *Context, const UINT8 Digest[32], const UINT8 *Bank, UINT32 Length);

}  // namespace camera::testing
