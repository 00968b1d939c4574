// Manufacturing-data and tag questions of "Main": each copies its store's browser data,
// edits one text field in the platform's input dialog and gives the copy back; the
// browser writes it later through RouteConfig. The feature byte is checked by SMM first.
#include "setup/questions/manufacturing_data.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/core/popup.h"
#include "setup/core/smm_channel.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/browser_data.h"
#include "setup/hii/message_strings.h"
#include "setup/questions/handlers.h"
#include "uefi/platform/setup_popup.h"

namespace setup {

namespace {

constexpr EFI_STRING_ID kCurrentSettingString = 750;
constexpr EFI_STRING_ID kClearHintString = 751;
constexpr EFI_STRING_ID kFeatureByteCrcFailedString = 755;
constexpr EFI_STRING_ID kOkString = 833;
constexpr EFI_STRING_ID kEmptyString = 1215;

constexpr UINTN kPieceIndent = 4;
// Title, empty, the current setting (its prefix line and up to three pieces of a
// 249-character value), empty, hint or empty.
constexpr UINTN kMaxEditorLines = 9;

struct EditedStore {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINT16 Size;
};

constexpr EditedStore kTags = {u"ZV_TAGS", &SetupVariableGuid, 324};
constexpr EditedStore kBuildId = {u"BuildId", &ManufacturingVariableGuid, 112};
constexpr EditedStore kMachineUniqueData = {u"ZV_MUD", &ManufacturingVariableGuid, 430};
constexpr EditedStore kFactoryConfig = {u"FactoryConfig", &ManufacturingVariableGuid, 500};

struct EditedField {
  UINT64 QuestionId;
  UINT16 Offset;    // bytes
  UINT16 Capacity;  // characters, terminator included
  EFI_STRING_ID Title;
};

constexpr EditedField kTagFields[] = {
    {0x2000, 0, 81, 1022},
    {0x2005, 162, 81, 1023},
};
constexpr EditedField kMachineUniqueFields[] = {
    {0x100A, 0, 33, 925}, {0x100B, 66, 49, 874}, {0x100C, 164, 49, 1024}, {0x100D, 262, 15, 872}, {0x100E, 292, 61, 916},
};
constexpr EditedField kBuildIdField = {0x1009, 0, 55, 866};
constexpr EditedField kFeatureByteField = {0x1008, 0, 250, 978};

template <UINTN N>
const EditedField *FieldOf(const SetupCallbackRecord *Record, const EditedField (&Fields)[N]) {
  if (Record == nullptr) return nullptr;
  for (const EditedField &f : Fields)
    if (f.QuestionId == Record->QuestionId) return &f;
  return nullptr;
}

SetupPopupProtocol *LocatePopup(EFI_STATUS *Status) {
  VOID *iface = nullptr;
  *Status = gBS->LocateProtocol(&SetupPopupProtocolGuid, nullptr, &iface);
  if (*Status == EFI_SUCCESS && iface == nullptr) *Status = EFI_NOT_FOUND;
  return *Status == EFI_SUCCESS ? static_cast<SetupPopupProtocol *>(iface) : nullptr;
}

// The editor's lines, their texts and the arrays handed to the dialog; all pool.
struct EditorLines {
  PopupLine *Records;        // kMaxEditorLines
  PopupLine **Pointers;      // kMaxEditorLines + 1, NULL-terminated
  CHAR16 *Owned[kMaxEditorLines];
  UINTN OwnedCount;
  UINTN Count;
  BOOLEAN Failed;
};

VOID AddLine(EditorLines &L, UINT8 Kind, const CHAR16 *Text) {
  if (Text == nullptr) L.Failed = TRUE;
  if (L.Failed || L.Count >= kMaxEditorLines) return;
  L.Records[L.Count].Kind = Kind;
  L.Records[L.Count].Text = Text;
  L.Pointers[L.Count] = &L.Records[L.Count];
  L.Count++;
}

// Keeps Text to be freed with the lines; NULL marks the lines as failed.
CHAR16 *Own(EditorLines &L, CHAR16 *Text) {
  if (Text == nullptr) {
    L.Failed = TRUE;
    return nullptr;
  }
  L.Owned[L.OwnedCount++] = Text;
  return Text;
}

VOID FreeLines(EditorLines &L) {
  for (UINTN i = 0; i < L.OwnedCount; ++i) PoolFree(L.Owned[i]);
  PoolFree(L.Records);
  PoolFree(L.Pointers);
}

// Appends Count characters of Source and a NUL at Destination[At]; Destination holds
// Bound characters.
VOID AppendChars(CHAR16 *Destination, UINTN Bound, UINTN *At, const CHAR16 *Source, UINTN Count) {
  for (UINTN i = 0; i < Count && *At + 1 < Bound; ++i) Destination[(*At)++] = Source[i];
  Destination[*At] = 0;
}

// The current-setting line, or its prefix line and the value's pieces.
VOID AddCurrentSetting(EditorLines &L, const CHAR16 *Field, UINT16 Capacity) {
  CHAR16 *prefix = Own(L, GetMessageString(kCurrentSettingString));
  if (prefix == nullptr) return;
  UINTN prefixChars = StrLenBounded(prefix, kMaxStringCharacters);
  // Never past the field: a text that runs on is shown as its first Capacity - 1.
  UINTN shown = StrLenBounded(Field, Capacity);
  if (shown > static_cast<UINTN>(Capacity) - 1) shown = Capacity - 1;
  BOOLEAN blank = TRUE;
  for (UINTN i = 0; i < shown && blank; ++i) blank = Field[i] == u' ';
  if (blank) shown = 0;

  // Sized from the prefix as translated: every language's line fits whole.
  UINTN bound = prefixChars + 1 + shown + 1;
  CHAR16 *line = Own(L, static_cast<CHAR16 *>(PoolAllocZero(bound * sizeof(CHAR16))));
  if (line == nullptr) return;
  UINTN at = 0;
  AppendChars(line, bound, &at, prefix, prefixChars);
  AppendChars(line, bound, &at, u" ", 1);
  BOOLEAN whole = prefixChars + 1 + shown <= kEditorLineChars;
  if (whole) AppendChars(line, bound, &at, Field, shown);
  AddLine(L, POPUP_LINE_TEXT, line);
  if (whole) return;

  UINTN pieces = (shown + kEditorLineChars - 1) / kEditorLineChars;
  UINTN base = shown / pieces, longer = shown % pieces, from = 0;
  for (UINTN p = 0; p < pieces && !L.Failed; ++p) {
    UINTN size = base + (p < longer ? 1 : 0);
    constexpr UINTN kPieceBound = kPieceIndent + kEditorLineChars + 1;
    CHAR16 *piece = Own(L, static_cast<CHAR16 *>(PoolAllocZero(kPieceBound * sizeof(CHAR16))));
    if (piece == nullptr) return;
    UINTN pat = 0;
    AppendChars(piece, kPieceBound, &pat, u"    ", kPieceIndent);
    AppendChars(piece, kPieceBound, &pat, Field + from, size);
    AddLine(L, POPUP_LINE_TEXT, piece);
    from += size;
  }
}

// The store's browser copy, one field edited in it, and the copy given back.
EFI_STATUS EditStoreField(const EditedStore &Store, const EditedField &Field, UINT8 ShowClearHint) {
  UINT8 *block = static_cast<UINT8 *>(PoolAllocZero(Store.Size));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_NOT_FOUND;
  if (GetBrowserBlock(Store.Guid, Store.Name, Store.Size, block)) {
    CHAR16 *title = GetMessageString(Field.Title);
    status = EditText(reinterpret_cast<CHAR16 *>(block + Field.Offset), Field.Capacity, title, ShowClearHint);
    if (status == EFI_SUCCESS) status = SetBrowserBlock(Store.Guid, Store.Name, Store.Size, block) ? EFI_SUCCESS : EFI_NOT_FOUND;
    PoolFree(title);
  }
  PoolFree(block);
  return status;
}

}  // namespace

EFI_STATUS EditText(CHAR16 *Field, UINT16 Capacity, const CHAR16 *Title, UINT8 ShowClearHint) {
  if (Title == nullptr) return EFI_BAD_BUFFER_SIZE;
  if (Field == nullptr || Capacity < 2) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  SetupPopupProtocol *popup = LocatePopup(&status);
  if (popup == nullptr) return status;
  if (popup->InputDialog == nullptr) return EFI_UNSUPPORTED;

  EditorLines lines = {};
  lines.Records = static_cast<PopupLine *>(PoolAllocZero(kMaxEditorLines * sizeof(PopupLine)));
  lines.Pointers = static_cast<PopupLine **>(PoolAllocZero((kMaxEditorLines + 1) * sizeof(PopupLine *)));
  if (lines.Records == nullptr || lines.Pointers == nullptr) {
    FreeLines(lines);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *empty = Own(lines, GetMessageString(kEmptyString));
  AddLine(lines, POPUP_LINE_TEXT, Title);
  AddLine(lines, POPUP_LINE_TEXT, empty);
  AddCurrentSetting(lines, Field, Capacity);
  AddLine(lines, POPUP_LINE_TEXT, empty);
  if (ShowClearHint)
    AddLine(lines, POPUP_LINE_HINT, Own(lines, GetMessageString(kClearHintString)));
  else
    AddLine(lines, POPUP_LINE_TEXT, empty);
  if (lines.Failed) {
    FreeLines(lines);
    return EFI_OUT_OF_RESOURCES;
  }

  UINT16 length = 0;
  CHAR16 *entry = nullptr;
  status = popup->InputDialog(u"", 0, lines.Pointers, 0, static_cast<UINT16>(Capacity - 1), &length, &entry);
  if (status == EFI_SUCCESS && length != 0 && entry != nullptr) {
    // The dialog's length is trusted no further than its text's terminator.
    UINTN taken = StrLenBounded(entry, length < Capacity - 1 ? length : Capacity - 1);
    BOOLEAN clear = length == 1 && entry[0] == u' ';
    MemZero(Field, static_cast<UINTN>(Capacity) * sizeof(CHAR16));
    if (!clear) MemCopy(Field, entry, taken * sizeof(CHAR16));
  }
  PoolFree(entry);
  FreeLines(lines);
  return status;
}

EFI_STATUS EFIAPI EditTagHandler(SetupCallbackRecord *Record) {
  const EditedField *field = FieldOf(Record, kTagFields);
  if (field == nullptr) return EFI_INVALID_PARAMETER;
  return EditStoreField(kTags, *field, 1);
}

EFI_STATUS EFIAPI EditBuildIdHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || Record->QuestionId != kBuildIdField.QuestionId) return EFI_INVALID_PARAMETER;
  return EditStoreField(kBuildId, kBuildIdField, 1);
}

EFI_STATUS EFIAPI EditMachineUniqueDataHandler(SetupCallbackRecord *Record) {
  const EditedField *field = FieldOf(Record, kMachineUniqueFields);
  if (field == nullptr) return EFI_INVALID_PARAMETER;
  return EditStoreField(kMachineUniqueData, *field, 1);
}

EFI_STATUS EFIAPI EditFeatureByteHandler(SetupCallbackRecord *Record) {
  if (Record == nullptr || Record->QuestionId != kFeatureByteField.QuestionId) return EFI_INVALID_PARAMETER;
  UINT8 *block = static_cast<UINT8 *>(PoolAllocZero(kFactoryConfig.Size));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = EFI_NOT_FOUND;
  CHAR16 *title = nullptr;
  if (GetBrowserBlock(kFactoryConfig.Guid, kFactoryConfig.Name, kFactoryConfig.Size, block)) {
    title = GetMessageString(kFeatureByteField.Title);
    CHAR16 *field = reinterpret_cast<CHAR16 *>(block);
    status = EditText(field, kFeatureByteField.Capacity, title, 0);
    if (status == EFI_SUCCESS) {
      ManufacturingDataRequest request = {};
      request.Command = kManufacturingCheckFactoryConfig;
      request.Text = field;
      request.Status = EFI_INVALID_PARAMETER;
      // The channel's own failures count as a refusal as much as the peer's answer.
      EFI_STATUS sent = SendManufacturingDataMessage(&request);
      if (sent != EFI_SUCCESS || request.Status != EFI_SUCCESS)
        status = EFI_CRC_ERROR;
      else
        status = SetBrowserBlock(kFactoryConfig.Guid, kFactoryConfig.Name, kFactoryConfig.Size, block) ? EFI_SUCCESS
                                                                                                      : EFI_NOT_FOUND;
    }
  }
  if (status == EFI_CRC_ERROR) ShowMessage(kFeatureByteField.Title, kOkString, 1, kFeatureByteCrcFailedString);
  PoolFree(title);
  PoolFree(block);
  return status;
}

}  // namespace setup
