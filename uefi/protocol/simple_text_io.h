// The console protocols' GUIDs and EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL (the plain input and
// output tables are in uefi/system_table.h).
#pragma once

#include "uefi/system_table.h"

// Names the console protocols and declares the extended keyboard input, which reports shift and
// toggle state along with the key. A caller waits on WaitForKeyEx and then fetches the key with
// ReadKeyStrokeEx, or registers a function to be called for a particular key.
inline constexpr EFI_GUID EfiSimpleTextInProtocolGuid = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EfiSimpleTextOutProtocolGuid = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EfiSimpleTextInputExProtocolGuid = {
    0xdd9e7534, 0x7762, 0x4698, {0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa}};

// Scan codes of EFI_INPUT_KEY.
#define SCAN_NULL 0x00
#define SCAN_UP 0x01
#define SCAN_DOWN 0x02
#define SCAN_RIGHT 0x03
#define SCAN_LEFT 0x04
#define SCAN_HOME 0x05
#define SCAN_END 0x06
#define SCAN_INSERT 0x07
#define SCAN_DELETE 0x08
#define SCAN_PAGE_UP 0x09
#define SCAN_PAGE_DOWN 0x0A
// Function keys are consecutive, so F5, which has no define here, is 0x0B + 4 = 0x0F.
#define SCAN_F1 0x0B
#define SCAN_F10 0x14
#define SCAN_F11 0x15
#define SCAN_F12 0x16
#define SCAN_ESC 0x17

// Unless this bit is set in KeyShiftState, its other bits say nothing. EFI_TOGGLE_STATE_VALID does
// the same for KeyToggleState.
#define EFI_SHIFT_STATE_VALID 0x80000000u
#define EFI_TOGGLE_STATE_VALID 0x80u

typedef UINT8 EFI_KEY_TOGGLE_STATE;

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
// 4 bytes of key, then 4 of shift state, 1 of toggle state and 3 of padding.
static_assert(sizeof(EFI_KEY_DATA) == 12);

typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(EFI_KEY_DATA *KeyData);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification);
  // Doesn't wait: with no key pending it returns EFI_NOT_READY.
  EFI_STATUS(EFIAPI *ReadKeyStrokeEx)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
  // An event to pass to WaitForEvent, not a function.
  EFI_EVENT WaitForKeyEx;
  EFI_STATUS(EFIAPI *SetState)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *KeyToggleState);
  // Keep NotifyHandle, as UnregisterKeyNotify needs it to end the registration.
  EFI_STATUS(EFIAPI *RegisterKeyNotify)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                        EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle);
  EFI_STATUS(EFIAPI *UnregisterKeyNotify)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle);
};
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 0x28);
