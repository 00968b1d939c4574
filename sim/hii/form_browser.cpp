/*
 * Simulates the UEFI form browser without a screen: it opens the first form set of a package list
 * and lets a caller drive it step by step. FormBrowser owns one FormSession at a time and
 * publishes the protocol whose thunks lead back to it. A session keeps two images per store: edit,
 * which steps and driver answers change, and committed, which loads and successful saves update.
 * Values come in through ExtractConfig and go out through RouteConfig, with driver callbacks
 * around each step. After a failure, further steps are only logged as skipped until Recover is
 * called.
 */
#include "sim/hii/form_browser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/hii/config_routing.h"
#include "sim/hii/config_string.h"
#include "sim/hii/form_model.h"
#include "sim/hii/hii_database.h"
#include "sim/platform.h"
#include "uefi/format/hii_package.h"

namespace sim {
namespace {

// The cast works because proto is the first member, so the protocol pointer is also the address of
// the whole struct. The layout must match that of iface_, which the constructor fills; change the
// two together.
FormBrowser &Self(const EFI_FORM_BROWSER2_PROTOCOL *This) {
  struct Iface {
    EFI_FORM_BROWSER2_PROTOCOL proto;
    FormBrowser *self;
  };
  return *reinterpret_cast<const Iface *>(This)->self;
}
// The screen descriptor is accepted and ignored. A null This is refused here because Self would
// read through it.
EFI_STATUS EFIAPI ThunkSendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                                EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *,
                                EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return This ? Self(This).SendForm(Handle, HandleCount, FormSetGuid, FormId, ActionRequest) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI ThunkBrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                       EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                       const CHAR16 *VariableName) {
  return This ? Self(This).BrowserCallback(ResultsDataSize, ResultsData, RetrieveData, VariableGuid, VariableName)
              : EFI_INVALID_PARAMETER;
}

// No zero padding: 26 gives 0x1A. The longest result is 0x, 16 digits and the NUL, 19 characters,
// so the buffer of 24 has room.
std::string Hex16(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Store names are ASCII (they come from the IFR).
std::string Narrow(const std::u16string &s) {
  // Used for log lines only; a character outside ASCII shows as '?' and the real name stays in the
  // store.
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Callback checks this itself, so callers that test it first only save the work of building a
// value.
bool Flagged(const formsdump::Item &q) { return (q.questionFlags & EFI_IFR_FLAG_CALLBACK) != 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Opening a form set

FormSession::FormSession(FormBrowser &browser, Platform &platform, EFI_HII_HANDLE handle)
    : browser_(browser), platform_(platform), handle_(handle) {}

// The order matters: stores first, then questions with their defaults and ranges, then the stored
// values over the defaults, then the clock, and only then driver callbacks. A form id of 0 means
// the first form of the set.
EFI_STATUS FormSession::OpenFirst(EFI_FORM_ID form) {
  HiiDatabase *db = platform_.Get<HiiDatabase>();
  ConfigRouting *routing = platform_.Get<ConfigRouting>();
  if (!db || !routing) return Fail(EFI_NOT_READY, "no HII database or routing").Status();
  routing_ = routing->Protocol();
  // The first form set of the list's form packages (even of one the reader stopped in).
  std::shared_ptr<const HiiDatabase::FormsRead> first;
  // Only the first read that holds a form set is kept, and only its first set is opened.
  for (auto &read : db->FormSetsOf(handle_))
    if (!first && !read->sets.empty()) first = std::move(read);
  if (!first || first->sets[0].forms.empty()) return Fail(EFI_NOT_FOUND, "no form set in the package list").Status();
  // The shared pointer is held for as long as the session lives: set_, each store's meta and the
  // item pointers in questions_ and order_ all point into it.
  read_ = std::move(first);
  set_ = &read_->sets[0];
  auto paths = db->PackagesOf(handle_, EFI_HII_PACKAGE_DEVICE_PATH);
  // The first 4 bytes are the package header, the rest is the device path. A package of 4 bytes or
  // fewer leaves path_ empty.
  if (!paths.empty() && paths[0].size() > 4) path_.assign(paths[0].begin() + 4, paths[0].end());
  // A list without a driver handle, or a driver without config access, leaves access_ null. The
  // form set still opens, and Callback then answers EFI_UNSUPPORTED for each question.
  if (db->GetPackageListHandle(handle_, &driver_) == EFI_SUCCESS)
    access_ = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        platform_.protocols().InterfaceOn(driver_, EfiHiiConfigAccessProtocolGuid));

  for (const auto &v : set_->varStores) {
    // The image starts as zeros, so a byte that neither a default nor the load sets reads as 0.
    Store s{&v, {}, {}, std::vector<uint8_t>(v.size, 0), {}, {}};
    s.name.reserve(v.name.size());
    // Going through unsigned char stops sign extension: where char is signed, byte 0xE9 would
    // otherwise become 0xFFE9 instead of 0x00E9.
    for (char c : v.name) s.name.push_back(static_cast<unsigned char>(c));
    EFI_GUID g;
    std::memcpy(&g, v.guid.data(), sizeof g);
    s.header = ConfigHeaderText(g, s.name, path_.data(), path_.size());
    stores_.emplace(v.id, std::move(s));
  }
  size_t count = 0;
  for (const auto &f : set_->forms)
    for (const auto &q : f.items) count += q.kind == formsdump::Item::Question;
  questions_.reserve(count);
  order_.reserve(count);
  for (const auto &f : set_->forms)
    for (const auto &q : f.items) {
      if (q.kind != formsdump::Item::Question) continue;
      questions_.push_back({q.id, Question{&q, f.id}});
      order_.push_back(&q);
      int width = QuestionWidth(q);
      Store *s = StoreOf(q);
      // A question that does not fit its store adds no range and gets no default. With a store of
      // 8 bytes, width 2 at offset 7 ends at 9 and is left out. Read, Write, Submit and Revert
      // repeat this test before they touch the bytes.
      if (!s || width == 0 || q.offset + width > s->meta->size) continue;
      s->ranges.emplace_back(q.offset, static_cast<uint16_t>(width));
      // Defaults go in before Load, so a store the driver cannot deliver keeps them. This loop
      // runs before duplicates are dropped, so a later question with a repeated id still adds its
      // range and its default.
      if (auto d = QuestionDefault(q, EFI_HII_DEFAULT_CLASS_STANDARD)) Write(q, *d);
    }
  // A question id answers for the first question of that id; later ones are not the
  // session's questions.
  auto byId = [](const auto &a, const auto &b) { return a.first < b.first; };
  // The sort must be stable: among equal ids the question met first in the forms stays in front,
  // and that is the one unique keeps. Find's binary search also depends on this order.
  std::stable_sort(questions_.begin(), questions_.end(), byId);
  questions_.erase(std::unique(questions_.begin(), questions_.end(),
                               [](const auto &a, const auto &b) { return a.first == b.first; }),
                   questions_.end());
  // Has to follow the sort and erase above, because Find searches questions_. Each id still has an
  // entry there, so the result is not null; comparing item pointers then drops the later
  // duplicates from order_.
  order_.erase(std::remove_if(order_.begin(), order_.end(),
                              [this](const formsdump::Item *q) { return Find(q->id)->item != q; }),
               order_.end());
  // Sorted ranges that overlap or touch become one, so a byte is requested once. For example
  // (0,2), (2,1), (4,1): 2 <= 0+2 joins the first two into (0,3), and 4 > 3 starts a new range,
  // giving (0,3), (4,1).
  for (auto &[id, s] : stores_) {
    std::sort(s.ranges.begin(), s.ranges.end());
    std::vector<std::pair<uint16_t, uint16_t>> merged;
    for (auto r : s.ranges) {
      if (!merged.empty() && r.first <= merged.back().first + merged.back().second) {
        uint16_t end = std::max<uint16_t>(merged.back().first + merged.back().second, r.first + r.second);
        merged.back().second = static_cast<uint16_t>(end - merged.back().first);
      } else {
        merged.push_back(r);
      }
    }
    s.ranges = std::move(merged);
    // A store no question uses is still loaded, as one range over its full size. The whole flag
    // lets Submit and Revert include it when they cover the full form set, since no question would
    // bring it into scope. A store of size 0 keeps no range and is skipped by Load.
    if (s.ranges.empty() && s.meta->size > 0) {
      s.ranges.emplace_back(0, s.meta->size);
      s.whole = true;
    }
  }
  Load();
  // clock_ is the time as read and editClock_ the copy that date and time questions change. The
  // clock is read once, so it stands still during the session.
  platform_.RuntimeServices()->GetTime(&clock_, nullptr);
  editClock_ = clock_;
  // Set before the first callback: a driver may call BrowserCallback from inside it, and
  // BrowserData refuses a session that is not open.
  open_ = true;
  RetrieveStoragelessValues();
  // The form id is checked only after the storageless questions were asked. No form has been
  // opened yet, so the session is closed here without FORM_CLOSE callbacks.
  if (form != 0 && !FindForm(form)) {
    open_ = false;
    return Fail(EFI_NOT_FOUND, "form", form, "is not in the form set").Status();
  }
  OpenForm(form ? form : set_->forms[0].id);
  return status_;
}

std::u16string FormSession::Request(const std::u16string &header,
                                    const std::vector<std::pair<uint16_t, uint16_t>> &ranges) const {
  // Appends one OFFSET and WIDTH pair per range to the header. Load sends the result to the
  // driver, and BrowserData uses it to turn the edited bytes into text.
  std::u16string out;
  out.reserve(header.size() + ranges.size() * 30);  // "&OFFSET=" 4+ digits "&WIDTH=" 4+ digits
  out += header;
  for (auto [offset, width] : ranges) {
    out += u"&OFFSET=";
    out += ConfigNumberText(offset);
    out += u"&WIDTH=";
    out += ConfigNumberText(width);
  }
  return out;
}

// Each store the questions use, asked for by the ranges they use.
void FormSession::Load() {
  static constexpr char16_t kAlternate[] = u"&GUID=";
  for (auto &[id, s] : stores_) {
    if (s.ranges.empty()) continue;
    // Asks only for the merged ranges; the other bytes of the store keep the zeros they started
    // with.
    std::u16string request = Request(Header(s), s.ranges);
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS st = routing_->ExtractConfig(routing_, request.data(), &progress, &results);
    if (st == EFI_SUCCESS && results) {
      // Alternate configurations follow the first "&GUID=": the results end there (cut in
      // place: the text is the browser's to free). Digits and letters, most of the text,
      // lie above both '&' and the NUL: one compare passes them.
      for (CHAR16 *c = results;; ++c) {
        if (*c > u'&') continue;
        if (*c == 0) break;
        size_t k = 0;  // a match stops at the first other character, the NUL at the latest
        while (k < 6 && c[k] == kAlternate[k]) ++k;
        if (k == 6) {
          *c = 0;
          break;
        }
      }
      // Decoding goes into a copy, so a response that fails part way leaves the defaults in edit
      // untouched.
      std::vector<uint8_t> block = s.edit;
      UINTN size = block.size();
      st = routing_->ConfigToBlock(routing_, results, block.data(), &size, &progress);
      // Freed only after ConfigToBlock, which reads the text, and on its failure too.
      platform_.BootServices()->FreePool(results);
      if (st == EFI_SUCCESS) s.edit.swap(block);
    }
    // A failed load does not fail the session: the store is noted in notLoaded_ and in the log,
    // and the remaining stores are still loaded.
    if (st != EFI_SUCCESS) {
      notLoaded_.push_back(s.name);
      log_.push_back("load " + Narrow(s.name) + ": " + Hex16(st) + ", defaults kept");
    }
    // Done after a failed load too, so defaults that were kept count as unchanged. Submit will not
    // route them until one of the bytes differs.
    s.committed = s.edit;
  }
}

// ---------------------------------------------------------------------------------------
// Values and conditions

const formsdump::Form *FormSession::FindForm(EFI_FORM_ID id) const {
  for (const auto &f : set_->forms)
    if (f.id == id) return &f;
  return nullptr;
}

// Binary search, valid only once OpenFirst has sorted questions_. Returns null for an id the form
// set does not have.
const FormSession::Question *FormSession::Find(EFI_QUESTION_ID id) const {
  auto it = std::lower_bound(questions_.begin(), questions_.end(), id,
                             [](const auto &entry, EFI_QUESTION_ID wanted) { return entry.first < wanted; });
  return it == questions_.end() || it->first != id ? nullptr : &it->second;
}

// Null when the question names a store the form set does not declare, so callers test the result
// before using meta.
FormSession::Store *FormSession::StoreOf(const formsdump::Item &q) {
  auto it = stores_.find(q.varStore);
  return it == stores_.end() ? nullptr : &it->second;
}
const FormSession::Store *FormSession::StoreOf(const formsdump::Item &q) const {
  auto it = stores_.find(q.varStore);
  return it == stores_.end() ? nullptr : &it->second;
}

// Builds the number from little-endian bytes, highest address first: 34 12 gives 0x1234. Dates and
// times come from editClock_ in packed form. A question with no usable storage reads as 0; Value
// is the call that tells a storageless question from a stored 0.
uint64_t FormSession::Read(const formsdump::Item &q) const {
  if (QuestionIsClock(q)) {
    const EFI_TIME &t = editClock_;
    // Year in bits 0 to 15, month in 16 to 23, day in 24 to 31: 15 March 2024 is 0x0F0307E8.
    // Write, SetDate and the check in Set rely on the same layout.
    if (q.opcode == EFI_IFR_DATE_OP) return t.Year | uint64_t{t.Month} << 16 | uint64_t{t.Day} << 24;
    return t.Hour | uint64_t{t.Minute} << 8 | uint64_t{t.Second} << 16;
  }
  const Store *s = StoreOf(q);
  int width = QuestionWidth(q);
  if (!s || width == 0 || q.offset + width > s->meta->size) return 0;
  uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | s->edit[q.offset + k];
  return v;
}

// The inverse of Read, changing only the edited copy. A value wider than the question is cut:
// 0x1234 into one byte stores 0x34. A question with no usable storage is ignored without an error.
void FormSession::Write(const formsdump::Item &q, uint64_t value) {
  if (QuestionIsClock(q)) {
    if (q.opcode == EFI_IFR_DATE_OP) {
      editClock_.Year = static_cast<UINT16>(value);
      editClock_.Month = static_cast<UINT8>(value >> 16);
      editClock_.Day = static_cast<UINT8>(value >> 24);
    } else {
      editClock_.Hour = static_cast<UINT8>(value);
      editClock_.Minute = static_cast<UINT8>(value >> 8);
      editClock_.Second = static_cast<UINT8>(value >> 16);
    }
    // Compared with the clock as read rather than simply set to true, so putting the old date back
    // also cancels the pending SetTime.
    clockChanged_ = std::memcmp(&editClock_, &clock_, sizeof clock_) != 0;
    return;
  }
  Store *s = StoreOf(q);
  int width = QuestionWidth(q);
  if (!s || width == 0 || q.offset + width > s->meta->size) return;
  for (int k = 0; k < width; ++k) s->edit[q.offset + k] = static_cast<uint8_t>(value >> (8 * k));
}

// No value for an unknown id or for an action or link, so the caller cannot mistake the 0 from
// Read for stored data.
std::optional<uint64_t> FormSession::Value(EFI_QUESTION_ID id) const {
  const Question *q = Find(id);
  if (!q || (QuestionWidth(*q->item) == 0 && !QuestionIsClock(*q->item))) return std::nullopt;
  return Read(*q->item);
}

// Evaluates against the edited values, so a change made by Set shows or hides other questions at
// once, before any save.
bool FormSession::Holds(const formsdump::Condition &c) const {
  // An expression this browser cannot read counts as false: the statement stays visible.
  std::function<uint64_t(const formsdump::Expr &)> eval = [&](const formsdump::Expr &e) -> uint64_t {
    // An unknown question gives no value and the comparison using it is false. A question without
    // storage takes part as 0.
    auto value = [&](uint16_t id) -> std::optional<uint64_t> {
      const Question *q = Find(id);
      if (!q) return std::nullopt;
      return Read(*q->item);
    };
    switch (e.kind) {
      case formsdump::Expr::EqVal: {
        auto v = value(e.question);
        return v && *v == e.value;
      }
      case formsdump::Expr::EqId: {
        auto a = value(e.question), b = value(e.question2);
        return a && b && *a == *b;
      }
      case formsdump::Expr::EqList: {
        auto v = value(e.question);
        return v && std::find(e.list.begin(), e.list.end(), *v) != e.list.end();
      }
      // And stops at the first false child and Or at the first true one. With no children, And is
      // true and Or is false.
      case formsdump::Expr::And:
        for (const auto &c2 : e.children)
          if (!eval(*c2)) return 0;
        return 1;
      case formsdump::Expr::Or:
        for (const auto &c2 : e.children)
          if (eval(*c2)) return 1;
        return 0;
      case formsdump::Expr::Not: return e.children.empty() ? 0 : !eval(*e.children[0]);
      case formsdump::Expr::True: return 1;
      default: return 0;
    }
  };
  return c.expr && eval(*c.expr);
}

bool FormSession::ItemHidden(const formsdump::Item &q) const {
  // One condition that holds is enough. Kinds other than GrayOut all hide the item.
  for (const auto &c : q.conditions)
    if (c->kind != formsdump::Condition::GrayOut && Holds(*c)) return true;
  return false;
}

bool FormSession::ItemGrayed(const formsdump::Item &q) const {
  for (const auto &c : q.conditions)
    if (c->kind == formsdump::Condition::GrayOut && Holds(*c)) return true;
  return false;
}

// An unknown id is reported as not hidden, and Grayed treats it likewise, so false does not prove
// that the question exists.
bool FormSession::Hidden(EFI_QUESTION_ID id) const {
  const Question *q = Find(id);
  return q && ItemHidden(*q->item);
}

bool FormSession::Grayed(EFI_QUESTION_ID id) const {
  const Question *q = Find(id);
  return q && ItemGrayed(*q->item);
}

// ---------------------------------------------------------------------------------------
// Callbacks and forms

EFI_STATUS FormSession::Callback(EFI_BROWSER_ACTION action, const formsdump::Item &q, EFI_IFR_TYPE_VALUE &value,
                                 EFI_BROWSER_ACTION_REQUEST &request) {
  // Cleared before the early return, so callers may pass an uninitialised request and still read
  // it afterwards.
  request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (!Flagged(q) || !access_) return EFI_UNSUPPORTED;
  // A ResetSystem inside the driver unwinds through here.
  struct Depth {
    int &n;
    explicit Depth(int &d) : n(d) { ++n; }
    ~Depth() { --n; }
  } depth(browser_.callbackDepth_);
  return access_->Callback(access_, action, q.id, QuestionValueType(q), &value, &request);
}

namespace {
// The union is zeroed first so that the bytes the chosen member does not cover are defined. A link
// carries its own id and target form, and v is ignored for it.
EFI_IFR_TYPE_VALUE ValueOf(const formsdump::Item &q, uint64_t v) {
  EFI_IFR_TYPE_VALUE out;
  std::memset(&out, 0, sizeof out);
  if (q.opcode == EFI_IFR_REF_OP) {
    out.ref.QuestionId = q.id;
    out.ref.FormId = q.targetForm;
  } else {
    out.u64 = v;
  }
  return out;
}
}  // namespace

// The id is pushed on history_ at each opening, and leaving a form pops it again. Callers check
// that the form exists beforehand.
void FormSession::OpenForm(EFI_FORM_ID id) {
  form_ = id;
  history_.push_back(id);
  const formsdump::Form *f = FindForm(id);
  if (!f) return;
  EFI_BROWSER_ACTION_REQUEST request;
  // Each flagged question gets FORM_OPEN before the first RETRIEVE is sent, so a driver can
  // prepare the form as a whole. Requests made in these callbacks are not acted on.
  for (const auto &q : f->items)
    if (q.kind == formsdump::Item::Question && Flagged(q)) {
      EFI_IFR_TYPE_VALUE v = ValueOf(q, Read(q));
      Callback(EFI_BROWSER_ACTION_FORM_OPEN, q, v, request);
    }
  // What the driver gives back on RETRIEVE is what the browser shows; hidden questions
  // are asked too.
  for (const auto &q : f->items)
    if (q.kind == formsdump::Item::Question && Flagged(q)) {
      // The answer goes into edit but not into committed, so a value that differs from the loaded
      // one counts as a pending change and a later Save routes it.
      EFI_IFR_TYPE_VALUE v = ValueOf(q, Read(q));
      if (Callback(EFI_BROWSER_ACTION_RETRIEVE, q, v, request) == EFI_SUCCESS && QuestionWidth(q) > 0) Write(q, v.u64);
    }
}

// Sends FORM_CLOSE for the current form and ignores the answers. It changes neither form_ nor
// history_; callers open the next form or end the session.
void FormSession::CloseForm() {
  const formsdump::Form *f = FindForm(form_);
  if (!f) return;
  EFI_BROWSER_ACTION_REQUEST request;
  for (const auto &q : f->items)
    if (q.kind == formsdump::Item::Question && Flagged(q)) {
      EFI_IFR_TYPE_VALUE v = ValueOf(q, Read(q));
      Callback(EFI_BROWSER_ACTION_FORM_CLOSE, q, v, request);
    }
}

// A question without storage has no default of its own: the driver is asked for one in
// the given default store, then in each other store the form set declares, in order,
// until it answers.
void FormSession::AskStoragelessDefault(const formsdump::Item &q, uint16_t first) {
  // The answered value is dropped, as there is nowhere to keep it; only whether the driver
  // answered decides if the next store is tried.
  EFI_BROWSER_ACTION_REQUEST request;
  auto ask = [&](uint16_t store) {
    EFI_IFR_TYPE_VALUE v = ValueOf(q, 0);
    // The default actions are numbered from the standard one, 0x1000, by store id: store 1 gives
    // 0x1001, the manufacturing action.
    return Callback(EFI_BROWSER_ACTION_DEFAULT_STANDARD + store, q, v, request) == EFI_SUCCESS;
  };
  if (ask(first)) return;
  // Ids from 0x1000 up are passed over because the sum would reach 0x2000, where the actions have
  // other meanings. The store already asked is not asked again.
  for (const auto &d : set_->defaultStores)
    if (d.id != first && d.id < 0x1000 && ask(d.id)) return;
}

// A question without storage (an action, a link) has no value to load: as the form set
// opens, the driver is asked for it with RETRIEVE and, when it does not answer, for a
// default.
void FormSession::RetrieveStoragelessValues() {
  // Covers the questions of all forms, not just the first, and runs before the first FORM_OPEN.
  // Retrieved values are not kept.
  EFI_BROWSER_ACTION_REQUEST request;
  for (const formsdump::Item *q : order_) {
    if (!Flagged(*q) || QuestionWidth(*q) != 0 || QuestionIsClock(*q)) continue;
    EFI_IFR_TYPE_VALUE v = ValueOf(*q, 0);
    if (Callback(EFI_BROWSER_ACTION_RETRIEVE, *q, v, request) != EFI_SUCCESS)
      AskStoragelessDefault(*q, EFI_HII_DEFAULT_CLASS_STANDARD);
  }
}

// open_ stays true during CloseForm so that a driver can still use BrowserCallback from
// FORM_CLOSE. Pending edits are not reverted here: Exit does that first. A second call does
// nothing.
void FormSession::Close() {
  if (!open_) return;
  CloseForm();
  open_ = false;
  log_.push_back("exit");
}

// ---------------------------------------------------------------------------------------
// Steps

bool FormSession::Skip() {
  // Each step calls this first. Once status_ holds a failure, the rest of a chain of steps is
  // logged but not run, so the first cause stays in status_. A step on a closed session is itself
  // a failure.
  if (status_ != EFI_SUCCESS) {
    log_.push_back("  (skipped)");
    return true;
  }
  if (!open_) {
    Fail(EFI_NOT_READY, "no form set is open");
    return true;
  }
  return false;
}

FormSession &FormSession::Fail(EFI_STATUS status, const char *what, uint64_t number, const char *rest) {
  char why[128];
  // snprintf returns the length it wanted, which can exceed the buffer, so it is limited to the
  // 127 characters really written. A typical result is "question 5 is hidden".
  int n = std::snprintf(why, sizeof why, "%s %llu %s", what, static_cast<unsigned long long>(number), rest);
  return Fail(status, std::string_view(why, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof why - 1)));
}

// Sets the status that makes Skip pass over later steps, and logs the reason. The prefix is at
// most 9 + 16 + 2 = 27 characters, which fits in hex with its NUL.
FormSession &FormSession::Fail(EFI_STATUS status, std::string_view why) {
  status_ = status;
  char hex[32];
  int n = std::snprintf(hex, sizeof hex, "failed 0x%llX: ", static_cast<unsigned long long>(status));
  std::string line;
  line.reserve(static_cast<size_t>(n) + why.size());
  line.append(hex, static_cast<size_t>(n)).append(why);
  log_.push_back(std::move(line));
  return *this;
}

FormSession &FormSession::GoTo(EFI_FORM_ID form) {
  if (Skip()) return *this;
  log_.push_back("go to form " + std::to_string(form));
  // Checked before CloseForm, so a wrong id leaves the current form open and sends no callbacks.
  if (!FindForm(form)) return Fail(EFI_NOT_FOUND, "form", form, "is not in the form set");
  CloseForm();
  OpenForm(form);
  return *this;
}

// Packs the parts as Read returns them, so Set can check and store them like other values.
FormSession &FormSession::SetDate(EFI_QUESTION_ID q, uint16_t year, uint8_t month, uint8_t day) {
  return Set(q, year | uint64_t{month} << 16 | uint64_t{day} << 24);
}
FormSession &FormSession::SetTime(EFI_QUESTION_ID q, uint8_t hour, uint8_t minute, uint8_t second) {
  return Set(q, hour | uint64_t{minute} << 8 | uint64_t{second} << 16);
}

// The value passes through a fixed order: access checks, range check, CHANGING, write, CHANGED,
// then the driver's request. A failure before the write leaves the old value in place.
FormSession &FormSession::Set(EFI_QUESTION_ID id, uint64_t value) {
  if (Skip()) return *this;
  log_.push_back("set " + std::to_string(id) + " = " + std::to_string(value));
  const Question *qq = Find(id);
  // Only questions of the form on the screen can be set; one on another form needs GoTo or a link
  // first.
  if (!qq || qq->form != form_) return Fail(EFI_NOT_FOUND, "question", id, "is not on this form");
  const formsdump::Item &q = *qq->item;
  if (ItemHidden(q)) return Fail(EFI_NOT_FOUND, "question", id, "is hidden");
  if (ItemGrayed(q) || (q.questionFlags & EFI_IFR_FLAG_READ_ONLY))
    return Fail(EFI_ACCESS_DENIED, "question", id, "is grayed out");
  bool valid = false;
  switch (q.opcode) {
    case EFI_IFR_CHECKBOX_OP: valid = value <= 1; break;
    // The value must equal that of a listed option; with no options nothing is accepted.
    case EFI_IFR_ONE_OF_OP:
      for (const auto &o : q.options) valid |= o.value == value;
      break;
    case EFI_IFR_NUMERIC_OP: valid = value >= q.minimum && value <= q.maximum; break;
    case EFI_IFR_DATE_OP: {
      unsigned m = (value >> 16) & 0xFF, d = (value >> 24) & 0xFF;
      // The last test refuses bits above the day, which Write would otherwise drop silently.
      valid = m >= 1 && m <= 12 && d >= 1 && d <= 31 && value <= 0xFFFFFFFF;
      break;
    }
    case EFI_IFR_TIME_OP:
      // 23:59:59 packs to 0x3B3B17. The limit 0xFFFFFF refuses bits above the seconds.
      valid = (value & 0xFF) < 24 && ((value >> 8) & 0xFF) < 60 && ((value >> 16) & 0xFF) < 60 && value <= 0xFFFFFF;
      break;
    default: return Fail(EFI_UNSUPPORTED, "question", id, "takes no value; Select it");
  }
  // Without storage Write would do nothing, so such a value is refused instead of seeming to be
  // stored.
  if (!valid || (QuestionWidth(q) == 0 && !QuestionIsClock(q))) {
    char why[96];
    int n = std::snprintf(why, sizeof why, "value %llu is not one question %u takes",
                          static_cast<unsigned long long>(value), static_cast<unsigned>(id));
    // No limit on n is needed here: with a 20-digit value and a 5-digit id the text is 58
    // characters, well inside the 96.
    return Fail(EFI_INVALID_PARAMETER, std::string_view(why, n < 0 ? 0 : static_cast<size_t>(n)));
  }
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE v = ValueOf(q, value);
  EFI_STATUS st = Callback(EFI_BROWSER_ACTION_CHANGING, q, v, request);
  // Success: the driver's value; unsupported: the user's; anything else keeps the old one.
  if (st != EFI_SUCCESS && st != EFI_UNSUPPORTED) return Fail(st, "CHANGING refused by the driver");
  // EFI_UNSUPPORTED also comes back for a question without the callback flag, so plain questions
  // take this path with the user's value.
  Write(q, st == EFI_SUCCESS ? v.u64 : value);
  EFI_BROWSER_ACTION_REQUEST changing = st == EFI_SUCCESS ? request : EFI_BROWSER_ACTION_REQUEST_NONE;
  // Read back after the write, so CHANGED carries what the store now holds, cut to the question's
  // width.
  v = ValueOf(q, Read(q));
  Callback(EFI_BROWSER_ACTION_CHANGED, q, v, request);  // errors are ignored
  // A request from CHANGED wins over one from CHANGING. Honour is called for NONE too, which
  // resets lastRequest_ for this step.
  Honour(request != EFI_BROWSER_ACTION_REQUEST_NONE ? request : changing, &q);
  return *this;
}

FormSession &FormSession::Select(EFI_QUESTION_ID id) {
  if (Skip()) return *this;
  log_.push_back("select " + std::to_string(id));
  const Question *qq = Find(id);
  if (!qq || qq->form != form_) return Fail(EFI_NOT_FOUND, "question", id, "is not on this form");
  const formsdump::Item &q = *qq->item;
  if (ItemHidden(q)) return Fail(EFI_NOT_FOUND, "question", id, "is hidden");
  if (ItemGrayed(q)) return Fail(EFI_ACCESS_DENIED, "question", id, "is grayed out");
  // Questions that hold a value go through Set, which in turn refuses actions and links.
  if (q.opcode != EFI_IFR_ACTION_OP && q.opcode != EFI_IFR_REF_OP)
    return Fail(EFI_UNSUPPORTED, "question", id, "is neither an action nor a link");
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_IFR_TYPE_VALUE v = ValueOf(q, 0);
  EFI_STATUS st = Callback(EFI_BROWSER_ACTION_CHANGING, q, v, request);
  if (st != EFI_SUCCESS && st != EFI_UNSUPPORTED) return Fail(st, "CHANGING refused by the driver");
  EFI_BROWSER_ACTION_REQUEST changing = st == EFI_SUCCESS ? request : EFI_BROWSER_ACTION_REQUEST_NONE;
  // A link is followed on CHANGING alone: a firmware's browser sends no CHANGED for it.
  request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (q.opcode != EFI_IFR_REF_OP) {
    v = ValueOf(q, 0);
    Callback(EFI_BROWSER_ACTION_CHANGED, q, v, request);
  }
  EFI_BROWSER_ACTION_REQUEST r = request != EFI_BROWSER_ACTION_REQUEST_NONE ? request : changing;
  // A request from the driver takes the place of following the link. A link with target 0 or to a
  // form not in the set is selected without moving and without a failure.
  if (r != EFI_BROWSER_ACTION_REQUEST_NONE) {
    Honour(r, &q);
  } else if (q.opcode == EFI_IFR_REF_OP && q.targetForm && q.targetForm != form_ && FindForm(q.targetForm)) {
    // A link to the form on the screen leaves it open (OVMF's browser sends no FORM_CLOSE).
    CloseForm();
    OpenForm(q.targetForm);
  }
  return *this;
}

// Writes the changed stores within the filter's scope and returns the first error, but still tries
// the remaining stores. A failed store keeps its edits pending.
EFI_STATUS FormSession::Submit(const std::function<bool(const formsdump::Item &)> &filter, bool wholeStores) {
  // The ranges of the questions in scope, per store.
  std::map<EFI_VARSTORE_ID, std::vector<std::pair<uint16_t, uint16_t>>> scope;
  bool clock = false;
  for (const auto &[id, qq] : questions_) {
    const formsdump::Item &q = *qq.item;
    if (!filter(q)) continue;
    clock |= QuestionIsClock(q);
    int width = QuestionWidth(q);
    const Store *s = StoreOf(q);
    if (s && width > 0 && q.offset + width <= s->meta->size) scope[q.varStore].emplace_back(q.offset, width);
  }
  if (wholeStores)
    for (const auto &[sid, s] : stores_)
      if (s.whole) scope[sid] = s.ranges;
  EFI_STATUS result = EFI_SUCCESS;
  bool saved = false;
  for (auto &[sid, ranges] : scope) {
    Store &s = stores_.at(sid);
    std::sort(ranges.begin(), ranges.end());
    // Questions that share the same bytes would send them twice. Ranges that only overlap stay
    // separate, unlike the merged ranges used for loading.
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    bool changed = false;
    // A store is routed if one byte in scope changed, and then with all its ranges in scope. An
    // unchanged store causes no driver call.
    for (auto [o, w] : ranges) changed |= std::memcmp(&s.edit[o], &s.committed[o], w) != 0;
    if (!changed) continue;
    std::u16string config;
    size_t digits = 0;
    for (auto [o, w] : ranges) digits += 2 * w;
    // The three keywords take 8 + 7 + 7 = 22 characters, which leaves 15 for the offset and width
    // digits. Each value byte adds 2 digits, counted separately.
    config.reserve(Header(s).size() + ranges.size() * 37 + digits);
    config += Header(s);
    for (auto [o, w] : ranges) {
      config += u"&OFFSET=";
      config += ConfigNumberText(o);
      config += u"&WIDTH=";
      config += ConfigNumberText(w);
      config += u"&VALUE=";
      AppendConfigValueText(config, &s.edit[o], w);
    }
    EFI_STRING progress = nullptr;
    EFI_STATUS st = routing_->RouteConfig(routing_, config.data(), &progress);
    routed_.push_back(s.name);
    log_.push_back("route " + Narrow(s.name) + ": " + Hex16(st));
    if (st != EFI_SUCCESS) {
      if (result == EFI_SUCCESS) result = st;
      continue;
    }
    // Only the bytes just sent become committed. When one form or question is applied, edits
    // elsewhere in the same store stay pending.
    for (auto [o, w] : ranges) std::memcpy(&s.committed[o], &s.edit[o], w);
    saved = true;
  }
  // The clock has no store, so it is saved through SetTime, and only when a date or time question
  // is in scope and has really changed.
  if (clock && clockChanged_) {
    EFI_STATUS st = platform_.RuntimeServices()->SetTime(&editClock_);
    log_.push_back("set time: " + Hex16(st));
    if (st == EFI_SUCCESS) {
      clock_ = editClock_;
      clockChanged_ = false;
      saved = true;
    } else if (result == EFI_SUCCESS) {
      result = st;
    }
  }
  // SUBMITTED only after something was saved, and only to the questions that keep a
  // value, in the order of the forms (as OVMF's browser sends it).
  if (result == EFI_SUCCESS && saved) {
    EFI_BROWSER_ACTION_REQUEST request;
    for (const formsdump::Item *q : order_)
      if (filter(*q) && Flagged(*q) && QuestionWidth(*q) > 0 && q->opcode != EFI_IFR_PASSWORD_OP) {
        EFI_IFR_TYPE_VALUE v = ValueOf(*q, Read(*q));
        Callback(EFI_BROWSER_ACTION_SUBMITTED, *q, v, request);
      }
  }
  return result;
}

// Puts the committed bytes back for the questions the filter accepts, then tells the driver which
// values moved. Nothing is routed.
void FormSession::Revert(const std::function<bool(const formsdump::Item &)> &filter, bool wholeStores) {
  // Taken for all flagged questions with storage, not only the filtered ones: two questions may
  // share bytes, so reverting one can change the other.
  std::map<EFI_QUESTION_ID, uint64_t> before;
  for (const formsdump::Item *q : order_)
    if (Flagged(*q) && QuestionWidth(*q) > 0) before[q->id] = Read(*q);
  if (wholeStores)
    for (auto &[sid, s] : stores_)
      if (s.whole) s.edit = s.committed;
  for (const auto &[id, qq] : questions_) {
    const formsdump::Item &q = *qq.item;
    if (!filter(q)) continue;
    // Date and time share one clock copy, so reverting either kind of question takes back both.
    if (QuestionIsClock(q)) {
      editClock_ = clock_;
      clockChanged_ = false;
    }
    Store *s = StoreOf(q);
    int width = QuestionWidth(q);
    if (s && width > 0 && q.offset + width <= s->meta->size)
      std::memcpy(&s->edit[q.offset], &s->committed[q.offset], width);
  }
  NotifyReverted(before);
}

// A value a discard took back is reported with CHANGED, as OVMF's browser does.
void FormSession::NotifyReverted(const std::map<EFI_QUESTION_ID, uint64_t> &before) {
  EFI_BROWSER_ACTION_REQUEST request;
  for (const formsdump::Item *q : order_) {
    // Runs after the bytes were restored, so Read gives the new value. Questions whose value is
    // unchanged get no callback.
    auto was = before.find(q->id);
    if (was == before.end() || Read(*q) == was->second) continue;
    EFI_IFR_TYPE_VALUE v = ValueOf(*q, Read(*q));
    Callback(EFI_BROWSER_ACTION_CHANGED, *q, v, request);
  }
}

FormSession &FormSession::Save() {
  if (Skip()) return *this;
  log_.push_back("save");
  // Covers stores without questions too, so bytes set there through BrowserCallback are saved. The
  // session stays open whatever the result.
  EFI_STATUS st = Submit([](const formsdump::Item &) { return true; }, true);
  if (st != EFI_SUCCESS) Fail(st, "a store was not saved");
  return *this;
}

FormSession &FormSession::Discard() {
  if (Skip()) return *this;
  log_.push_back("discard");
  // The values must be noted before the stores are restored, or NotifyReverted would find no
  // difference. Unlike Exit, this keeps the form open.
  std::map<EFI_QUESTION_ID, uint64_t> before;
  for (const formsdump::Item *q : order_)
    if (Flagged(*q) && QuestionWidth(*q) > 0) before[q->id] = Read(*q);
  // Bytes other drivers set through BrowserCallback go back too.
  for (auto &[id, s] : stores_) s.edit = s.committed;
  NotifyReverted(before);
  editClock_ = clock_;
  clockChanged_ = false;
  return *this;
}

FormSession &FormSession::LoadDefaults(EFI_DEFAULT_ID store) {
  if (Skip()) return *this;
  log_.push_back("load defaults " + std::to_string(store));
  // Ids other than manufacturing and safe use the standard action, while QuestionDefault below
  // still receives the id as given. The defaults change only the edited values; Save is what
  // stores them.
  EFI_BROWSER_ACTION action = store == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING
                              : store == EFI_HII_DEFAULT_CLASS_SAFE        ? EFI_BROWSER_ACTION_DEFAULT_SAFE
                                                                           : EFI_BROWSER_ACTION_DEFAULT_STANDARD;
  // In the order of the forms. A question without storage is asked too; unanswered, for
  // the other default stores next (OVMF's order).
  for (const formsdump::Item *qp : order_) {
    const formsdump::Item &q = *qp;
    EFI_BROWSER_ACTION_REQUEST request;
    if (QuestionWidth(q) == 0 && !QuestionIsClock(q)) {
      if (Flagged(q)) AskStoragelessDefault(q, store);
      continue;
    }
    EFI_IFR_TYPE_VALUE v = ValueOf(q, Read(q));
    // A driver that answers the default action supplies the default itself.
    if (Callback(action, q, v, request) == EFI_SUCCESS)
      Write(q, v.u64);
    else if (auto d = QuestionDefault(q, store))
      Write(q, *d);
  }
  return *this;
}

FormSession &FormSession::Exit() {
  if (Skip()) return *this;
  // Reverting first means the driver hears CHANGED for the restored values before FORM_CLOSE.
  Revert([](const formsdump::Item &) { return true; }, true);
  Close();
  return *this;
}

void FormSession::Honour(EFI_BROWSER_ACTION_REQUEST request, const formsdump::Item *question) {
  // Recorded before acting on it, because SendForm hands it to its caller after the session has
  // closed.
  lastRequest_ = request;
  if (request == EFI_BROWSER_ACTION_REQUEST_NONE) return;
  log_.push_back("action request " + std::to_string(request));
  // Copied because form_ changes once leaveForm opens another form; the filter must keep meaning
  // the form that made the request.
  EFI_FORM_ID form = form_;
  auto onForm = [this, form](const formsdump::Item &q) {
    const Question *qq = Find(q.id);
    return qq && qq->form == form;
  };
  // With history 1, 2 this pops 2, then pops 1 and reopens it, and OpenForm pushes 1 again,
  // leaving just 1. Without the second pop, form 1 would be listed twice. Leaving the last form
  // ends the session.
  auto leaveForm = [this] {
    CloseForm();
    history_.pop_back();
    if (history_.empty()) {
      open_ = false;
      log_.push_back("exit");
      return;
    }
    EFI_FORM_ID back = history_.back();
    history_.pop_back();
    OpenForm(back);
  };
  EFI_STATUS st = EFI_SUCCESS;
  switch (request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      // Revert and Close come before ResetSystem because a reset need not return here.
      Revert([](const formsdump::Item &) { return true; }, true);
      Close();
      platform_.RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      st = Submit([](const formsdump::Item &) { return true; }, true);
      // A failed save leaves the form open with its edits, and the Fail at the end records why.
      if (st == EFI_SUCCESS) Close();
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      Revert([](const formsdump::Item &) { return true; }, true);
      Close();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      st = Submit(onForm);
      if (st == EFI_SUCCESS) leaveForm();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Revert(onForm);
      leaveForm();
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY: st = Submit(onForm); break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD: Revert(onForm); break;
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      if (question) st = Submit([question](const formsdump::Item &q) { return q.id == question->id; });
      break;
    case EFI_BROWSER_ACTION_REQUEST_RECONNECT:
      Revert([](const formsdump::Item &) { return true; }, true);
      // The driver gets its last callbacks before it is disconnected; afterwards its config access
      // may be gone.
      Close();
      if (driver_) {
        platform_.BootServices()->DisconnectController(driver_, nullptr, nullptr);
        platform_.BootServices()->ConnectController(driver_, nullptr, nullptr, TRUE);
      }
      break;
    default: log_.push_back("unknown action request ignored"); break;
  }
  if (st != EFI_SUCCESS) Fail(st, "the save the driver asked for failed");
}

// ---------------------------------------------------------------------------------------
// BrowserCallback

EFI_STATUS FormSession::BrowserData(UINTN *size, EFI_STRING data, BOOLEAN retrieve, const EFI_GUID *guid,
                                    const CHAR16 *name) {
  if (!open_) return EFI_NOT_FOUND;
  // A NULL buffer is refused also for a size query, as a firmware's browser refuses it.
  if (!size || !data) return EFI_INVALID_PARAMETER;
  std::u16string wanted;
  if (name) {
    size_t n = ConfigLength(name);
    if (n == kNoConfigEnd) return EFI_INVALID_PARAMETER;
    wanted.assign(name, n);
  }
  Store *s = nullptr;
  // A null guid or name matches any store, so with both null the first store is taken.
  for (auto &[id, st] : stores_)
    if ((!guid || std::memcmp(guid, st.meta->guid.data(), 16) == 0) && (!name || st.name == wanted)) {
      s = &st;
      break;
    }
  if (!s) return EFI_NOT_FOUND;
  const std::u16string &header = Header(*s);
  if (retrieve) {
    std::u16string text;
    if (!s->ranges.empty()) {
      // The text is built from edit, so a driver sees values the user has changed but not yet
      // saved.
      std::u16string request = Request(header, s->ranges);
      EFI_STRING config = nullptr, progress = nullptr;
      EFI_STATUS st = routing_->BlockToConfig(routing_, request.data(), s->edit.data(), s->edit.size(), &config, &progress);
      if (st != EFI_SUCCESS) return st;
      // The result starts with the header the request was built from; one more character skips the
      // '&' after it, so the text begins with OFFSET=.
      text.assign(config + header.size() + 1);  // without routing information
      platform_.BootServices()->FreePool(config);
    }
    // Sizes are in bytes and include the NUL: 10 characters need 22. When the buffer is too small,
    // the caller gets this number back and can try again.
    UINTN needed = (text.size() + 1) * sizeof(CHAR16);
    if (*size < needed || !data) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, text.c_str(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }
  if (!data) return EFI_INVALID_PARAMETER;
  size_t n = ConfigLength(data);
  if (n == kNoConfigEnd) return EFI_INVALID_PARAMETER;
  // The driver sends its data without routing information, so the store's header is put in front
  // to make a string ConfigToBlock can parse.
  std::u16string resp = header + u"&" + std::u16string(data, n);
  // Decoded into a copy, so malformed data leaves the session's values as they were. On success
  // only edit changes, and the new bytes count as unsaved.
  std::vector<uint8_t> block = s->edit;
  UINTN blockSize = block.size();
  EFI_STRING progress = nullptr;
  EFI_STATUS st = routing_->ConfigToBlock(routing_, resp.data(), block.data(), &blockSize, &progress);
  if (st != EFI_SUCCESS) return st;
  s->edit = block;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The protocol

FormBrowser::FormBrowser(Platform &platform) : platform_(platform) {
  // The published interface points back at this object, so it must stay at the same address while
  // the protocol is installed.
  iface_.self = this;
  iface_.proto.SendForm = ThunkSendForm;
  iface_.proto.BrowserCallback = ThunkBrowserCallback;
}

FormBrowser &FormBrowser::Install(Platform &platform) {
  // A platform has one form browser: a second install hands back the first.
  if (FormBrowser *existing = platform.Get<FormBrowser>()) return *existing;
  // OpenFirst needs the routing and fails with EFI_NOT_READY without it. The HII database is not
  // installed here, so it has to be attached separately.
  if (!platform.Get<ConfigRouting>()) ConfigRouting::Install(platform);
  FormBrowser &b = platform.Attach(std::make_unique<FormBrowser>(platform));
  platform.InstallProtocol(EfiFormBrowser2ProtocolGuid, b.Protocol());
  return b;
}

FormSession &FormBrowser::Open(EFI_HII_HANDLE handle, EFI_FORM_ID form) {
  // Replacing session_ now would destroy the session whose callback is still running. The current
  // session is marked as failed and returned instead.
  if (callbackDepth_ > 0 && session_) {
    session_->Fail(EFI_ALREADY_STARTED, "a form set cannot be opened from inside a callback");
    return *session_;
  }
  // Recover comes first because Exit starts with Skip, which would return early while status_
  // holds a failure.
  if (session_ && session_->IsOpen()) session_->Recover().Exit();
  // Stored in session_ before OpenFirst runs, so BrowserCallback finds the session from the
  // callbacks made while opening. The old session is destroyed here, and references to it end.
  session_ = std::make_unique<FormSession>(*this, platform_, handle);
  session_->OpenFirst(form);
  return *session_;
}

EFI_STATUS FormBrowser::SendForm(EFI_HII_HANDLE *handles, UINTN count, const EFI_GUID *formSet, EFI_FORM_ID form,
                                 EFI_BROWSER_ACTION_REQUEST *request) {
  if (!handles || count == 0) return EFI_INVALID_PARAMETER;
  if (callbackDepth_ > 0) return EFI_ALREADY_STARTED;
  EFI_HII_HANDLE chosen = nullptr;
  HiiDatabase *db = platform_.Get<HiiDatabase>();
  for (UINTN i = 0; i < count && !chosen && db; ++i) {
    // Without a form set GUID the first handle is taken; otherwise the first handle whose list has
    // a cleanly read form set with that GUID.
    if (!formSet) {
      chosen = handles[i];
      break;
    }
    for (const auto &read : db->FormSetsOf(handles[i]))
      if (read->ok)
        for (const auto &s : read->sets)
          if (std::memcmp(s.guid.data(), formSet, 16) == 0) chosen = handles[i];
  }
  if (!chosen) return EFI_NOT_FOUND;
  FormSession &s = Open(chosen, form);
  if (!s.IsOpen()) return s.Status();
  // The user function plays the person at the screen and runs until it returns. Without one, the
  // form set is opened and left again at once.
  if (user) user(s);
  // What the user function did not save is dropped, as when a person leaves the form. Recover lets
  // Exit run even after a failed step.
  if (s.IsOpen()) s.Recover().Exit();
  if (request) *request = s.LastActionRequest();
  return EFI_SUCCESS;
}

EFI_STATUS FormBrowser::BrowserCallback(UINTN *size, EFI_STRING data, BOOLEAN retrieve, const EFI_GUID *guid,
                                        const CHAR16 *name) {
  // session_ outlives its form set, so a session that is closed but not replaced gets past this
  // test and is refused with the same status by BrowserData.
  if (!session_) return EFI_NOT_FOUND;
  return session_->BrowserData(size, data, retrieve, guid, name);
}

}  // namespace sim
