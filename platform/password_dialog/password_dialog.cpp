#include "platform/password_dialog/password_dialog.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "platform/password_service/credential_digest.h"

namespace platform {

static PasswordDialog gDialog;

PasswordDialog &PasswordDialogInstance() { return gDialog; }

namespace {

// Copies at most Capacity - 1 characters and then terminates, so Capacity must be at least 1. A
// null source gives an empty string; with 160 characters of room, 159 are kept.
VOID CopyText(CHAR16 *Dst, UINTN Capacity, const CHAR16 *Src) {
  UINTN i = 0;
  for (; Src != nullptr && i + 1 < Capacity && Src[i] != 0; ++i) Dst[i] = Src[i];
  Dst[i] = 0;
}

EFI_STATUS EFIAPI PromptPassword(const CHAR16 *Title, UINT8 Masked, const CHAR16 *const *PromptLines,
                                 UINT8 PromptLineCount, UINT16 MaxLength, UINT16 *Length, CHAR16 **Entry) {
  if (Length == nullptr || Entry == nullptr) return EFI_INVALID_PARAMETER;
  *Length = 0;
  *Entry = nullptr;
  DialogPrompt record = {};
  CopyText(record.Title, kDialogTextChars, Title);
  if (PromptLines != nullptr && PromptLineCount > 0) CopyText(record.Prompt, kDialogTextChars, PromptLines[0]);
  record.Masked = Masked;
  record.PromptLineCount = PromptLineCount;
  record.MaxLength = MaxLength;

  EFI_STATUS status = EFI_ABORTED;  // an exhausted script: nobody answers, as after Escape
  if (gDialog.ScriptNext < gDialog.ScriptCount) {
    ScriptedEntry &next = gDialog.Script[gDialog.ScriptNext++];
    status = next.Status;
    if (status == EFI_SUCCESS && !next.Nothing) {
      UINT16 room = MaxLength < kPasswordDialogMaxCharacters ? MaxLength : kPasswordDialogMaxCharacters;
      UINTN typed = StrLenBounded(next.Keys, sizeof(next.Keys) / sizeof(CHAR16));
      UINT16 taken = typed < room ? (UINT16)typed : room;
      if (taken > 0) {
        // What was typed and its terminator, no more: a caller that wipes past the
        // entry's own size is caught.
        CHAR16 *buffer = static_cast<CHAR16 *>(PoolAllocZero((taken + 1) * sizeof(CHAR16)));
        if (buffer == nullptr) {
          status = EFI_OUT_OF_RESOURCES;
        } else {
          MemCopy(buffer, next.Keys, taken * sizeof(CHAR16));
          *Entry = buffer;
          *Length = taken;
          record.Taken = taken;
        }
      }
    }
    WipeBytes(&next, sizeof(next));
  }
  record.Status = status;
  if (gDialog.PromptCount < PasswordDialog::kMaxRecords) gDialog.Prompts[gDialog.PromptCount] = record;
  gDialog.PromptCount++;
  if (gDialog.OnPrompt != nullptr) gDialog.OnPrompt(record, gDialog.ObserverContext);
  return status;
}

EFI_STATUS EFIAPI ShowMessageList(const CHAR16 *Title, UINT8 LineCount, const CHAR16 *const *Lines, UINT8 ButtonCount,
                                  const CHAR16 *const *Buttons, UINT16 Flags, UINT8 *Selected) {
  (void)Flags;
  if (LineCount > 0 && Lines == nullptr) return EFI_INVALID_PARAMETER;
  DialogMessage *m = gDialog.MessageCount < PasswordDialog::kMaxRecords ? &gDialog.Messages[gDialog.MessageCount]
                                                                        : nullptr;
  DialogMessage scratch;
  // With the array full, the message is built in a local so that the observer still receives it.
  if (m == nullptr) m = &scratch;
  *m = DialogMessage{};
  CopyText(m->Title, kDialogTextChars, Title);
  m->LineCount = LineCount;
  // Lines past the tenth are dropped, while LineCount keeps the number passed.
  for (UINTN i = 0; i < LineCount && i < kDialogMaxLines; ++i) CopyText(m->Lines[i], kDialogTextChars, Lines[i]);
  m->ButtonCount = ButtonCount;
  if (Buttons != nullptr && ButtonCount > 0) CopyText(m->Button, kDialogTextChars, Buttons[0]);
  gDialog.MessageCount++;
  if (Selected != nullptr) *Selected = 0;  // the one button, pressed
  if (gDialog.OnMessage != nullptr) gDialog.OnMessage(*m, gDialog.ObserverContext);
  return EFI_SUCCESS;
}

}  // namespace

VOID ResetPasswordDialog() {
  WipeBytes(&gDialog, sizeof(gDialog));
  gDialog.Protocol.PromptPassword = PromptPassword;
  gDialog.Protocol.ShowMessageList = ShowMessageList;
}

EFI_STATUS InstallPasswordDialog() {
  ResetPasswordDialog();
  return gBS->InstallProtocolInterface(&gDialog.Handle, &PasswordDialogProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &gDialog.Protocol);
}

BOOLEAN ScriptPasswordEntry(const CHAR16 *Keys) {
  // Taken entries do not free their slots: the limit of 32 covers everything scripted since the
  // last reset.
  if (gDialog.ScriptCount >= PasswordDialog::kMaxScript) return FALSE;
  ScriptedEntry &e = gDialog.Script[gDialog.ScriptCount++];
  e = ScriptedEntry{};
  e.Status = EFI_SUCCESS;
  e.Nothing = Keys == nullptr || Keys[0] == 0;
  CopyText(e.Keys, sizeof(e.Keys) / sizeof(CHAR16), Keys);
  return TRUE;
}

BOOLEAN ScriptPasswordStatus(EFI_STATUS Status) {
  if (gDialog.ScriptCount >= PasswordDialog::kMaxScript) return FALSE;
  ScriptedEntry &e = gDialog.Script[gDialog.ScriptCount++];
  e = ScriptedEntry{};
  e.Status = Status;
  return TRUE;
}

// ScriptNext moves only while it is below ScriptCount, so this cannot wrap.
UINTN ScriptedEntriesLeft() { return gDialog.ScriptCount - gDialog.ScriptNext; }

}  // namespace platform
