// QuestionHandlerRegistryProtocol: the platform's table of setup question handlers, keyed
// by question ID. Several drivers may enter handlers for one ID; a look-up hands them out
// one per call. Its members take no This pointer.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/hii_config_access.h"

inline constexpr EFI_GUID QuestionHandlerRegistryProtocolGuid = {
    0xee63ce96, 0xb809, 0x41d5, {0xab, 0x97, 0xfc, 0x97, 0x8d, 0xa5, 0x26, 0xf0}};

#pragma pack(push, 1)
// What a handler is given for one browser callback; zero-filled, then filled from the
// callback's arguments.
struct SetupCallbackRecord {
  const EFI_HII_CONFIG_ACCESS_PROTOCOL *This;
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE *Value;
  EFI_BROWSER_ACTION_REQUEST *ActionRequest;
};
#pragma pack(pop)
static_assert(sizeof(SetupCallbackRecord) == 35, "the callback record is 35 bytes, packed");
static_assert(offsetof(SetupCallbackRecord, Action) == 8);
static_assert(offsetof(SetupCallbackRecord, QuestionId) == 16);
static_assert(offsetof(SetupCallbackRecord, Type) == 18);
static_assert(offsetof(SetupCallbackRecord, Value) == 19);
static_assert(offsetof(SetupCallbackRecord, ActionRequest) == 27);

typedef EFI_STATUS(EFIAPI *QuestionHandler)(SetupCallbackRecord *Record);

// Enters the pair.
typedef EFI_STATUS(EFIAPI *REGISTER_QUESTION_HANDLER)(UINT64 QuestionId, QuestionHandler Handler);
// Removes every handler entered for the ID (not called by the setup driver).
typedef EFI_STATUS(EFIAPI *UNREGISTER_QUESTION_HANDLERS)(UINT64 QuestionId);
// EFI_SUCCESS: Handler is the last one for the ID. EFI_VOLUME_FULL: Handler is set and
// the next call with the same ID returns the next one. Any other status: no handler.
typedef EFI_STATUS(EFIAPI *GET_QUESTION_HANDLER)(UINT64 QuestionId, QuestionHandler *Handler);

struct QuestionHandlerRegistryProtocol {
  REGISTER_QUESTION_HANDLER RegisterQuestionHandler;
  UNREGISTER_QUESTION_HANDLERS UnregisterQuestionHandlers;
  GET_QUESTION_HANDLER GetQuestionHandler;
};
static_assert(offsetof(QuestionHandlerRegistryProtocol, GetQuestionHandler) == 16);
