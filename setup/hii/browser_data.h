// A variable store's current buffer as the form browser holds it, exchanged through
// EFI_FORM_BROWSER2_PROTOCOL.BrowserCallback and converted with the routing protocol's
// BlockToConfig and ConfigToBlock.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The placeholder ConfigHdr put in front of block elements for the routing protocol.
inline constexpr const CHAR16 *kPlaceholderConfigHeader = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
inline constexpr UINTN kPlaceholderConfigHeaderChars = 55;

// Text given (NULL on failure) or, with Text NULL, the browser's text of the store in a
// new pool string (the caller frees it; empty when the store's text is empty).
CHAR16 *BrowserDataExchange(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, CHAR16 *Text);

// The browser's copy of the store into Block (BlockSize bytes); TRUE when filled.
BOOLEAN GetBrowserBlock(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, UINTN BlockSize, UINT8 *Block);

// Block (BlockSize bytes) as the browser's copy of the store; TRUE when it took it.
BOOLEAN SetBrowserBlock(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, UINTN BlockSize, const UINT8 *Block);

// Forgets the cached form browser (a new boot starts here).
VOID ResetBrowserData();

}  // namespace setup
