/*
 * Implements a simple text output protocol that draws into memory. InitTextScreen fills the table
 * and clears the grid; from then on OutputString places characters with the current attribute and
 * moves the cursor, wrapping and scrolling as needed. Cursor and attribute live in Mode, which
 * callers can read through the protocol, while WrapPending is kept beside it and is dropped by
 * whatever moves the cursor explicitly. TextScreenRow reads one row back as UTF-8.
 */
#include "platform/console/text_screen.h"

namespace platform {
namespace {

constexpr UINT8 kDefaultAttribute = 0x07;  // EFI_LIGHTGRAY on EFI_BLACK

TextScreen *ScreenOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return (TextScreen *)This; }

// Fills with the attribute in force, so a caller that wants another colour sets it first, as Reset
// does. WrapPending is left to the callers, which clear it before calling.
VOID Clear(TextScreen *s) {
  for (UINTN r = 0; r < TextScreen::kRows; ++r) {
    for (UINTN c = 0; c < TextScreen::kColumns; ++c) {
      s->Cells[r][c] = u' ';
      s->Attributes[r][c] = (UINT8)s->Mode.Attribute;
    }
  }
  s->Mode.CursorColumn = 0;
  s->Mode.CursorRow = 0;
}

VOID ScrollUp(TextScreen *s) {
  for (UINTN r = 1; r < TextScreen::kRows; ++r) {
    for (UINTN c = 0; c < TextScreen::kColumns; ++c) {
      s->Cells[r - 1][c] = s->Cells[r][c];
      s->Attributes[r - 1][c] = s->Attributes[r][c];
    }
  }
  for (UINTN c = 0; c < TextScreen::kColumns; ++c) {
    s->Cells[TextScreen::kRows - 1][c] = u' ';
    s->Attributes[TextScreen::kRows - 1][c] = (UINT8)s->Mode.Attribute;
  }
}

// Keeps the column, as a bare line feed does. On the bottom row the text moves up instead and the
// cursor row stays at 24.
VOID LineFeed(TextScreen *s) {
  if ((UINTN)s->Mode.CursorRow + 1 < TextScreen::kRows) {
    s->Mode.CursorRow++;
  } else {
    ScrollUp(s);
  }
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  TextScreen *s = ScreenOf(This);
  s->Mode.Attribute = kDefaultAttribute;
  s->Mode.Mode = 0;
  s->WrapPending = FALSE;
  Clear(s);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  TextScreen *s = ScreenOf(This);
  s->Outputs++;
  for (; *String; ++String) {
    CHAR16 ch = *String;
    if (ch == u'\r') {
      s->Mode.CursorColumn = 0;
      // After 80 characters on row 3, CR LF leads to row 4, column 0. Were the wrap still pending
      // then, the next character would skip on to row 5.
      s->WrapPending = FALSE;
    } else if (ch == u'\n') {
      LineFeed(s);
      s->WrapPending = FALSE;
    } else if (ch == 0x08) {
      // While a wrap is pending the cursor still stands on column 79, so backspace only cancels
      // the wrap and the next character replaces the one there. Backspace itself erases nothing.
      if (s->WrapPending) {
        s->WrapPending = FALSE;
      } else if (s->Mode.CursorColumn > 0) {
        s->Mode.CursorColumn--;
      }
    } else {
      // The 81st character of a line carries out the wrap that the 80th left pending. On row 24
      // the screen scrolls here, and the character lands in column 0 of the fresh bottom row.
      if (s->WrapPending) {
        s->Mode.CursorColumn = 0;
        LineFeed(s);
        s->WrapPending = FALSE;
      }
      s->Cells[s->Mode.CursorRow][s->Mode.CursorColumn] = ch;
      s->Attributes[s->Mode.CursorRow][s->Mode.CursorColumn] = (UINT8)s->Mode.Attribute;
      if ((UINTN)s->Mode.CursorColumn + 1 < TextScreen::kColumns) {
        s->Mode.CursorColumn++;
      } else {
        s->WrapPending = TRUE;
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *String) {
  return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = TextScreen::kColumns;
  *Rows = TextScreen::kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  ScreenOf(This)->WrapPending = FALSE;
  Clear(ScreenOf(This));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  ScreenOf(This)->Mode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ScreenOf(This)->WrapPending = FALSE;
  Clear(ScreenOf(This));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  if (Column >= TextScreen::kColumns || Row >= TextScreen::kRows) return EFI_UNSUPPORTED;
  TextScreen *s = ScreenOf(This);
  s->Mode.CursorColumn = (INT32)Column;
  s->Mode.CursorRow = (INT32)Row;
  s->WrapPending = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ScreenOf(This)->Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// The ASCII stand-in of a frame or arrow character, 0 for any other character.
CHAR8 FrameAscii(CHAR16 ch) {
  switch (ch) {
    case 0x2500: case 0x2550: return '-';
    case 0x2502: case 0x2551: return '|';
    case 0x2191: case 0x25B2: return '^';
    case 0x2193: case 0x25BC: return 'v';
    case 0x2190: case 0x25C4: return '<';
    case 0x2192: case 0x25BA: return '>';
    case 0x2588: case 0x2591: case 0x2592: case 0x2593: return '#';
    default: break;
  }
  if (ch >= 0x2500 && ch <= 0x257F) return '+';  // corners and joints of both frame styles
  return 0;
}

}  // namespace

VOID InitTextScreen(TextScreen *Screen) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &p = Screen->Protocol;
  p.Reset = Reset;
  p.OutputString = OutputString;
  p.TestString = TestString;
  p.QueryMode = QueryMode;
  p.SetMode = SetMode;
  p.SetAttribute = SetAttribute;
  p.ClearScreen = ClearScreen;
  p.SetCursorPosition = SetCursorPosition;
  p.EnableCursor = EnableCursor;
  // Points into the same structure, so a copied TextScreen would still report the first one's
  // mode. Initialise it where it will stay.
  p.Mode = &Screen->Mode;
  Screen->Mode.MaxMode = 1;
  Screen->Mode.CursorVisible = TRUE;
  Screen->Outputs = 0;
  Reset(&p, FALSE);
}

UINTN TextScreenRow(const TextScreen *Screen, UINTN Row, CHAR8 *Out) {
  UINTN at = 0, end = 0;
  if (Row < TextScreen::kRows) {
    for (UINTN c = 0; c < TextScreen::kColumns; ++c) {
      CHAR16 ch = Screen->Cells[Row][c];
      CHAR8 frame = FrameAscii(ch);
      if (frame != 0) {
        Out[at++] = frame;
      } else if (ch < 0x20 || ch == 0x7F || (ch >= 0xD800 && ch <= 0xDFFF)) {
        Out[at++] = '?';
      } else if (ch < 0x80) {
        Out[at++] = (CHAR8)ch;
      } else if (ch < 0x800) {
        Out[at++] = (CHAR8)(0xC0 | ch >> 6);
        Out[at++] = (CHAR8)(0x80 | (ch & 0x3F));
      } else {
        // Three bytes is the most one cell can need, hence the 80 * 3 + 1 of kRowBytes. For
        // example, 0x20AC becomes E2 82 AC.
        Out[at++] = (CHAR8)(0xE0 | ch >> 12);
        Out[at++] = (CHAR8)(0x80 | ((ch >> 6) & 0x3F));
        Out[at++] = (CHAR8)(0x80 | (ch & 0x3F));
      }
      // Follows the last cell that is not a space, so spaces inside the row stay and those after
      // it are cut: "OK" and 78 spaces leave at at 80 and end at 2.
      if (ch != u' ') end = at;
    }
  }
  Out[end] = 0;
  return end;
}

}  // namespace platform
