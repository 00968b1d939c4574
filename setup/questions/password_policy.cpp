/*
 * Shows the user which password rules are in force, as a message list built from the
 * "ZV_SecurityOptions" variable. The variable's bytes choose the lines, one array owns the
 * resulting pool strings, and they are freed after the dialog returns. Without a dialog, message
 * strings or a variable of at least 16 bytes nothing is shown.
 */
#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "common/variable.h"
#include "setup/core/setup_state.h"
#include "setup/hii/message_strings.h"
#include "setup/questions/password_flows.h"

namespace setup {

namespace {

constexpr EFI_STRING_ID kStrOk = 833;
constexpr EFI_STRING_ID kStrPolicyNotMet = 1051, kStrSelectAnother = 1052, kStrMinimumLength = 1053;
constexpr EFI_STRING_ID kStrSpacesNotAllowed = 1054, kStrPolicies = 1186;
constexpr EFI_STRING_ID kStrSymbol = 1188, kStrNumber = 1189, kStrUpper = 1190, kStrLower = 1191;
constexpr UINTN kMaxLines = 10;
constexpr UINTN kLengthLineBytes = 1000;
constexpr UINTN kSecurityOptionsSize = 16;

struct Lines {
  CHAR16 **Text;
  UINTN Count;
};

// Takes ownership of Text: it is kept for the caller to free later, or freed here once the ten
// slots are full. A null Text adds no line, so the list has no gaps.
VOID AddLine(Lines &L, CHAR16 *Text) {
  if (Text != nullptr && L.Count < kMaxLines) L.Text[L.Count++] = Text;
  else PoolFree(Text);
}

// "Password Minimum Length : 8 characters" with both words from the strings of the
// display language.
CHAR16 *MinimumLengthLine(UINT16 Minimum) {
  CHAR16 *label = GetMessageString(kStrMinimumLength);
  if (label == nullptr) return nullptr;
  CHAR16 *unit = GetMessageString(kStrPolicyCharacters);
  // The size is in bytes, so 1000 leaves room for 500 CHAR16 including the terminator.
  CHAR16 *line = static_cast<CHAR16 *>(PoolAllocZero(kLengthLineBytes));
  if (line != nullptr) {
    if (unit != nullptr)
      FormatUcs2(line, kLengthLineBytes, u"%s : %d %s", label, (UINTN)Minimum, unit);
    else
      FormatUcs2(line, kLengthLineBytes, u"%s : %d", label, (UINTN)Minimum);
  }
  PoolFree(label);
  PoolFree(unit);
  return line;
}

}  // namespace

VOID ShowPasswordPolicy(PASSWORD_DIALOG_PROTOCOL *Dialog) {
  if (Dialog == nullptr || gSetup.MessageStrings == nullptr) return;
  UINT8 *options = nullptr;
  UINTN size = 0;
  GetVariableAlloc(u"ZV_SecurityOptions", &SetupVariableGuid, reinterpret_cast<VOID **>(&options), &size);
  if (options == nullptr) return;
  // A shorter variable is not the policy store: its bytes are not read past its end.
  Lines lines = {static_cast<CHAR16 **>(PoolAllocZero(kMaxLines * sizeof(CHAR16 *))), 0};
  if (lines.Text == nullptr || size < kSecurityOptionsSize) {
    PoolFree(lines.Text);
    PoolFree(options);
    return;
  }
  AddLine(lines, GetMessageString(kStrPolicyNotMet));
  AddLine(lines, GetMessageString(kStrSelectAnother));
  // Bytes 0 and 1 hold the minimum with the low byte first: 0x08 0x00 gives 8, 0x00 0x01 gives
  // 256.
  AddLine(lines, MinimumLengthLine((UINT16)(options[0] | options[1] << 8)));
  if (options[2] != 0) AddLine(lines, GetMessageString(kStrSymbol));
  if (options[3] != 0) AddLine(lines, GetMessageString(kStrNumber));
  if (options[4] != 0) AddLine(lines, GetMessageString(kStrUpper));
  if (options[5] != 0) AddLine(lines, GetMessageString(kStrLower));
  // The test is reversed for byte 6: zero forbids spaces, so this line appears when the flag is
  // clear.
  if (options[6] == 0) AddLine(lines, GetMessageString(kStrSpacesNotAllowed));
  CHAR16 *title = GetStringWithFallback(gSetup.MessageStrings, kStrPolicies);
  CHAR16 *button = GetStringWithFallback(gSetup.MessageStrings, kStrOk);
  const CHAR16 *buttons[1] = {button};
  Dialog->ShowMessageList(title, (UINT8)lines.Count, lines.Text, 1, buttons, 0, nullptr);
  for (UINTN i = 0; i < lines.Count; ++i) PoolFree(lines.Text[i]);
  PoolFree(lines.Text);
  PoolFree(title);
  PoolFree(button);
  PoolFree(options);
}

}  // namespace setup
