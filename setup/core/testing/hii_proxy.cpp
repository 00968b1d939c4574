/*
 * Counts, times and forwards each HII database and string protocol call to the simulated database
 * behind it. The entry points are plain functions, so each one recovers its proxy from the
 * protocol pointer it is called with, records the call, starts a timer and passes the arguments
 * on. Two of them can answer differently from the database: NewPackageList for a refused GUID and
 * GetLanguages when the terminator is dropped. Both protocols feed one set of counts and one time
 * total. Install has to build the database before the proxy, which keeps a reference to it.
 */
#include "setup/core/testing/hii_proxy.h"

#include <time.h>

#include <cstring>
#include <vector>

namespace setup::testing {
namespace {

// Works only on the table embedded in a DbIface: proto is its first member, so both share an
// address and self can be read behind it. Moving proto from the first place, or calling with a
// copy of the table, would make this read something else as self.
HiiProxy &P(const EFI_HII_DATABASE_PROTOCOL *This) { return *reinterpret_cast<const HiiProxy::DbIface *>(This)->self; }
HiiProxy &P(const EFI_HII_STRING_PROTOCOL *This) { return *reinterpret_cast<const HiiProxy::StrIface *>(This)->self; }

// Forwarders use this both to find the function and as its first argument. The database must get
// its own protocol pointer there; passing on the caller's This would hand it the proxy's table.
EFI_HII_DATABASE_PROTOCOL *Db(HiiProxy &p) { return p.db().DatabaseProtocol(); }
EFI_HII_STRING_PROTOCOL *Str(HiiProxy &p) { return p.db().StringProtocol(); }

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *list,
                                 EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  HiiProxy &p = P(This);
  p.Count("NewPackageList");
  // Declared after Count, so the bookkeeping is not timed, and destroyed only after the return
  // expression has run, so the forwarded call is. The other forwarders rely on the same order.
  HiiProxy::Timer timer(p);
  // A refused list is already counted but never reaches the database, and the caller's handle is
  // left unwritten. A null list has no GUID to compare and goes on to the database, which decides
  // the status.
  if (list && p.Refuses(list->PackageListGuid)) return EFI_OUT_OF_RESOURCES;
  return Db(p)->NewPackageList(Db(p), list, driver, handle);
}
EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle) {
  HiiProxy &p = P(This);
  p.Count("RemovePackageList");
  HiiProxy::Timer timer(p);
  return Db(p)->RemovePackageList(Db(p), handle);
}
// RefuseList has no effect here: an update carrying the refused GUID is still forwarded.
EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *list) {
  HiiProxy &p = P(This);
  p.Count("UpdatePackageList");
  HiiProxy::Timer timer(p);
  return Db(p)->UpdatePackageList(Db(p), handle, list);
}
EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 type, const EFI_GUID *guid,
                                   UINTN *length, EFI_HII_HANDLE *handles) {
  HiiProxy &p = P(This);
  p.Count("ListPackageLists");
  HiiProxy::Timer timer(p);
  return Db(p)->ListPackageLists(Db(p), type, guid, length, handles);
}
// Size and status pass through unchanged, so a caller that first asks for the size and then
// fetches the data adds two to the count.
EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle, UINTN *size,
                                     EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  HiiProxy &p = P(This);
  p.Count("ExportPackageLists");
  HiiProxy::Timer timer(p);
  return Db(p)->ExportPackageLists(Db(p), handle, size, buffer);
}
// The database receives fn itself, not a wrapper, so running the notification adds nothing to the
// counts.
EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 type, const EFI_GUID *guid,
                                        EFI_HII_DATABASE_NOTIFY fn, EFI_HII_DATABASE_NOTIFY_TYPE when,
                                        EFI_HANDLE *notifyHandle) {
  HiiProxy &p = P(This);
  p.Count("RegisterPackageNotify");
  HiiProxy::Timer timer(p);
  return Db(p)->RegisterPackageNotify(Db(p), type, guid, fn, when, notifyHandle);
}
EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE notifyHandle) {
  HiiProxy &p = P(This);
  p.Count("UnregisterPackageNotify");
  HiiProxy::Timer timer(p);
  return Db(p)->UnregisterPackageNotify(Db(p), notifyHandle);
}
EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *length, EFI_GUID *guids) {
  HiiProxy &p = P(This);
  p.Count("FindKeyboardLayouts");
  HiiProxy::Timer timer(p);
  return Db(p)->FindKeyboardLayouts(Db(p), length, guids);
}
EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *guid, UINT16 *length,
                                    EFI_HII_KEYBOARD_LAYOUT *layout) {
  HiiProxy &p = P(This);
  p.Count("GetKeyboardLayout");
  HiiProxy::Timer timer(p);
  return Db(p)->GetKeyboardLayout(Db(p), guid, length, layout);
}
EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *guid) {
  HiiProxy &p = P(This);
  p.Count("SetKeyboardLayout");
  HiiProxy::Timer timer(p);
  return Db(p)->SetKeyboardLayout(Db(p), guid);
}
EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE handle,
                                       EFI_HANDLE *driver) {
  HiiProxy &p = P(This);
  p.Count("GetPackageListHandle");
  HiiProxy::Timer timer(p);
  return Db(p)->GetPackageListHandle(Db(p), handle, driver);
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, EFI_STRING_ID *id,
                            const CHAR8 *language, const CHAR16 *languageName, const EFI_STRING text,
                            const EFI_FONT_INFO *font) {
  HiiProxy &p = P(This);
  p.Count("NewString");
  HiiProxy::Timer timer(p);
  return Str(p)->NewString(Str(p), list, id, language, languageName, text, font);
}
EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *language, EFI_HII_HANDLE list,
                            EFI_STRING_ID id, EFI_STRING text, UINTN *size, EFI_FONT_INFO **font) {
  HiiProxy &p = P(This);
  p.Count("GetString");
  HiiProxy::Timer timer(p);
  return Str(p)->GetString(Str(p), language, list, id, text, size, font);
}
EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, EFI_STRING_ID id,
                            const CHAR8 *language, const EFI_STRING text, const EFI_FONT_INFO *font) {
  HiiProxy &p = P(This);
  p.Count("SetString");
  HiiProxy::Timer timer(p);
  return Str(p)->SetString(Str(p), list, id, language, text, font);
}
EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list, CHAR8 *languages,
                               UINTN *size) {
  HiiProxy &p = P(This);
  p.Count("GetLanguages");
  HiiProxy::Timer timer(p);
  // A null size also takes the plain path, because the code below reads and writes *size.
  if (!p.DropsLanguageTerminator() || size == nullptr) return Str(p)->GetLanguages(Str(p), list, languages, size);
  UINTN full = 0;
  // Asks for the full length with no buffer, so EFI_BUFFER_TOO_SMALL is the answer that lets the
  // work go on. Another status is returned as it is, with the caller's size untouched.
  EFI_STATUS s = Str(p)->GetLanguages(Str(p), list, nullptr, &full);
  if (s != EFI_BUFFER_TOO_SMALL) return s;
  std::vector<CHAR8> all(full);
  // Fetched into a scratch buffer, since the database writes the NUL too and the caller's buffer
  // may have room only for the text without it.
  if ((s = Str(p)->GetLanguages(Str(p), list, all.data(), &full)) != EFI_SUCCESS) return s;
  // Relies on full counting the NUL: for "en-US" full is 6 and bare is 5.
  UINTN bare = full - 1;  // the same text, no NUL after it
  // Keeps the usual two-call pattern, with the shorter size. For "en-US" a first call with size 0
  // is told 5, and a second call with 5 bytes succeeds.
  if (*size < bare || languages == nullptr) {
    *size = bare;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Exactly bare bytes are written, so whatever the caller had in the byte after them stays there.
  std::memcpy(languages, all.data(), bare);
  *size = bare;
  return EFI_SUCCESS;
}
// The dropped terminator does not apply here; the secondary list is passed on as the database
// gives it.
EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE list,
                                        const CHAR8 *primary, CHAR8 *secondary, UINTN *size) {
  HiiProxy &p = P(This);
  p.Count("GetSecondaryLanguages");
  HiiProxy::Timer timer(p);
  return Str(p)->GetSecondaryLanguages(Str(p), list, primary, secondary, size);
}

}  // namespace

// The tables are filled by position, so the functions must stand in the order in which the
// protocol structures declare their members. The self pointers and the published table addresses
// refer to this very object, so a copy of it would still lead back to the original.
HiiProxy::HiiProxy(sim::HiiDatabase &db) : db_(db) {
  dbIface_.self = this;
  dbIface_.proto = {NewPackageList,      RemovePackageList,   UpdatePackageList,      ListPackageLists,
                    ExportPackageLists,  RegisterPackageNotify, UnregisterPackageNotify, FindKeyboardLayouts,
                    GetKeyboardLayout,   SetKeyboardLayout,   GetPackageListHandle};
  strIface_.self = this;
  strIface_.proto = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};
}

HiiProxy &HiiProxy::Install(sim::Platform &platform) {
  sim::HiiDatabase &db = platform.Attach(std::make_unique<sim::HiiDatabase>(platform));
  HiiProxy &proxy = platform.Attach(std::make_unique<HiiProxy>(db));
  // The handle returned for the first protocol is passed to the second call, so that both
  // protocols sit on one handle.
  EFI_HANDLE h = platform.InstallProtocol(EfiHiiDatabaseProtocolGuid, &proxy.dbIface_.proto);
  platform.InstallProtocol(EfiHiiStringProtocolGuid, &proxy.strIface_.proto, h);
  return proxy;
}

// Process CPU time, so time spent sleeping or waiting is left out. 2 s and 500000000 ns give 2000
// + 500 = 2500 ms.
static double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Must be held in a named local: an unnamed temporary would end with its own statement and measure
// next to nothing.
HiiProxy::Timer::Timer(HiiProxy &p) : proxy(p), start(CpuMs()) {}
// Adds up on each way out of a forwarder, early returns included.
HiiProxy::Timer::~Timer() { proxy.databaseMs_ += CpuMs() - start; }

// Refused calls are included, and a GetLanguages that asks the database twice counts once. Three
// NewPackageList and five GetString calls give 8.
size_t HiiProxy::Calls() const {
  size_t n = 0;
  for (const auto &[name, count] : calls_) n += count;
  return n;
}

}  // namespace setup::testing
