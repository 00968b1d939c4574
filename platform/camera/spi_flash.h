// An SPI NOR flash chip as the camera controller sees it: identification answers, a
// status register with block protection, write-enable latch, 4 KiB sector erase to 0xFF
// and page program that can only clear bits. The storage belongs to the caller, so the
// same model runs on the host and inside firmware.
#pragma once

#include "uefi/base.h"

namespace platform {

// One chip of the identification table: what it answers to the three identification
// opcodes (FF FF FF where it gives no answer), how many bytes its write-status command
// takes, and its 4 KiB erase opcode.
struct SpiFlashChip {
  UINT8 Index;  // the table's flash index
  UINT8 JedecId[3];       // answer to 0x9F
  UINT8 ManufacturerId[3];  // answer to 0x90
  UINT8 Signature[3];     // answer to 0xAB
  UINT8 StatusBytes;      // data bytes of the write-status command (1 or 2)
  UINT8 SectorEraseOpcode;
};

// The chip of a flash index, or NULL when the table has none.
const SpiFlashChip *FindSpiFlashChip(UINT8 Index);
// Every chip of the table, in index order.
const SpiFlashChip *SpiFlashChipTable(UINTN *Count);

// SPI opcodes the chips understand.
enum : UINT8 {
  SpiOpWriteStatus = 0x01,
  SpiOpPageProgram = 0x02,
  SpiOpRead = 0x03,
  SpiOpWriteDisable = 0x04,
  SpiOpReadStatus = 0x05,
  SpiOpWriteEnable = 0x06,
  SpiOpFastRead = 0x0B,
  SpiOpReadManufacturerId = 0x90,
  SpiOpReadJedecId = 0x9F,
  SpiOpReadSignature = 0xAB,
};

// Status register 1 bits.
enum : UINT8 {
  SpiStatusBusy = 0x01,
  SpiStatusWriteEnable = 0x02,
  SpiStatusBlockProtect = 0x1C,  // BP0..BP2: any set protects the whole array here
};

struct SpiFlash {
  SpiFlashChip Chip;
  UINT8 *Storage;
  UINT32 Size;
  UINT8 Status1;  // non-volatile protection bits plus the volatile write-enable latch
  UINT8 Status2;

  // What happened, for tests to inspect.
  UINT32 EraseCount;
  UINT32 ProgramCount;
  UINT32 RefusedWrites;  // erase/program/write-status ignored for protection or a missing latch
  UINT32 BadStatusWrites;  // write-status with the wrong number of data bytes

  // Sets up the chip over caller storage; Protected sets all block-protect bits. The
  // storage is left as it is (a fresh chip is usually erased: fill it with 0xFF first).
  VOID Init(const SpiFlashChip &Chip, UINT8 *Storage, UINT32 Size, BOOLEAN Protected);

  BOOLEAN IsProtected() const { return (Status1 & SpiStatusBlockProtect) != 0; }

  // One chip-select cycle: Out bytes are clocked in (opcode first), then InLength bytes
  // are clocked out into In. Unknown opcodes do nothing and answer 0xFF.
  VOID Transact(const UINT8 *Out, UINTN OutLength, UINT8 *In, UINTN InLength);

  // Direct array access for the controller's own flash requests (the controller has
  // already sent write enable where the chip needs it).
  VOID ReadArray(UINT32 Address, UINT8 *Destination, UINTN Length) const;
  BOOLEAN EraseSector(UINT32 Address);
  BOOLEAN ProgramArray(UINT32 Address, const UINT8 *Source, UINTN Length);
};

}  // namespace platform
