// PCD_PROTOCOL: dynamic platform configuration database access. Only the layout matters
// to callers; every slot is in its place.
#pragma once

#include "uefi/uefi.h"

// Reads, writes and watches platform configuration values by token number. Plain calls use the
// platform's local token space, while their Ex counterparts take a GUID naming another space. The
// Get calls return the value itself and so have no way to report an error, whereas the Set calls
// return a status. Since callers reach a slot by offset, entries must not be reordered or dropped,
// even unused ones.
inline constexpr EFI_GUID PcdProtocolGuid = {
    0x11b34006, 0xd85b, 0x4d0a, {0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7}};

// Called when a watched token is set; TokenData points to the new value, TokenDataSize bytes long.
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                            UINTN TokenDataSize);

struct PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);

  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  // Returns a pointer to the stored data without its length; ask GetSize with the same token for
  // that.
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);

  UINT8(EFIAPI *Get8Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(const EFI_GUID *Guid, UINTN TokenNumber);

  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  // SizeOfBuffer goes both ways: if the data exceeds the token's maximum size, the call fails and
  // leaves that maximum here.
  EFI_STATUS(EFIAPI *SetPtr)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI *Set8Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

  EFI_STATUS(EFIAPI *CallbackOnSet)(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Needs the same Guid, token and function pointer that were given to CallbackOnSet.
  EFI_STATUS(EFIAPI *CancelCallback)(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK CallBackFunction);
  // Start with *TokenNumber zero and feed the result back in; zero returned means the walk is
  // over.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  // Walks the token spaces in the same way, starting from a null *Guid.
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
// Slots before Set64: SetSku, seven Get, seven GetEx, then Set8, Set16 and Set32, which makes 18.
static_assert(offsetof(PCD_PROTOCOL, Set64) == 18 * 8);
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8);
