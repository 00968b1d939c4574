// The platform's password dialog: asks for a password in a modal box, and shows a list of
// message lines with buttons. Its entries take no This pointer.
//
// Buffer contract: an entered password comes back NUL-terminated in a pool buffer that
// holds at least the *Length characters typed and the terminator (how much more is the
// dialog's business). The caller owns it: it wipes those (*Length + 1) characters and
// frees it.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID PasswordDialogProtocolGuid = {
    0x6cfcb09a, 0xa74d, 0x4cc2, {0xb5, 0x80, 0x50, 0xe5, 0x68, 0x79, 0x88, 0xcf}};

inline constexpr UINT16 kPasswordDialogMaxCharacters = 32;
// The largest entry with its terminator.
inline constexpr UINTN kPasswordDialogEntryBytes = (kPasswordDialogMaxCharacters + 1) * sizeof(CHAR16);

// Masked: 1 shows the typed characters as asterisks. PromptLines: PromptLineCount texts.
// MaxLength above kPasswordDialogMaxCharacters is taken as that. On EFI_SUCCESS *Entry is
// NULL with *Length 0 when nothing was typed, else the buffer described above.
// EFI_ABORTED: the user gave up (Escape); *Entry is NULL.
typedef EFI_STATUS(EFIAPI *PASSWORD_DIALOG_PROMPT)(const CHAR16 *Title, UINT8 Masked,
                                                   const CHAR16 *const *PromptLines, UINT8 PromptLineCount,
                                                   UINT16 MaxLength, UINT16 *Length, CHAR16 **Entry);
// Flags: 0. Selected: NULL, or receives the index of the button pressed.
typedef EFI_STATUS(EFIAPI *PASSWORD_DIALOG_SHOW_MESSAGE_LIST)(const CHAR16 *Title, UINT8 LineCount,
                                                              const CHAR16 *const *Lines, UINT8 ButtonCount,
                                                              const CHAR16 *const *Buttons, UINT16 Flags,
                                                              UINT8 *Selected);

struct PASSWORD_DIALOG_PROTOCOL {
  PASSWORD_DIALOG_PROMPT PromptPassword;
  PASSWORD_DIALOG_SHOW_MESSAGE_LIST ShowMessageList;
};
