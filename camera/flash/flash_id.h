// The SPI flash chips the camera controllers are built with, by their answers to the
// three identification opcodes.
#pragma once

#include "uefi/uefi.h"

namespace camera {

#define FLASH_ID_OPCODE_JEDEC 0x9F
#define FLASH_ID_OPCODE_MANUFACTURER 0x90
#define FLASH_ID_OPCODE_SIGNATURE 0xAB

#define FLASH_INDEX_UNKNOWN 0
#define FLASH_INDEX_MAX 74

// Flash index for a 3-byte identification reply to Opcode; 0 when not in the table.
UINT8 MatchFlashId(const UINT8 Bytes[3], UINT8 Opcode);

// Size in bytes of the chip, from the density byte of its JEDEC answer; 0 when the
// table does not tell (no JEDEC row, or a byte that is not a density).
UINT32 FlashCapacity(UINT8 FlashIndex);

// Which opcode table the controller is loaded with for this flash.
UINT8 FlashCommandSetType(UINT8 FlashIndex);

}  // namespace camera
