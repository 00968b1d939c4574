// SetupPopupProtocol: the platform's pop-up service for setup (message boxes and the text
// editor). Its members take no This pointer; only the ones setup calls are typed.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID SetupPopupProtocolGuid = {
    0xb8c7206a, 0x9adc, 0x4d4b, {0x9b, 0x53, 0xcc, 0xaf, 0x64, 0x1a, 0x56, 0x5d}};

#define POPUP_LINE_TEXT 0
#define POPUP_LINE_HINT 1

#pragma pack(push, 1)
struct PopupLine {
  UINT8 Kind;  // POPUP_LINE_TEXT or POPUP_LINE_HINT
  UINT8 Reserved[4];
  const CHAR16 *Text;
};
#pragma pack(pop)
static_assert(sizeof(PopupLine) == 13, "a pop-up line is 13 bytes, packed");
static_assert(offsetof(PopupLine, Text) == 5);

struct PopupButton {
  const CHAR16 *Text;
  UINT64 Value;
};
static_assert(sizeof(PopupButton) == 16);

// Lines: array of line pointers ended by a NULL slot. Buttons: array of button pointers
// (setup passes exactly one). Selection receives the chosen button's Value.
typedef EFI_STATUS(EFIAPI *SETUP_POPUP_MESSAGE_BOX)(const CHAR16 *Title, VOID *Reserved1, PopupLine **Lines,
                                                    PopupButton **Buttons, VOID *Reserved2, BOOLEAN Flag1,
                                                    BOOLEAN Flag2, UINT16 Arg1, UINT64 *Selection, UINT8 Arg2,
                                                    UINT16 Arg3, BOOLEAN Flag3);

struct SetupPopupProtocol {
  VOID *Reserved1[4];        // members 1-4: not used by setup
  VOID *InputDialog;         // member 5: the text editor's dialog
  VOID *Reserved6[10];       // members 6-15
  SETUP_POPUP_MESSAGE_BOX MessageBox;  // member 16
};
static_assert(offsetof(SetupPopupProtocol, InputDialog) == 32);
static_assert(offsetof(SetupPopupProtocol, MessageBox) == 120);
