// Stand-in for the platform's dynamic PCD database (PCD_PROTOCOL). There is no build-time
// database behind it: a token comes into being with its first Set, which fixes its size,
// and a later Set of another size is refused. Tokens of the plain entries live in the
// default token space; the Ex entries name their space by GUID. Freestanding: the same
// code runs in the simulation and inside real firmware.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/pcd.h"

namespace platform {

struct PcdToken {
  BOOLEAN InUse;
  BOOLEAN HasSpace;   // FALSE: the default token space
  EFI_GUID Space;
  UINTN Number;
  UINTN Size;         // 1, 2, 4, 8 for the sized entries; any up to kMaxPtrSize for a pointer
  BOOLEAN IsPointer;
  BOOLEAN IsBool;
  UINT64 Value;       // the sized and boolean entries
  UINTN SetCount;     // successful Sets, the first one included
};

struct PcdCallback {
  BOOLEAN InUse;
  BOOLEAN HasSpace;
  EFI_GUID Space;
  UINTN Number;
  PCD_PROTOCOL_CALLBACK Function;
};

struct PcdService {
  static constexpr UINTN kMaxTokens = 64;
  static constexpr UINTN kMaxPtrSize = 64;
  static constexpr UINTN kMaxCallbacks = 8;

  PCD_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINTN Sku;
  PcdToken Tokens[kMaxTokens];
  UINT8 PtrData[kMaxTokens][kMaxPtrSize];
  PcdCallback Callbacks[kMaxCallbacks];
  UINTN GetCount;          // every Get, also of unknown tokens
  UINTN UnknownGetCount;   // Gets of tokens never set (answered with 0)
};

// The one instance: the protocol's entries take no This pointer.
PcdService &PcdServiceInstance();

// Clears every token and callback and fills the protocol table.
VOID ResetPcdService();

// Installs the protocol on a new handle.
EFI_STATUS InstallPcdService(EFI_BOOT_SERVICES *BootServices);

// The token of the default space (Space NULL) or of the named space; NULL when never set.
const PcdToken *FindPcdToken(const EFI_GUID *Space, UINTN Number);

}  // namespace platform
