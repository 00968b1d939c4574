// Messages to the platform's SMM handlers through EFI_SMM_COMMUNICATION_PROTOCOL, with
// communication buffers claimed from the PI SMM communication region table.
#pragma once

#include "uefi/uefi.h"

// A manufacturing-data request as the caller fills it; its 24 bytes are the message data.
struct ManufacturingDataRequest {
  UINT8 Command;      // 0 check "FactoryConfig", 1 store "FactoryConfig", 2 store "BuildId"
  UINT8 Reserved[7];
  CHAR16 *Text;       // NUL-terminated UCS-2 text, or NULL
  EFI_STATUS Status;  // sent as EFI_INVALID_PARAMETER; the platform's answer comes back here
};
static_assert(sizeof(ManufacturingDataRequest) == 24, "manufacturing-data message data is 24 bytes");
static_assert(offsetof(ManufacturingDataRequest, Text) == 8, "text address at data offset 8");
static_assert(offsetof(ManufacturingDataRequest, Status) == 16, "status at data offset 16");

inline constexpr UINT8 kManufacturingCheckFactoryConfig = 0;
inline constexpr UINT8 kManufacturingStoreFactoryConfig = 1;
inline constexpr UINT8 kManufacturingStoreBuildId = 2;

inline constexpr UINT8 kPlatformStateQuery = 0;          // reply: "PlatformSupport" byte 27
inline constexpr UINT8 kPlatformStateClearPwJumper = 1;  // non-zero reply: jumper removed

EFI_STATUS ClaimSmmBuffer(VOID **Buffer, UINTN Size);
EFI_STATUS ClaimSmmCopy(VOID **Buffer, UINTN Size, const VOID *Source);
EFI_STATUS SendSmmBuffer(VOID *Buffer, UINTN *Size);
VOID ReleaseSmmBuffers();

// Message[0] is the sub-function, Message[1] the reply (left as sent when nothing answered).
VOID SendPlatformStateMessage(UINT8 Message[2]);
EFI_STATUS SendManufacturingDataMessage(ManufacturingDataRequest *Request);

// Forgets the cached protocol and any claims, as at load; the entry point calls it first,
// since a platform may run the driver's entry point again in the same address space.
VOID ResetSmmChannel();

// Rules this channel keeps beyond the message layouts:
// - Only descriptors it claimed itself are re-typed, wiped and released; a released one
//   gets back the Attribute it had before the claim. Descriptors follow each other every
//   40 bytes; the table's DescriptorSize field is not used.
// - A request's text is read up to the text capacity of its store (250 characters for
//   commands 0 and 1, "FactoryConfig"; 55 for command 2, "BuildId"; 250 for any other
//   command), so its Text must point to at least that many characters or be terminated
//   earlier. A text that fills the capacity without a terminator is sent whole, the
//   capacity's characters; the copy always carries a terminator.
// - A text that cannot be copied into a region goes out as address 0, as a NULL Text
//   does, and the result is the platform's Status.
// - A claim takes at most 0xFFFFFFFF bytes (the mark's size field); a larger one, a null
//   out pointer or a null request is EFI_INVALID_PARAMETER with nothing claimed or sent.
//   At most four claims are held at once (one message takes two).
