// The platform's SMM handler that checks and stores manufacturing data, reached through
// EFI_SMM_COMMUNICATION_PROTOCOL: handler GUID, message data and the stores behind it.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID SmmManufacturingDataHandlerGuid = {
    0x3b46cda7, 0x0bd6, 0x4323, {0xa0, 0x3b, 0xbd, 0xf9, 0x4a, 0x02, 0x3f, 0x0a}};

// Message data (MessageLength 24). Text is the address of a NUL-terminated UCS-2 text in a
// communication region of its own, or 0; Status goes out as EFI_INVALID_PARAMETER and
// the handler answers in it.
struct SMM_MANUFACTURING_DATA {
  UINT8 Command;
  UINT8 Reserved[7];
  UINT64 Text;
  UINT64 Status;
};
static_assert(sizeof(SMM_MANUFACTURING_DATA) == 24);
static_assert(offsetof(SMM_MANUFACTURING_DATA, Text) == 8);
static_assert(offsetof(SMM_MANUFACTURING_DATA, Status) == 16);

#define SMM_MANUFACTURING_CHECK_FACTORY_CONFIG 0  // check the "FactoryConfig" text
#define SMM_MANUFACTURING_STORE_FACTORY_CONFIG 1  // store it into "FactoryConfig"
#define SMM_MANUFACTURING_STORE_BUILD_ID 2        // store the text into "BuildId"

// The stores behind commands 1 and 2 (UEFI variables under ManufacturingVariableGuid):
// one UCS-2 text field at offset 0, zero-filled behind its text. A capacity counts
// characters including the terminator, so a text has at most capacity - 1 characters.
#define SMM_FACTORY_CONFIG_SIZE 500
#define SMM_FACTORY_CONFIG_TEXT_CAPACITY 250
#define SMM_BUILD_ID_SIZE 112
#define SMM_BUILD_ID_TEXT_CAPACITY 55  // the last 2 bytes of the store are not part of it
