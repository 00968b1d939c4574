// Dialogs drawn on the system table's text console and answered from its keyboard, as a
// platform's pop-up and password services show them inside firmware: a framed box in the
// middle of the screen. Freestanding; the console is whatever gST holds when they run.
#pragma once

#include "uefi/uefi.h"

namespace platform {

// A message box: the title, the lines, one button; returns when Enter or Esc is pressed
// (TRUE for Enter). Texts wider than the screen are cut.
BOOLEAN ConsoleMessageBox(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount, const CHAR16 *Button);

// A one-line entry box under Prompt: printable characters are taken up to MaxChars (the
// rest are dropped), Backspace removes the last, Enter ends the entry and Esc abandons it.
// Masked entries are echoed as '*'. Out holds MaxChars + 1 characters, all zeroed before
// the entry, so what follows the text is zero. FALSE when the entry was abandoned (Out then holds no character).
BOOLEAN ConsoleReadLine(const CHAR16 *Prompt, BOOLEAN Masked, CHAR16 *Out, UINTN MaxChars);

}  // namespace platform
