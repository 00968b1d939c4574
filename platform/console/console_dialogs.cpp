/*
 * Draws a framed box in the middle of the text console and loops on keys until Enter or Esc. Each
 * dialog asks for a size that fits its texts, DrawFrame clamps it to the screen, and later drawing
 * uses the returned Box, not the size asked for. PutCentered and PutLeft count rows from the first
 * one inside the frame, Put from the top of the screen.
 */
#include "platform/console/console_dialogs.h"

#include "common/globals.h"
#include "uefi/protocol/simple_text_io.h"

namespace platform {
namespace {

constexpr UINTN kMaxWidth = 76;  // inside the frame
constexpr UINTN kDialogAttribute = 0x1F;  // white on blue

UINTN TextLength(const CHAR16 *Text) {
  // Null counts as empty, and the cap bounds the scan.
  UINTN n = 0;
  while (Text && Text[n] && n < 1000) ++n;
  return n;
}

// Left and Top are the frame's own corner, so the inside starts one further.
struct Box {
  UINTN Left, Top, Width, Height;  // Width and Height inside the frame
};

// Copies the text because OutputString needs a terminator and a slice has none. The buffer fits a
// full frame row: 76 inside, 2 borders, 1 terminator.
VOID Put(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Length) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = gST->ConOut;
  CHAR16 piece[kMaxWidth + 3];
  if (Length > kMaxWidth + 2) Length = kMaxWidth + 2;
  for (UINTN i = 0; i < Length; ++i) piece[i] = Text[i];
  piece[Length] = 0;
  out->SetCursorPosition(out, Column, Row);
  out->OutputString(out, piece);
}

// Clears the box's area and draws its frame; rows inside are blank.
Box DrawFrame(UINTN Width, UINTN Height) {
  UINTN columns = 80, rows = 25;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = gST->ConOut;
  out->QueryMode(out, out->Mode->Mode, &columns, &rows);
  if (Width > kMaxWidth) Width = kMaxWidth;
  if (Width + 2 > columns) Width = columns - 2;
  if (Height + 2 > rows) Height = rows - 2;
  // On 80 by 25, a box of 20 by 5 gets Left (80 - 22) / 2 = 29 and Top (25 - 7) / 2 = 9.
  Box b{(columns - Width - 2) / 2, (rows - Height - 2) / 2, Width, Height};
  out->SetAttribute(out, kDialogAttribute);
  CHAR16 line[kMaxWidth + 3];
  for (UINTN r = 0; r < Height + 2; ++r) {
    BOOLEAN edge = r == 0 || r == Height + 1;
    line[0] = r == 0 ? 0x250C : r == Height + 1 ? 0x2514 : 0x2502;
    for (UINTN c = 1; c <= Width; ++c) line[c] = edge ? 0x2500 : u' ';
    line[Width + 1] = r == 0 ? 0x2510 : r == Height + 1 ? 0x2518 : 0x2502;
    Put(b.Left, b.Top + r, line, Width + 2);
  }
  return b;
}

VOID PutCentered(const Box &B, UINTN Row, const CHAR16 *Text) {
  UINTN n = TextLength(Text);
  if (n > B.Width) n = B.Width;
  Put(B.Left + 1 + (B.Width - n) / 2, B.Top + 1 + Row, Text, n);
}

VOID PutLeft(const Box &B, UINTN Row, const CHAR16 *Text) {
  UINTN n = TextLength(Text);
  if (n > B.Width - 2) n = B.Width - 2;
  Put(B.Left + 2, B.Top + 1 + Row, Text, n);
}

EFI_INPUT_KEY WaitKey() {
  EFI_INPUT_KEY key{};
  for (;;) {
    UINTN index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index);
    // A signalled event may still yield no key; then wait again.
    if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &key))) return key;
  }
}

}  // namespace

BOOLEAN ConsoleMessageBox(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount, const CHAR16 *Button) {
  UINTN width = TextLength(Title);
  for (UINTN i = 0; i < LineCount; ++i) {
    if (TextLength(Lines[i]) + 2 > width) width = TextLength(Lines[i]) + 2;
  }
  if (TextLength(Button) + 4 > width) width = TextLength(Button) + 4;
  // Title, a rule, the lines, a blank row and the button.
  Box b = DrawFrame(width + 2, LineCount + 4);
  PutCentered(b, 0, Title);
  CHAR16 rule[kMaxWidth + 1];
  for (UINTN c = 0; c < b.Width; ++c) rule[c] = 0x2500;
  Put(b.Left + 1, b.Top + 2, rule, b.Width);
  // Two lines give Height 6: lines in rows 2 and 3, a blank row 4, the button in row 5. In a
  // clamped box the bound keeps lines off the button's row.
  for (UINTN i = 0; i < LineCount && i + 4 <= b.Height; ++i) PutLeft(b, 2 + i, Lines[i]);
  CHAR16 button[kMaxWidth + 1];
  UINTN n = 0;
  button[n++] = u'[';
  for (UINTN i = 0; Button && Button[i] && n + 2 < kMaxWidth; ++i) button[n++] = Button[i];
  button[n++] = u']';
  button[n] = 0;
  PutCentered(b, b.Height - 1, button);
  for (;;) {
    EFI_INPUT_KEY key = WaitKey();
    if (key.UnicodeChar == 0x0D) return TRUE;
    if (key.ScanCode == SCAN_ESC) return FALSE;
  }
}

BOOLEAN ConsoleReadLine(const CHAR16 *Prompt, BOOLEAN Masked, CHAR16 *Out, UINTN MaxChars) {
  UINTN width = TextLength(Prompt) + 2;
  if (MaxChars + 4 > width) width = MaxChars + 4;
  Box b = DrawFrame(width, 3);
  PutLeft(b, 0, Prompt);
  UINTN n = 0;
  for (UINTN i = 0; i <= MaxChars; ++i) Out[i] = 0;
  for (;;) {
    CHAR16 echo[kMaxWidth + 1];
    UINTN shown = n < b.Width - 2 ? n : b.Width - 2;
    // Shows the tail of a long entry: 12 characters in 10 columns start at Out[2]. Underscores
    // fill the rest, which also erases what Backspace removed.
    for (UINTN i = 0; i < b.Width - 2; ++i) echo[i] = i < shown ? (Masked ? u'*' : Out[n - shown + i]) : u'_';
    echo[b.Width - 2] = 0;
    PutLeft(b, 2, echo);
    EFI_INPUT_KEY key = WaitKey();
    if (key.UnicodeChar == 0x0D) return TRUE;
    if (key.ScanCode == SCAN_ESC) {
      // Wipes the whole buffer so an abandoned password does not stay in it.
      for (UINTN i = 0; i <= MaxChars; ++i) Out[i] = 0;
      return FALSE;
    }
    if (key.UnicodeChar == 0x08) {
      if (n > 0) Out[--n] = 0;
    } else if (key.UnicodeChar >= 0x20 && n < MaxChars) {
      Out[n++] = key.UnicodeChar;
      Out[n] = 0;
    }
  }
}

}  // namespace platform
