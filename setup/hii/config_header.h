// The header of a configuration string (UEFI ConfigHdr): "GUID=" 32 hex digits, "&NAME="
// four hex digits per name character, "&PATH=" two hex digits per device-path byte.
// Every scan here is bounded by kConfigStringMaxChars and by the text's own NUL.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// Longest configuration text any operation here reads, in characters.
inline constexpr UINTN kConfigStringMaxChars = 1000000;

// Fills Guid and a new pool name (four digits per character, up to the next "&"). Name is
// NULL unless the name buffer was allocated; the caller frees it also on failure.
// EFI_INVALID_PARAMETER for a text of at most 43 characters, one without "&" at character
// 37, a GUID that is not 32 hex digits, or a name of hex digits not ended by "&"; the
// keywords "GUID=" and "NAME=" themselves are not looked at (CheckConfigHeader is the
// whole header's syntax).
EFI_STATUS ParseConfigHeader(const CHAR16 *Config, EFI_GUID *Guid, CHAR16 **Name);

// Packs the leading hex digits of Text, two to a byte, first digit high. *Length: bytes
// available in, bytes needed out; DigitsUsed (may be NULL) gets the digit count.
// EFI_BUFFER_TOO_SMALL when more bytes are needed than given; nothing is written then.
EFI_STATUS HexToBytes(UINT8 *Buffer, UINTN *Length, const CHAR16 *Text, UINTN *DigitsUsed);

// Decodes the text up to its NUL or the next "&" as UCS-2 characters of four hex digits
// (digits after the last full group are ignored) and terminates it. *Size: bytes
// available in, bytes needed out. Fewer than four characters give the empty string and
// EFI_BUFFER_TOO_SMALL. A group that is not four hex digits, or that decodes to NUL,
// gives EFI_INVALID_PARAMETER.
EFI_STATUS HexToWideName(CHAR16 *Buffer, UINTN *Size, const CHAR16 *Text);

// The ConfigHdr's syntax as UEFI writes it: "GUID=" and 32 hex digits, "&NAME=" and four
// hex digits per character (none for an empty name), "&PATH=" and an even, non-zero
// number of hex digits, each ended by "&" or the end of the text. On success *PathAt is
// the index of "&PATH" and *End that of the "&" or NUL after the PATH digits; otherwise
// EFI_INVALID_PARAMETER with *ErrorAt at the "&" of the failing pair (0 for the GUID).
EFI_STATUS CheckConfigHeader(const CHAR16 *Config, UINTN *ErrorAt, UINTN *PathAt, UINTN *End);

// Where the ConfigHdr's PATH digits are: Digits points at the first one, Count is how many
// hex digits follow up to the next "&" or the end, End at that "&" or NUL. FALSE when the
// text after the NAME is not "&PATH=" followed by an even, non-zero number of hex digits.
BOOLEAN FindConfigPath(const CHAR16 *Config, const CHAR16 **Digits, UINTN *Count, const CHAR16 **End);

// TRUE when the hex digits (two per byte, in memory order) spell exactly Bytes.
BOOLEAN HexDigitsEqualBytes(const CHAR16 *Digits, UINTN Count, const UINT8 *Bytes, UINTN Size);

}  // namespace setup
