/*
 * Turns string IDs into texts, hands them to the platform's message box and frees them again once
 * the box returns. The service pointer is cached across calls, while the title, lines, button and
 * both arrays belong to a single call. All paths after the array allocations meet in one cleanup
 * block, which relies on zeroed arrays to tell what was filled.
 */
#include "setup/core/popup.h"

#include "common/globals.h"
#include "common/pool.h"
#include "setup/hii/message_strings.h"
#include "setup/hii/pool_helpers.h"
#include "uefi/platform/setup_popup.h"

namespace setup {

namespace {

SetupPopupProtocol *gPopupService;  // cached once found; a failed lookup is tried again

SetupPopupProtocol *PopupService() {
  if (gPopupService == nullptr) {
    VOID *iface = nullptr;
    if (gBS->LocateProtocol(&SetupPopupProtocolGuid, nullptr, &iface) == EFI_SUCCESS)
      gPopupService = static_cast<SetupPopupProtocol *>(iface);
  }
  return gPopupService;
}

}  // namespace

VOID ResetPopupService() { gPopupService = nullptr; }

EFI_STATUS EFIAPI ShowMessage(EFI_STRING_ID TitleId, EFI_STRING_ID ButtonId, UINTN LineCount, ...) {
  if (LineCount == 0) return EFI_INVALID_PARAMETER;
  SetupPopupProtocol *service = PopupService();
  if (service == nullptr || service->MessageBox == nullptr) return EFI_NOT_FOUND;
  // The extra slot stays NULL: it ends the line array for the service.
  if (LineCount > (~static_cast<UINTN>(0)) / sizeof(PopupLine *) - 1) return EFI_OUT_OF_RESOURCES;
  auto **lines = static_cast<PopupLine **>(PoolAllocZero((LineCount + 1) * sizeof(PopupLine *)));
  auto **buttons = static_cast<PopupButton **>(PoolAllocZero(sizeof(PopupButton *)));
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  CHAR16 *title = nullptr;
  if (lines != nullptr && buttons != nullptr) {
    title = GetMessageString(TitleId);
    EFI_VA_LIST args;
    EFI_VA_START(args, LineCount);
    UINTN filled = 0;
    BOOLEAN filling = TRUE;
    for (UINTN i = 0; i < LineCount; ++i) {
      // A 16-bit string ID is promoted to int when passed through the ellipsis, so it has to be
      // read as int and narrowed.
      EFI_STRING_ID id = static_cast<EFI_STRING_ID>(EFI_VA_ARG(args, int));
      if (!filling) continue;  // the button may still follow the line IDs
      auto *line = static_cast<PopupLine *>(PoolAllocZero(sizeof(PopupLine)));
      CHAR16 *text = line != nullptr ? GetMessageString(id) : nullptr;
      if (text == nullptr) {
        PoolFree(line);
        filling = FALSE;
        continue;
      }
      line->Kind = POPUP_LINE_TEXT;
      line->Text = text;
      lines[filled++] = line;
    }
    // Reads one more argument only when ButtonId is 0. With two lines and arguments 1210, 1211,
    // 833, the loop consumes the first two and 833 becomes the button, which is why the loop never
    // breaks early.
    EFI_STRING_ID buttonId = ButtonId != 0 ? ButtonId : static_cast<EFI_STRING_ID>(EFI_VA_ARG(args, int));
    EFI_VA_END(args);

    auto *button = static_cast<PopupButton *>(PoolAllocZero(sizeof(PopupButton)));
    CHAR16 *buttonText = button != nullptr ? GetMessageString(buttonId) : nullptr;
    if (button == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
    } else if (buttonText == nullptr) {
      status = EFI_NOT_FOUND;
    } else {
      button->Text = buttonText;
      button->Value = 0;
      buttons[0] = button;
      UINT64 selection = 0;
      status = service->MessageBox(title, nullptr, lines, buttons, nullptr, TRUE, FALSE, 0, &selection, 0, 0, TRUE);
    }
    // An empty slot means the button never reached the array, so the cleanup below would miss it.
    if (buttons[0] == nullptr) PoolFree(button);
  }

  if (lines != nullptr) {
    // Lines are stored without gaps, so the first null slot ends the filled part.
    for (UINTN i = 0; i < LineCount && lines[i] != nullptr; ++i) {
      PoolFree(const_cast<CHAR16 *>(lines[i]->Text));
      FreeAndClear(&lines[i]);
    }
  }
  if (buttons != nullptr && buttons[0] != nullptr) {
    PoolFree(const_cast<CHAR16 *>(buttons[0]->Text));
    FreeAndClear(&buttons[0]);
  }
  FreeAndClear(&title);
  FreeAndClear(&lines);
  FreeAndClear(&buttons);
  return status;
}

}  // namespace setup
