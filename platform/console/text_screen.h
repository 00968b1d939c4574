// A text console that keeps what was drawn as a character grid: an
// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL with one 80 x 25 mode, so that whatever draws on it
// (a form browser, a pop-up) can be read back as plain-text screens. Nothing reaches a
// real display. Freestanding: the same code runs in the simulation and inside firmware.
#pragma once

#include "uefi/uefi.h"

namespace platform {

struct TextScreen {
  static constexpr UINTN kColumns = 80;
  static constexpr UINTN kRows = 25;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: the members find the screen from This
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  CHAR16 Cells[kRows][kColumns];
  UINT8 Attributes[kRows][kColumns];
  // A character written in the last column leaves the cursor there with a wrap pending,
  // as a terminal does: a frame's bottom-right corner must not scroll the screen.
  BOOLEAN WrapPending;
  UINTN Outputs;  // OutputString calls, so a reader can tell whether anything was drawn
};

// Clears the grid and fills the protocol table (mode 0, 80 x 25, light gray on black).
VOID InitTextScreen(TextScreen *Screen);

// One row as UTF-8 into Out (at least kRowBytes): line-drawing characters become '-', '|'
// and '+', arrows and triangles '^', 'v', '<', '>', blocks '#', control characters '?';
// trailing spaces are dropped. Returns the number of bytes before the NUL.
inline constexpr UINTN kRowBytes = TextScreen::kColumns * 3 + 1;
UINTN TextScreenRow(const TextScreen *Screen, UINTN Row, CHAR8 *Out);

// The attribute's foreground colour of a cell (EFI_LIGHTGRAY, EFI_DARKGRAY, ...).
inline UINT8 TextScreenForeground(const TextScreen *Screen, UINTN Row, UINTN Column) {
  return Screen->Attributes[Row][Column] & 0x0F;
}

}  // namespace platform
