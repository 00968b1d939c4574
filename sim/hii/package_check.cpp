/*
 * Checks the structure of HII package lists, reading the bytes and changing nothing but the error
 * text. CheckPackageList walks the packages up to END and hands each to CheckPackage, which looks
 * at the header and passes form and string packages to their own walkers. Each walker tests a
 * length before it reads or steps by it, so the order of the tests matters. The first fault ends
 * the check with false and a message; offsets in it count from the start of the data that check
 * was given.
 */
#include "sim/hii/package_check.h"

#include <algorithm>
#include <vector>

#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"

namespace sim {
namespace {

// Reads little-endian byte by byte, so p needs no alignment; the caller must have checked the
// bounds. Bytes 34 12 give 0x1234.
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned first, since shifting it as an int could reach the sign bit.
uint32_t Get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Returns false so that a caller can report and leave in a single statement.
bool Fail(std::string &error, size_t at, const std::string &msg) {
  error = "offset " + std::to_string(at) + ": " + msg;
  return false;
}

// The fixed part of each op-code's layout; shorter encodings are refused.
size_t FixedLength(uint8_t op) {
  switch (op) {
    case EFI_IFR_FORM_SET_OP: return sizeof(EFI_IFR_FORM_SET);
    case EFI_IFR_FORM_OP: return sizeof(EFI_IFR_FORM);
    case EFI_IFR_SUBTITLE_OP: return sizeof(EFI_IFR_SUBTITLE);
    case EFI_IFR_TEXT_OP: return sizeof(EFI_IFR_TEXT);
    case EFI_IFR_CHECKBOX_OP: return sizeof(EFI_IFR_CHECKBOX);
    case EFI_IFR_NUMERIC_OP:
    // Room for minimum, maximum and step at one byte each, the narrowest case; wider ranges are
    // checked in CheckContents.
    case EFI_IFR_ONE_OF_OP: return offsetof(EFI_IFR_NUMERIC, data) + 3;
    case EFI_IFR_ONE_OF_OPTION_OP: return offsetof(EFI_IFR_ONE_OF_OPTION, Value);
    case EFI_IFR_ACTION_OP: return sizeof(EFI_IFR_ACTION_1);
    case EFI_IFR_REF_OP: return sizeof(EFI_IFR_QUESTION_HEADER) + 2;
    case EFI_IFR_DATE_OP: return sizeof(EFI_IFR_DATE);
    case EFI_IFR_TIME_OP: return sizeof(EFI_IFR_TIME);
    case EFI_IFR_PASSWORD_OP: return 2 + sizeof(EFI_IFR_QUESTION_HEADER) + 4;
    case EFI_IFR_STRING_OP: return 2 + sizeof(EFI_IFR_QUESTION_HEADER) + 3;
    case EFI_IFR_ORDERED_LIST_OP: return 2 + sizeof(EFI_IFR_QUESTION_HEADER) + 2;
    case EFI_IFR_RESET_BUTTON_OP: return 2 + sizeof(EFI_IFR_STATEMENT_HEADER) + 2;
    case EFI_IFR_DEFAULTSTORE_OP: return sizeof(EFI_IFR_DEFAULTSTORE);
    // The extra byte is for the terminating NUL of an empty name.
    case EFI_IFR_VARSTORE_OP: return offsetof(EFI_IFR_VARSTORE, Name) + 1;
    case EFI_IFR_VARSTORE_EFI_OP: return offsetof(EFI_IFR_VARSTORE_EFI, Name);
    case EFI_IFR_VARSTORE_NAME_VALUE_OP: return 2 + 2 + 16;
    case EFI_IFR_DEFAULT_OP: return offsetof(EFI_IFR_DEFAULT, Value);
    case EFI_IFR_GUID_OP: return sizeof(EFI_IFR_GUID);
    case EFI_IFR_EQ_ID_VAL_OP: return sizeof(EFI_IFR_EQ_ID_VAL);
    case EFI_IFR_EQ_ID_ID_OP: return sizeof(EFI_IFR_EQ_ID_ID);
    case EFI_IFR_EQ_ID_VAL_LIST_OP: return offsetof(EFI_IFR_EQ_ID_VAL_LIST, ValueList);
    case EFI_IFR_UINT8_OP: return 3;
    case EFI_IFR_UINT16_OP: return 4;
    case EFI_IFR_UINT32_OP: return 6;
    case EFI_IFR_UINT64_OP: return 10;
    case EFI_IFR_QUESTION_REF1_OP: return 4;
    // An op-code not listed needs only its header and is accepted with whatever follows it.
    default: return 2;
  }
}

// Checks the variable tail of op-codes whose length depends on their contents.
bool CheckContents(const uint8_t *p, size_t len, size_t at, std::string &error) {
  switch (p[0]) {
    case EFI_IFR_FORM_SET_OP: {
      size_t count = p[22] & EFI_IFR_FORM_SET_CLASS_GUID_COUNT_MASK;
      // The class GUIDs follow the fixed part: with one of them the op-code needs 23 + 16 = 39
      // bytes.
      if (sizeof(EFI_IFR_FORM_SET) + 16 * count > len) return Fail(error, at, "form set class GUIDs run past the op-code");
      return true;
    }
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_ONE_OF_OP: {
      // The two low flag bits give the width as a power of two. A value of 1 means 2 bytes, so the
      // three range values end at 14 + 6 = 20.
      size_t width = size_t{1} << (p[13] & EFI_IFR_NUMERIC_SIZE);
      if (14 + 3 * width > len) return Fail(error, at, "range of width " + std::to_string(width) + " runs past the op-code");
      return true;
    }
    case EFI_IFR_ONE_OF_OPTION_OP:
      if (6 + IfrFixedValueSize(p[5]) > len) return Fail(error, at, "option value runs past the op-code");
      return true;
    case EFI_IFR_DEFAULT_OP:
      if (5 + IfrFixedValueSize(p[4]) > len) return Fail(error, at, "default value runs past the op-code");
      return true;
    case EFI_IFR_VARSTORE_OP:
    case EFI_IFR_VARSTORE_EFI_OP: {
      size_t name = p[0] == EFI_IFR_VARSTORE_OP ? offsetof(EFI_IFR_VARSTORE, Name) : offsetof(EFI_IFR_VARSTORE_EFI, Name);
      for (size_t i = name; i < len; ++i)
        if (p[i] == 0) return true;
      return Fail(error, at, "varstore name is not terminated inside the op-code");
    }
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      // The count is at offset 4 and the 16-bit values start at 6: three values need 12 bytes.
      if (6 + 2 * size_t{Get16(p + 4)} > len) return Fail(error, at, "value list runs past the op-code");
      return true;
    case EFI_IFR_GUID_OP:
      // 2 header bytes and 16 GUID bytes put the extension's op-code at offset 18 and its value at
      // 19 and 20. Length 19 or more makes p[18] readable; below 21 the value is cut off. Other
      // GUIDs pass unexamined.
      if (len >= 19 && std::equal(p + 2, p + 18, reinterpret_cast<const uint8_t *>(&IfrExtensionGuid)) &&
          (p[18] == IFR_EXT_OP_LABEL || p[18] == IFR_EXT_OP_CLASS || p[18] == IFR_EXT_OP_SUBCLASS) && len < 21)
        return Fail(error, at, "extension op-code shorter than its 16-bit value");
      return true;
    default:
      return true;
  }
}

}  // namespace

bool CheckFormPackage(const uint8_t *data, size_t size, std::string &error) {
  if (size < 4) return Fail(error, 0, "form package shorter than its header");
  // The top byte of the header is the package type, so it is masked off.
  uint32_t length = Get32(data) & 0xFFFFFF;
  if (length < 4 || length > size) return Fail(error, 0, "form package length does not fit");
  std::vector<uint8_t> scopes;  // op-code that opened each level
  size_t at = 4;
  while (at < length) {
    if (length - at < 2) return Fail(error, at, "truncated op-code header");
    const uint8_t *p = data + at;
    // The low seven bits hold the length, at most 127, and bit 7 says that the op-code opens a
    // scope.
    size_t len = p[1] & 0x7F;
    bool scope = (p[1] & 0x80) != 0;
    // Also keeps the walk moving: a length of 0 would leave it at the same offset for good.
    if (len < 2) return Fail(error, at, "op-code length " + std::to_string(len) + " is below its header");
    if (len > length - at) return Fail(error, at, "op-code runs past the package end");
    if (len < FixedLength(p[0]))
      return Fail(error, at, "op-code length " + std::to_string(len) + " is below its layout (" +
                                 std::to_string(FixedLength(p[0])) + ")");
    if (p[0] == EFI_IFR_END_OP && scopes.empty()) return Fail(error, at, "end op-code closes no scope");
    // Once a form set is closed, only another form set may follow at this level.
    if (scopes.empty() && p[0] != EFI_IFR_FORM_SET_OP) return Fail(error, at, "op-code outside a form set");
    if (p[0] == EFI_IFR_FORM_SET_OP && !scopes.empty()) return Fail(error, at, "form set inside a scope");
    if ((p[0] == EFI_IFR_FORM_SET_OP || p[0] == EFI_IFR_FORM_OP) && !scope) return Fail(error, at, "form or form set without scope");
    if (!CheckContents(p, len, at, error)) return false;
    if (p[0] == EFI_IFR_END_OP) {
      if (scope) return Fail(error, at, "end op-code opens a scope");
      if (scopes.empty()) return Fail(error, at, "end op-code closes no scope");
      scopes.pop_back();
    } else if (scope) {
      // Caps the depth, so input cannot grow the stack without limit.
      if (scopes.size() >= 256) return Fail(error, at, "scopes nested deeper than 256");
      scopes.push_back(p[0]);
    }
    at += len;
  }
  // The walk ended exactly at the package end, so whatever is still on the stack lacks its END.
  if (!scopes.empty()) return Fail(error, length, std::to_string(scopes.size()) + " scope(s) not closed");
  return true;
}

bool CheckStringPackage(const uint8_t *data, size_t size, std::string &error) {
  const size_t langAt = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
  if (size < 4) return Fail(error, 0, "string package shorter than its header");
  uint32_t length = Get32(data) & 0xFFFFFF;
  // Also guarantees that the two 32-bit fields at offsets 4 and 8 can be read.
  if (length > size || length < langAt + 1) return Fail(error, 0, "string package length does not fit its header");
  uint32_t hdrSize = Get32(data + 4), info = Get32(data + 8);
  if (hdrSize < langAt + 1 || hdrSize > length) return Fail(error, 4, "header size out of range");
  if (info < hdrSize || info > length) return Fail(error, 8, "string information offset out of range");
  bool terminated = false;
  // The tag's NUL must lie inside the declared header, and the test below refuses an empty tag as
  // well.
  for (size_t i = langAt; i < hdrSize && !terminated; ++i) terminated = data[i] == 0;
  if (!terminated || data[langAt] == 0) return Fail(error, langAt, "language tag missing or not terminated in the header");
  size_t at = info;
  // Moves pos past the terminating NUL. Needs pos no greater than length: the subtraction is
  // unsigned and would wrap, which is why the callers test pos first.
  auto ucs2 = [&](size_t &pos) {
    for (;;) {
      if (length - pos < 2) return false;
      uint16_t c = Get16(data + pos);
      pos += 2;
      if (c == 0) return true;
    }
  };
  auto bytes = [&](size_t &pos) {
    for (;;) {
      if (pos >= length) return false;
      if (data[pos++] == 0) return true;
    }
  };
  while (at < length) {
    uint8_t type = data[at];
    size_t pos = at + 1;
    switch (type) {
      case EFI_HII_SIBT_END:
        // Bytes after the END block are not examined.
        return true;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        // The font variants carry one font byte before the text.
        if (type == EFI_HII_SIBT_STRING_UCS2_FONT) ++pos;
        if (pos > length || !ucs2(pos)) return Fail(error, at, "string not terminated inside the package");
        break;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        if (type == EFI_HII_SIBT_STRING_SCSU_FONT) ++pos;
        if (pos > length || !bytes(pos)) return Fail(error, at, "string not terminated inside the package");
        break;
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT: {
        if (type == EFI_HII_SIBT_STRINGS_UCS2_FONT || type == EFI_HII_SIBT_STRINGS_SCSU_FONT) ++pos;
        if (pos + 2 > length) return Fail(error, at, "string block runs past the package end");
        uint16_t count = Get16(data + pos);
        pos += 2;
        bool wide = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        for (uint16_t i = 0; i < count; ++i)
          if (!(wide ? ucs2(pos) : bytes(pos))) return Fail(error, at, "string not terminated inside the package");
        break;
      }
      case EFI_HII_SIBT_DUPLICATE:
      case EFI_HII_SIBT_SKIP2:
        // Steps over the 16-bit operand unread; the test after the switch catches one that runs
        // past the package.
        pos += 2;
        break;
      case EFI_HII_SIBT_SKIP1:
        pos += 1;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        size_t field = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
        // After the type byte come a subtype byte and a length field of 1, 2 or 4 bytes.
        if (pos + 1 + field > length) return Fail(error, at, "extended block runs past the package end");
        uint64_t blockLen = 0;
        // Builds the little-endian length from its highest byte down: bytes 10 02 give 0x0210.
        for (size_t i = field; i-- > 0;) blockLen = (blockLen << 8) | data[pos + 1 + i];
        // The length counts the whole block from its type byte, so the lower bound also makes sure
        // that the walk moves on.
        if (blockLen < 2 + field || blockLen > length - at) return Fail(error, at, "extended block length out of range");
        pos = at + blockLen;
        break;
      }
      default:
        return Fail(error, at, "unknown string block type " + std::to_string(type));
    }
    if (pos > length) return Fail(error, at, "string block runs past the package end");
    at = pos;
  }
  // Reached when the blocks fill the package exactly, or when there are none, without an END.
  return Fail(error, at, "string package has no end block");
}

bool CheckPackage(const uint8_t *data, size_t size, std::string &error) {
  if (size < 4) return Fail(error, 0, "truncated package header");
  uint32_t length = Get32(data) & 0xFFFFFF;
  // Bytes 04 00 00 DF read as 0xDF000004: type 0xDF, length 4.
  uint8_t type = static_cast<uint8_t>(Get32(data) >> 24);
  if (length < 4 || length > size) return Fail(error, 0, "package length " + std::to_string(length) + " does not fit");
  switch (type) {
    // Passes the declared length, not size, so the walker cannot stray into the next package.
    case EFI_HII_PACKAGE_FORMS: return CheckFormPackage(data, length, error);
    case EFI_HII_PACKAGE_STRINGS: return CheckStringPackage(data, length, error);
    case EFI_HII_PACKAGE_TYPE_GUID:
      if (length < sizeof(EFI_HII_GUID_PACKAGE_HDR)) return Fail(error, 0, "GUID package shorter than its header");
      return true;
    case EFI_HII_PACKAGE_END:
      if (length != 4) return Fail(error, 0, "end package of length " + std::to_string(length));
      return true;
    case EFI_HII_PACKAGE_FONTS:
    case EFI_HII_PACKAGE_IMAGES:
    case EFI_HII_PACKAGE_SIMPLE_FONTS:
    case EFI_HII_PACKAGE_DEVICE_PATH:
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
    case EFI_HII_PACKAGE_ANIMATIONS:
      return true;  // carried as they are
    default:
      // Types from the system range upwards are accepted with their contents unread.
      if (type >= EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN) return true;
      return Fail(error, 0, "unknown package type " + std::to_string(type));
  }
}

bool CheckPackageList(const uint8_t *data, size_t size, std::string &error) {
  const size_t hdr = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  if (size < hdr) return Fail(error, 0, "package list shorter than its header");
  uint32_t length = Get32(data + 16);
  // The least possible list is its 20-byte header and a 4-byte END package, 24 bytes.
  if (length < hdr + 4 || length > size) return Fail(error, 16, "package list length " + std::to_string(length) + " is out of range");
  size_t at = hdr;
  while (at < length) {
    std::string inner;
    // The message then holds two offsets: the package's place in the list, then the fault's place
    // in the package.
    if (!CheckPackage(data + at, length - at, inner)) return Fail(error, at, "package: " + inner);
    uint32_t plen = Get32(data + at) & 0xFFFFFF;
    uint8_t type = data[at + 3];
    // CheckPackage has ensured that plen is at least 4 and fits, so the walk advances and stays
    // within the list.
    at += plen;
    if (type == EFI_HII_PACKAGE_END) {
      // END must close the list exactly at its declared length.
      if (at != length) return Fail(error, at, "data after the end package");
      return true;
    }
  }
  return Fail(error, at, "package list has no end package");
}

}  // namespace sim
