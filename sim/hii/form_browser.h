// A form-browser stand-in driven by the compiled IFR, with EFI_FORM_BROWSER2_PROTOCOL.
// It opens one form set at a time (by HII handle), fills an edit buffer per buffer store
// through the routing's ExtractConfig (the byte ranges its questions use, over the
// questions' standard defaults), evaluates suppress-if, gray-out-if and disable-if over
// question values, and follows scripted steps as a user would, calling the form set's
// EFI_HII_CONFIG_ACCESS_PROTOCOL.Callback for questions with the callback flag in the
// order OVMF's browser does:
//   as the form set opens, RETRIEVE for each question without storage (an action, a link)
//   and, unanswered, a default action for each default store declared, until one answers;
//   FORM_OPEN then RETRIEVE for the form's questions (hidden ones too) when a form opens,
//   FORM_CLOSE when it is left;
//   CHANGING and CHANGED around a change or a chosen action; CHANGING alone for a link;
//   SUBMITTED, after a save that saved something, to the questions that keep a value;
//   CHANGED for each value a discard (or a leaving without saving) took back;
//   a default action to every question on a load of defaults, in the order of the forms.
// The ActionRequest a callback hands back is honoured (SUBMIT, EXIT, RESET through the
// platform's ResetSystem, FORM_* and QUESTION_APPLY, RECONNECT). A save routes only the
// stores whose questions changed; BrowserCallback reads and writes an edit buffer only
// while a form set is open. A store that no question of the form set uses is held whole:
// loaded with its whole size, exchanged whole through BrowserCallback, and routed whole
// by a save of the form set (Save, SUBMIT) when a driver changed its bytes.
//
//   sim::FormBrowser &b = sim::FormBrowser::Install(platform);
//   auto &s = b.Open(hii).GoTo(2).Set(12290, 1).Save();
//   EXPECT_EQ(s.Status(), EFI_SUCCESS);
//   std::cout << s.Screen();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/hii/hii_database.h"
#include "tools/formsdump/ifr_reader.h"
#include "uefi/uefi.h"
#include "uefi/protocol/form_browser2.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_config_routing.h"

namespace sim {

class Platform;
class FormBrowser;

class FormSession {
 public:
  FormSession(FormBrowser &browser, Platform &platform, EFI_HII_HANDLE handle);
  FormSession(const FormSession &) = delete;
  FormSession &operator=(const FormSession &) = delete;

  // Steps. A step that fails records its status; later steps are skipped until Recover().
  FormSession &GoTo(EFI_FORM_ID form);                   // as SendForm with a form id
  FormSession &Set(EFI_QUESTION_ID question, uint64_t value);  // dates/times: EFI_HII_DATE/TIME bytes
  FormSession &SetDate(EFI_QUESTION_ID question, uint16_t year, uint8_t month, uint8_t day);
  FormSession &SetTime(EFI_QUESTION_ID question, uint8_t hour, uint8_t minute, uint8_t second);
  FormSession &Select(EFI_QUESTION_ID question);        // an action or a link
  FormSession &Save();                                  // every changed store; stays open
  FormSession &Discard();                               // back to what was loaded or saved
  FormSession &LoadDefaults(EFI_DEFAULT_ID store = EFI_HII_DEFAULT_CLASS_STANDARD);
  FormSession &Exit();                                  // leaves without saving
  FormSession &SaveAndExit() { return Save().Exit(); }

  EFI_STATUS Status() const { return status_; }
  FormSession &Recover() {
    status_ = EFI_SUCCESS;
    return *this;
  }
  bool IsOpen() const { return open_; }
  EFI_FORM_ID CurrentForm() const { return form_; }
  const formsdump::FormSet &FormSet() const { return *set_; }

  std::optional<uint64_t> Value(EFI_QUESTION_ID question) const;
  bool Hidden(EFI_QUESTION_ID question) const;  // suppressed or disabled
  bool Grayed(EFI_QUESTION_ID question) const;
  // The current form as the browser draws it: title, prompts with values; grayed
  // questions marked, hidden ones left out.
  std::string Screen(const char *language = "en-US") const;
  // A string of the form set's package list in the language (else en-US), trimmed.
  std::string Text(EFI_STRING_ID id, const char *language = "en-US") const;

  // What the session did: one line per step, store load and route.
  const std::vector<std::string> &Log() const { return log_; }
  // Names of the stores each save routed, in order; stores the open could not load.
  const std::vector<std::u16string> &Routed() const { return routed_; }
  const std::vector<std::u16string> &NotLoaded() const { return notLoaded_; }
  EFI_BROWSER_ACTION_REQUEST LastActionRequest() const { return lastRequest_; }

  // For BrowserCallback.
  EFI_STATUS BrowserData(UINTN *size, EFI_STRING data, BOOLEAN retrieve, const EFI_GUID *guid, const CHAR16 *name);
  EFI_STATUS OpenFirst(EFI_FORM_ID form);

 private:
  friend class FormBrowser;
  struct Store {
    const formsdump::VarStore *meta;
    std::u16string name;
    std::u16string header;  // its <ConfigHdr>, made once as the session opens
    std::vector<uint8_t> edit, committed;
    std::vector<std::pair<uint16_t, uint16_t>> ranges;  // offset, width of its questions, merged
    bool whole = false;  // no question uses it: one range over the whole store
  };
  struct Question {
    const formsdump::Item *item;
    EFI_FORM_ID form;
  };

  bool Skip();
  FormSession &Fail(EFI_STATUS status, std::string_view why);
  // why is "<what> <number> <rest>" ("question 12 is hidden").
  FormSession &Fail(EFI_STATUS status, const char *what, uint64_t number, const char *rest);
  const formsdump::Form *FindForm(EFI_FORM_ID id) const;
  const Question *Find(EFI_QUESTION_ID id) const;
  Store *StoreOf(const formsdump::Item &q);
  const Store *StoreOf(const formsdump::Item &q) const;
  uint64_t Read(const formsdump::Item &q) const;
  void Write(const formsdump::Item &q, uint64_t value);
  bool Holds(const formsdump::Condition &c) const;
  bool ItemHidden(const formsdump::Item &q) const;
  bool ItemGrayed(const formsdump::Item &q) const;
  EFI_STATUS Callback(EFI_BROWSER_ACTION action, const formsdump::Item &q, EFI_IFR_TYPE_VALUE &value,
                      EFI_BROWSER_ACTION_REQUEST &request);
  void OpenForm(EFI_FORM_ID form);
  void CloseForm();
  void Load();
  const std::u16string &Header(const Store &s) const { return s.header; }
  // header followed by the <BlockName> of each range.
  std::u16string Request(const std::u16string &header, const std::vector<std::pair<uint16_t, uint16_t>> &ranges) const;
  // Routes the changed stores among the questions that pass the filter, and with
  // wholeStores the changed stores that no question uses.
  EFI_STATUS Submit(const std::function<bool(const formsdump::Item &)> &filter, bool wholeStores = false);
  void Revert(const std::function<bool(const formsdump::Item &)> &filter, bool wholeStores = false);
  void Honour(EFI_BROWSER_ACTION_REQUEST request, const formsdump::Item *question);
  void Close();
  void RetrieveStoragelessValues();
  void AskStoragelessDefault(const formsdump::Item &q, uint16_t first);
  void NotifyReverted(const std::map<EFI_QUESTION_ID, uint64_t> &before);

  FormBrowser &browser_;
  Platform &platform_;
  EFI_HII_HANDLE handle_;
  EFI_HANDLE driver_ = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access_ = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing_ = nullptr;
  std::vector<uint8_t> path_;
  // The database's reading of the list's forms, shared: the session points into it.
  std::shared_ptr<const HiiDatabase::FormsRead> read_;
  const formsdump::FormSet *set_ = &kNoFormSet;
  static inline const formsdump::FormSet kNoFormSet{};
  std::map<EFI_VARSTORE_ID, Store> stores_;
  // By id (sorted): the first question of each id in the order of the forms.
  std::vector<std::pair<EFI_QUESTION_ID, Question>> questions_;
  std::vector<const formsdump::Item *> order_;  // the questions in the order of the forms
  EFI_TIME clock_{}, editClock_{};
  bool clockChanged_ = false;
  bool open_ = false;
  EFI_FORM_ID form_ = 0;
  std::vector<EFI_FORM_ID> history_;
  EFI_STATUS status_ = EFI_SUCCESS;
  EFI_BROWSER_ACTION_REQUEST lastRequest_ = EFI_BROWSER_ACTION_REQUEST_NONE;
  std::vector<std::string> log_;
  std::vector<std::u16string> routed_, notLoaded_;
};

class FormBrowser {
 public:
  explicit FormBrowser(Platform &platform);
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

  // Installs EFI_FORM_BROWSER2_PROTOCOL; the HII database and routing first when absent.
  static FormBrowser &Install(Platform &platform);
  EFI_FORM_BROWSER2_PROTOCOL *Protocol() { return &iface_.proto; }

  // Opens a form set on its first form (or the given one); a session already open is
  // left without saving first. The session stays valid until the next Open. While a
  // callback runs, the session cannot be replaced: SendForm then answers
  // EFI_ALREADY_STARTED (this browser shows one form set at a time).
  FormSession &Open(EFI_HII_HANDLE handle, EFI_FORM_ID form = 0);
  FormSession *Session() { return session_.get(); }

  // What SendForm does once the form set is open: the scripted user. Without one,
  // SendForm opens and leaves at once.
  std::function<void(FormSession &)> user;

  EFI_STATUS SendForm(EFI_HII_HANDLE *handles, UINTN count, const EFI_GUID *formSet, EFI_FORM_ID form,
                      EFI_BROWSER_ACTION_REQUEST *request);
  EFI_STATUS BrowserCallback(UINTN *size, EFI_STRING data, BOOLEAN retrieve, const EFI_GUID *guid,
                             const CHAR16 *name);

 private:
  struct Iface {
    EFI_FORM_BROWSER2_PROTOCOL proto;
    FormBrowser *self;
  };
  friend class FormSession;
  Platform &platform_;
  Iface iface_{};
  std::unique_ptr<FormSession> session_;
  int callbackDepth_ = 0;
};

}  // namespace sim
