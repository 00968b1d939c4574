// The started setup driver with the platform services its question handlers use: the
// pop-up service with its text editor, the defaults service, the exit policy, the
// local-media update, the diagnostics application in the volume and a CMOS bank kept
// across boots. Steps that may reset run inside the boot.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ports/cmos.h"
#include "platform/setup_popup/setup_popup.h"
#include "setup/questions/testing/config_path_boot.h"

namespace setup::testing {

class HandlerBoot {
 public:
  HandlerBoot();
  // Powers on and starts the driver; non-volatile variables and CMOS are kept.
  void Start();

  ConfigPathBoot &cp() { return cp_; }
  sim::Platform &platform() { return cp_.platform(); }
  platform::Cmos &cmos() { return *cmos_; }
  platform::SetupPopupService &popup() { return platform::SetupPopupInstance(); }
  sim::FormSession &Open(FormSetIndex index) { return cp_.browser().Open(cp_.Hii(index)); }
  // Goes to the form holding the question.
  sim::FormSession &GoToQuestion(sim::FormSession &s, EFI_QUESTION_ID question);

  // Runs a user's step; true when the machine reset during it (the boot then ended).
  bool Resets(const std::function<void()> &step);
  // A runtime CallBack of the form set for the question, as a browser sends it.
  // The ActionRequest the driver handed back goes to *request when given.
  EFI_STATUS Fire(FormSetIndex index, EFI_QUESTION_ID question, EFI_BROWSER_ACTION action = EFI_BROWSER_ACTION_CHANGED,
                  EFI_BROWSER_ACTION_REQUEST *request = nullptr);

  // A store variable as bytes, and writing one (non-volatile) in the running boot.
  std::optional<Bytes> Variable(const std::u16string &name, const EFI_GUID &guid) { return cp_.Variable(name, guid); }
  void Preset(const std::u16string &name, const EFI_GUID &guid, const Bytes &data);

  // What the platform does when it opens the questions that "SetupMiscMemFlags" byte 0
  // grays out (the system IDs, Fast Boot, the clock): the driver writes the byte as 0.
  void OpenMiscQuestions();

  // UCS-2 text of a dialog line, and a text field of a store's bytes.
  static std::u16string Line(const platform::DialogRecord &d, size_t i) { return d.Lines[i]; }
  static std::u16string FieldText(const Bytes &store, size_t offset, size_t capacity);
  static void PutText(Bytes &store, size_t offset, const std::u16string &text);

 private:
  ConfigPathBoot cp_;
  std::shared_ptr<platform::Cmos> cmos_;
};

}  // namespace setup::testing
