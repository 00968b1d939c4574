/*
 * Cuts a long text into rows of near-equal length and sets each through SetItemDirect. Both
 * splitters read "SetupMemFlags" first and leave every row alone if that fails; each changes only
 * its own byte and writes the variable back after the rows are set.
 */
#include "setup/sysinfo/split_lines.h"

#include "common/pool.h"
#include "common/strings.h"
#include "setup/sysinfo/system_info_walk.h"

namespace setup {

namespace {

constexpr UINTN kAssetPairFlag = 0;
constexpr UINTN kFeatureRowsFlag = 1;
// The longest text the rows can take.
constexpr UINTN kMaxSplitCharacters = kRowCharacters * kFeatureByteRows - 1;

// Sets Count characters of Text as the item's string (through a terminated copy).
VOID SetPiece(UINT32 Item, const CHAR16 *Text, UINTN Count) {
  CHAR16 *Piece = static_cast<CHAR16 *>(PoolAlloc((Count + 1) * sizeof(CHAR16)));
  if (Piece == nullptr) return;
  MemCopy(Piece, Text, Count * sizeof(CHAR16));
  Piece[Count] = 0;
  SetItemDirect(Item, Piece);
  PoolFree(Piece);
}

}  // namespace

VOID SplitIntoTwoLines(const CHAR16 *Text, UINT32 FirstItem, UINT32 SecondItem) {
  UINT8 Flags[kSetupMemFlagsSize];
  UINT32 Attributes = 0;
  if (Text == nullptr || !ReadSetupMemFlags(Flags, &Attributes)) return;
  Flags[kAssetPairFlag] = 0;
  UINTN Length = StrLength(Text);
  if (Length > kRowCharacters) {
    Flags[kAssetPairFlag] = 1;
    // The first half takes the odd character: 51 characters split into 26 and 25.
    UINTN First = (Length + 1) / 2;
    SetPiece(SecondItem, Text + First, Length - First);
    SetPiece(FirstItem, Text, First);
  }
  WriteSetupMemFlags(Flags, Attributes);
}

VOID SplitIntoLines(const CHAR16 *Text, const UINT32 Items[kFeatureByteRows]) {
  UINT8 Flags[kSetupMemFlagsSize];
  UINT32 Attributes = 0;
  if (Text == nullptr || !ReadSetupMemFlags(Flags, &Attributes)) return;
  UINTN Length = StrLength(Text);
  // No row text is set here; the caller has already put the whole text in the first item.
  if (Length <= kRowCharacters) {
    Flags[kFeatureRowsFlag] = 1;
  } else if (Length <= kMaxSplitCharacters) {
    // Rounds up: 122 characters need 3 rows. Base is then 40 and Longer 2, so the pieces start at
    // 0, 41 and 82 and have 41, 41 and 40 characters.
    UINTN Rows = (Length + kRowCharacters - 1) / kRowCharacters;
    Flags[kFeatureRowsFlag] = (UINT8)Rows;
    UINTN Base = Length / Rows, Longer = Length % Rows;
    for (UINTN k = Rows; k > 0; --k) {
      UINTN Piece = k - 1;
      // Each longer piece ahead of this one shifts its start by one character, and there are at
      // most Longer of them.
      UINTN Start = Piece * Base + (Piece < Longer ? Piece : Longer);
      SetPiece(Items[Piece], Text + Start, Base + (Piece < Longer ? 1 : 0));
    }
  } else {
    return;  // more than five rows hold; the caller never hands such a text
  }
  WriteSetupMemFlags(Flags, Attributes);
}

}  // namespace setup
