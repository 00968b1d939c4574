/*
 * Moves a variable store's data between the form browser and a plain byte block. The browser deals
 * in configuration text without a header, while the routing protocol converts text that has one,
 * so reading puts a placeholder header in front and writing strips it again. Both directions go
 * through BrowserDataExchange and report failure when the browser or the routing protocol is
 * absent.
 */
#include "setup/hii/browser_data.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/strings.h"
#include "setup/core/setup_state.h"
#include "setup/hii/bounded_strings.h"
#include "uefi/protocol/form_browser2.h"
#include "uefi/protocol/hii_config_routing.h"

namespace setup {

namespace {

EFI_FORM_BROWSER2_PROTOCOL *gFormBrowser;  // held for the driver's life once found

// Only a successful lookup is kept; after a failure the next call tries again.
EFI_FORM_BROWSER2_PROTOCOL *FormBrowser() {
  if (gFormBrowser == nullptr) {
    VOID *iface = nullptr;
    if (gBS->LocateProtocol(&EfiFormBrowser2ProtocolGuid, nullptr, &iface) == EFI_SUCCESS)
      gFormBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(iface);
  }
  return gFormBrowser;
}

}  // namespace

VOID ResetBrowserData() { gFormBrowser = nullptr; }

// With a null Text the result is a new pool buffer that the caller must free. Otherwise Text is
// sent and the same pointer comes back, so there is nothing new to free. Null means failure both
// ways.
CHAR16 *BrowserDataExchange(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, CHAR16 *Text) {
  EFI_FORM_BROWSER2_PROTOCOL *browser = FormBrowser();
  if (browser == nullptr) return nullptr;
  UINTN size = 0;
  if (Text != nullptr) {
    EFI_STATUS s = browser->BrowserCallback(browser, &size, Text, FALSE, VarStoreGuid, VarStoreName);
    return s == EFI_SUCCESS ? Text : nullptr;
  }
  // The size is asked with a buffer of none: a firmware's browser refuses a NULL buffer.
  CHAR16 none[1] = {0};
  EFI_STATUS s = browser->BrowserCallback(browser, &size, none, TRUE, VarStoreGuid, VarStoreName);
  // Success with no room means an empty text, returned as a real buffer so it differs from
  // failure.
  if (s == EFI_SUCCESS) return static_cast<CHAR16 *>(PoolAllocZero(sizeof(CHAR16)));
  if (s != EFI_BUFFER_TOO_SMALL || size > kMaxStringCharacters * sizeof(CHAR16)) return nullptr;
  // One character more than asked for: the text ends inside the buffer whatever came back.
  UINTN given = size;
  CHAR16 *text = static_cast<CHAR16 *>(PoolAllocZero(size + sizeof(CHAR16)));
  if (text == nullptr) return nullptr;
  s = browser->BrowserCallback(browser, &given, text, TRUE, VarStoreGuid, VarStoreName);
  if (s != EFI_SUCCESS) {
    PoolFree(text);
    return nullptr;
  }
  return text;
}

BOOLEAN GetBrowserBlock(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, UINTN BlockSize, UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = gSetup.HiiConfigRouting;
  CHAR16 *text = BrowserDataExchange(VarStoreGuid, VarStoreName, nullptr);
  if (text == nullptr) return FALSE;
  // The 4 extra bytes hold the "&" and the NUL.
  UINTN size = (StrLenBounded(text, kMaxStringCharacters) + kPlaceholderConfigHeaderChars) * 2 + 4;
  CHAR16 *config = static_cast<CHAR16 *>(PoolAllocZero(size));
  UINTN written = config != nullptr ? FormatUcs2(config, size, u"%s&%s", kPlaceholderConfigHeader, text) : 0;
  PoolFree(text);
  BOOLEAN ok = FALSE;
  if (written != 0 && routing != nullptr) {
    EFI_STRING progress = nullptr;
    UINTN blockSize = BlockSize;
    ok = routing->ConfigToBlock(routing, config, Block, &blockSize, &progress) == EFI_SUCCESS;
  }
  PoolFree(config);
  return ok;
}

BOOLEAN SetBrowserBlock(const EFI_GUID *VarStoreGuid, const CHAR16 *VarStoreName, UINTN BlockSize, const UINT8 *Block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = gSetup.HiiConfigRouting;
  // 66 bytes are 33 characters: 16 for "&OFFSET=0&WIDTH=", 16 hex digits and the NUL.
  UINTN size = kPlaceholderConfigHeaderChars * 2 + 66;
  CHAR16 *request = static_cast<CHAR16 *>(PoolAllocZero(size));
  if (request == nullptr) return FALSE;
  FormatUcs2(request, size, u"%s&OFFSET=0&WIDTH=%016LX", kPlaceholderConfigHeader, static_cast<UINT64>(BlockSize));
  EFI_STRING config = nullptr, progress = nullptr;
  // A missing protocol becomes an error status, so request is still freed below.
  EFI_STATUS s = routing != nullptr ? routing->BlockToConfig(routing, request, Block, BlockSize, &config, &progress)
                                    : EFI_NOT_FOUND;
  PoolFree(request);
  if (s != EFI_SUCCESS || config == nullptr) {
    PoolFree(config);
    return FALSE;
  }
  // Past the placeholder header and its "&".
  BOOLEAN ok = FALSE;
  // True only if at least one character follows the "&"; otherwise nothing is sent and the result
  // is FALSE.
  if (StrLenBounded(config, kPlaceholderConfigHeaderChars + 2) > kPlaceholderConfigHeaderChars + 1)
    ok = BrowserDataExchange(VarStoreGuid, VarStoreName, config + kPlaceholderConfigHeaderChars + 1) != nullptr;
  PoolFree(config);
  return ok;
}

}  // namespace setup
