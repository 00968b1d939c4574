// EFI_FORM_BROWSER2_PROTOCOL.
#pragma once

#include "uefi/base.h"
#include "uefi/format/ifr.h"
#include "uefi/protocol/hii_config_access.h"

// Lets a driver have its HII forms shown to the user and, while they are shown, exchange values
// with the browser. SendForm runs the display; BrowserCallback is meant for a driver's config
// access callback during that time, when the browser holds edits not yet saved.
inline constexpr EFI_GUID EfiFormBrowser2ProtocolGuid = {
    0xb9d4c360, 0xbcfb, 0x4f9b, {0x92, 0x98, 0x53, 0xc1, 0x36, 0x98, 0x22, 0x58}};

// Bounds are in character cells, not pixels.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL {
  // Handle points to an array of HandleCount HII handles. A null ScreenDimensions lets the browser
  // use the whole screen, and ActionRequest may be null if the caller doesn't need to know whether
  // a reset was requested.
  EFI_STATUS(EFIAPI *SendForm)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                               UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                               const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // Reads (RetrieveData TRUE) or writes the browser's current copy of a varstore as a
  // <ConfigResp>-style text; ResultsDataSize is in bytes.
  EFI_STATUS(EFIAPI *BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                      EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                      const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
};
static_assert(offsetof(EFI_FORM_BROWSER2_PROTOCOL, BrowserCallback) == 0x08);
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 0x10);
