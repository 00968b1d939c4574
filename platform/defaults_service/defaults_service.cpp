#include "platform/defaults_service/defaults_service.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "platform/defaults_service/ifr_defaults.h"
#include "platform/password_service/credential_digest.h"
#include "platform/password_service/password_service.h"
#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"
#include "uefi/platform/password_dialog.h"
#include "uefi/protocol/hii_database.h"

namespace platform {

static DefaultsService gDefaults;

DefaultsService &DefaultsServiceInstance() { return gDefaults; }

namespace {

constexpr UINTN kMaxStores = 256;
constexpr UINTN kMaxStoreNameChars = 64;
// Has to equal the length of kCustomDefaultsSuffix, because RunCustom copies this many characters
// plus the terminator.
constexpr UINTN kSuffixChars = 10;  // "_CUSTOM_BS"

// A varstore's variable as read, and what the action makes of it.
struct Working {
  EFI_GUID Guid;
  CHAR16 Name[kMaxStoreNameChars + kSuffixChars + 1];
  UINT16 Size;
  BOOLEAN Exists;  // the variable is there with the store's size
  // As read from the variable; Commit passes them back unchanged.
  UINT32 Attributes;
  // Start of a single allocation of 3 * Size bytes. Original and Protected point into it, so only
  // Data is ever freed.
  UINT8 *Data;
  UINT8 *Original;
  UINT8 *Protected;  // 1 for bytes a question of the Security form set stores
};

// Protect marks the bytes of Security questions, Factory writes the other form sets' defaults,
// Security writes the Security defaults, and Collect only registers the stores.
enum class Pass { Protect, Factory, Security, Collect };

// Lives through all passes of a request, so marks made in one pass are seen in the next. The
// visitor callbacks return no status; they leave a failure in Error, which WalkSetupForms reports.
struct Action {
  Working *Stores;
  UINTN Count;
  Pass Mode;
  EFI_STATUS Error;
};

BOOLEAN IsSetupFormSet(const EFI_GUID &G) {
  for (UINTN i = 0; i < gDefaults.FormSetCount; ++i)
    if (GuidEquals(gDefaults.FormSets[i], G)) return TRUE;
  return FALSE;
}

// The final test for the terminator rejects a mere prefix: a store named "Setup" matches the first
// five characters of "SetupX", but Name[5] is 'X' and not 0.
BOOLEAN SameName(const CHAR16 *Name, const IfrVarStore &S) {
  for (UINTN i = 0; i < S.NameLength; ++i)
    if (Name[i] != (CHAR16)S.Name[i]) return FALSE;
  return Name[S.NameLength] == 0;
}

// Returns the entry for this GUID and name, reading the variable on first sight. Null means that
// the store is to be skipped. Error is set only when the table or the pool is exhausted; an
// overlong name or a size of 0 is passed over without failing the request.
Working *Find(Action &A, const IfrVarStore &S) {
  for (UINTN i = 0; i < A.Count; ++i)
    if (GuidEquals(A.Stores[i].Guid, S.Guid) && SameName(A.Stores[i].Name, S)) return &A.Stores[i];
  if (A.Count >= kMaxStores || S.NameLength > kMaxStoreNameChars || S.Size == 0) {
    if (A.Count >= kMaxStores) A.Error = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  Working &w = A.Stores[A.Count];
  w = Working{};
  w.Guid = S.Guid;
  for (UINTN i = 0; i < S.NameLength; ++i) w.Name[i] = (CHAR16)S.Name[i];
  w.Size = S.Size;
  w.Data = static_cast<UINT8 *>(PoolAllocZero(3 * (UINTN)S.Size));  // data, original, protected
  if (w.Data == nullptr) {
    A.Error = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  w.Original = w.Data + S.Size;
  w.Protected = w.Original + S.Size;
  // A shorter variable succeeds with a smaller size and a longer one fails, so both leave Exists
  // false. For a 100-byte store, a variable of 80 bytes returns size 80 and Commit will not write
  // it.
  UINTN size = S.Size;
  EFI_STATUS status = gRT->GetVariable(w.Name, &w.Guid, &w.Attributes, &size, w.Data);
  // A variable of another size is not this store's window: it is left alone.
  w.Exists = status == EFI_SUCCESS && size == S.Size;
  MemCopy(w.Original, w.Data, S.Size);
  // Counted only once the entry is complete, so Release never sees a slot whose allocation failed.
  A.Count++;
  return &w;
}

// Decides whether the walk enters a form set. Sets outside the configured list are refused in
// every mode, so defaults of other drivers' forms are not applied.
BOOLEAN OnFormSet(const EFI_GUID &FormSet, VOID *Context) {
  Action &a = *static_cast<Action *>(Context);
  if (!IsSetupFormSet(FormSet)) return FALSE;
  BOOLEAN security = GuidEquals(FormSet, gDefaults.SecurityFormSet);
  switch (a.Mode) {
    case Pass::Protect:
    case Pass::Security: return security;
    case Pass::Factory: return !security;
    case Pass::Collect: return TRUE;
  }
  return FALSE;
}

VOID OnDefault(const EFI_GUID &, const IfrVarStore &S, const IfrQuestionDefault &D, VOID *Context) {
  Action &a = *static_cast<Action *>(Context);
  Working *w = Find(a, S);
  if (w == nullptr) return;
  // Values are stored low byte first: 0x1234 with width 2 at offset 10 puts 0x34 in Data[10] and
  // 0x12 in Data[11]. Protection is tested for each byte, so a value that partly overlaps a
  // Security question is written only in part.
  for (UINTN i = 0; i < D.Width; ++i) {
    UINTN at = D.Offset + i;
    if (a.Mode == Pass::Security || (a.Mode == Pass::Factory && !w->Protected[at]))
      w->Data[at] = (UINT8)(D.Value >> (8 * i));
  }
}

// Protect pass: every byte a Security question stores, with a default or not.
VOID OnQuestion(const EFI_GUID &, const IfrVarStore &S, const IfrQuestionDefault &Q, VOID *Context) {
  Action &a = *static_cast<Action *>(Context);
  if (a.Mode != Pass::Protect) return;
  Working *w = Find(a, S);
  if (w == nullptr) return;
  // The mark belongs to the variable's bytes, not to the form, so it also stops a question of
  // another form set that stores into the same place.
  for (UINTN i = 0; i < Q.Width; ++i) w->Protected[Q.Offset + i] = 1;
}

VOID OnVarStore(const EFI_GUID &, const IfrVarStore &S, VOID *Context) {
  Action &a = *static_cast<Action *>(Context);
  // Registers stores even when none of their questions has a default, as RunCustom needs each of
  // them.
  if (a.Mode == Pass::Collect) Find(a, S);
}

// Every form package of the HII database, walked in the action's mode.
EFI_STATUS WalkSetupForms(Action &A) {
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&db));
  if (status != EFI_SUCCESS || db == nullptr) return EFI_NOT_READY;
  UINTN length = 0;
  status = db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &length, nullptr);
  if (status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  // A query without a buffer should fail with EFI_BUFFER_TOO_SMALL and give the length in bytes.
  // Success here means that there was nothing to list.
  if (status != EFI_BUFFER_TOO_SMALL || length == 0) return status == EFI_SUCCESS ? EFI_NOT_FOUND : status;
  EFI_HII_HANDLE *handles = static_cast<EFI_HII_HANDLE *>(PoolAllocZero(length));
  if (handles == nullptr) return EFI_OUT_OF_RESOURCES;
  // If the set of lists grew since the query, this call fails, the loop does not run and its
  // status is returned.
  status = db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &length, handles);
  IfrDefaultsVisitor visitor = {OnFormSet, OnDefault, OnVarStore, OnQuestion, &A};
  for (UINTN i = 0; status == EFI_SUCCESS && i < length / sizeof(EFI_HII_HANDLE); ++i) {
    UINTN size = 0;
    EFI_STATUS e = db->ExportPackageLists(db, handles[i], &size, nullptr);
    if (e != EFI_BUFFER_TOO_SMALL) continue;  // a list that went away meanwhile
    UINT8 *list = static_cast<UINT8 *>(PoolAllocZero(size));
    if (list == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    e = db->ExportPackageLists(db, handles[i], &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(list));
    // A package list that cannot be read is not one of ours to apply; the rest go on.
    if (e == EFI_SUCCESS) {
      e = WalkPackageListDefaults(list, size, EFI_HII_DEFAULT_CLASS_STANDARD, visitor);
      if (e == EFI_OUT_OF_RESOURCES) status = e;
    }
    PoolFree(list);
  }
  PoolFree(handles);
  // A failure inside a callback does not stop the walk, so it surfaces here, unless the walk
  // already has an error of its own.
  if (status == EFI_SUCCESS && A.Error != EFI_SUCCESS) status = A.Error;
  return status;
}

// Writes only variables that exist at the expected size and have changed. A failed write does not
// stop the others: if the second of three fails, StoresWritten is 2 and the second one's error is
// returned.
EFI_STATUS Commit(Action &A) {
  EFI_STATUS result = EFI_SUCCESS;
  gDefaults.StoresWritten = 0;
  for (UINTN i = 0; i < A.Count; ++i) {
    Working &w = A.Stores[i];
    BOOLEAN changed = FALSE;
    for (UINTN b = 0; b < w.Size; ++b) changed |= w.Data[b] != w.Original[b];
    if (!w.Exists || !changed) continue;
    EFI_STATUS status = gRT->SetVariable(w.Name, &w.Guid, w.Attributes, w.Size, w.Data);
    if (status == EFI_SUCCESS)
      gDefaults.StoresWritten++;
    else if (result == EFI_SUCCESS)
      result = status;
  }
  return result;
}

VOID Release(Action &A) {
  for (UINTN i = 0; i < A.Count; ++i) PoolFree(A.Stores[i].Data);
  PoolFree(A.Stores);
  A.Stores = nullptr;
  A.Count = 0;
}

// When this fails there is nothing to release, so callers return at once. The caller sets Mode
// before walking.
BOOLEAN Begin(Action &A) {
  A = Action{};
  A.Error = EFI_SUCCESS;
  A.Stores = static_cast<Working *>(PoolAllocZero(kMaxStores * sizeof(Working)));
  return A.Stores != nullptr;
}

BOOLEAN ValidRequest(const DEFAULTS_REQUEST *R) {
  return R != nullptr && R->Count == 1 && R->Item != nullptr && R->Item->Kind == kDefaultsItemKind;
}

// The bytes the security restore owns, then the non-security defaults over the rest.
EFI_STATUS RunFactory() {
  Action a;
  if (!Begin(a)) return EFI_OUT_OF_RESOURCES;
  // Marking takes a full pass of its own because package lists come in any order: a default of
  // another form set could otherwise be written before the Security question that owns its bytes
  // is met.
  a.Mode = Pass::Protect;
  EFI_STATUS status = WalkSetupForms(a);
  if (status == EFI_SUCCESS) {
    a.Mode = Pass::Factory;
    status = WalkSetupForms(a);
  }
  if (status == EFI_SUCCESS) status = Commit(a);
  Release(a);
  return status;
}

// Name of a store's custom copy: the setup driver's (boot-services only) or the one this
// service keeps across restarts.
VOID CopyName(const Working &W, const CHAR16 *Suffix, CHAR16 *Out) {
  UINTN n = StrLenBounded(W.Name, kMaxStoreNameChars);
  MemCopy(Out, W.Name, n * sizeof(CHAR16));
  MemCopy(Out + n, Suffix, (kSuffixChars + 1) * sizeof(CHAR16));
}

enum class Custom { Count, Keep, Apply };

// Count: how many stores have a copy. Keep: the setup driver's copies made lasting (a
// copy of ours for each). Apply: each store from its copy, the driver's of this boot
// first, else the kept one.
EFI_STATUS RunCustom(Custom Mode) {
  Action a;
  if (!Begin(a)) return EFI_OUT_OF_RESOURCES;
  a.Mode = Pass::Protect;
  EFI_STATUS status = WalkSetupForms(a);
  if (status == EFI_SUCCESS) {
    a.Mode = Pass::Collect;
    status = WalkSetupForms(a);
  }
  gDefaults.CustomCopiesSeen = 0;
  UINT8 *copy = nullptr;
  for (UINTN i = 0; status == EFI_SUCCESS && i < a.Count; ++i) {
    Working &w = a.Stores[i];
    CHAR16 name[sizeof(w.Name) / sizeof(CHAR16)];
    CHAR16 kept[sizeof(w.Name) / sizeof(CHAR16)];
    CopyName(w, kCustomDefaultsSuffix, name);
    CopyName(w, kKeptCustomDefaultsSuffix, kept);
    copy = static_cast<UINT8 *>(PoolAllocZero(w.Size));
    if (copy == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    UINTN size = w.Size;
    UINT32 attributes = 0;
    BOOLEAN found = gRT->GetVariable(name, &w.Guid, &attributes, &size, copy) == EFI_SUCCESS && size == w.Size;
    if (found && Mode == Custom::Keep) {
      EFI_STATUS kept_status = gRT->SetVariable(kept, &w.Guid, kKeptCustomDefaultsAttributes, w.Size, copy);
      if (kept_status != EFI_SUCCESS) status = kept_status;
    }
    if (!found && Mode == Custom::Apply) {
      size = w.Size;
      found = gRT->GetVariable(kept, &w.Guid, &attributes, &size, copy) == EFI_SUCCESS && size == w.Size;
    }
    if (found) {
      gDefaults.CustomCopiesSeen++;
      for (UINTN b = 0; Mode == Custom::Apply && b < w.Size; ++b)
        if (!w.Protected[b]) w.Data[b] = copy[b];
    }
    PoolFree(copy);
  }
  if (status == EFI_SUCCESS && Mode == Custom::Apply) status = gDefaults.CustomCopiesSeen > 0 ? Commit(a) : EFI_NOT_FOUND;
  Release(a);
  return status;
}

// Null Data is accepted only where the setup driver authenticates without a typed
// password: no administrator password, a local-user authentication just made, or a
// remote-management session the platform itself marked (boot-services-only variable).
BOOLEAN AdministratorAuthorized(const CHAR16 *Password) {
  // With no administrator password there is nothing to check, but in a damaged store the missing
  // record proves nothing, so access is refused.
  if (FindCredential(u"AdminPW") == nullptr) return !PasswordServiceInstance().StoreDamaged;
  if (Password != nullptr) {
    if (StrLenBounded(Password, kPasswordDialogMaxCharacters + 1) > kPasswordDialogMaxCharacters) return FALSE;
    return CredentialMatches(u"AdminPW", Password);
  }
  PasswordService &ps = PasswordServiceInstance();
  // Both flags are required, and both are cleared so that one authentication serves one request.
  if (ps.Authorized && ps.AuthorizedAny) {
    ps.Authorized = FALSE;
    ps.AuthorizedAny = FALSE;
    return TRUE;
  }
  // The variable must be one non-zero byte, and its attributes must equal boot-services access
  // exactly; one that is also non-volatile or visible at runtime is not accepted.
  UINT8 smc = 0;
  UINTN size = 1;
  UINT32 attributes = 0;
  return gRT->GetVariable(u"SmcInProgress", &SetupVariableGuid, &attributes, &size, &smc) == EFI_SUCCESS &&
         size == 1 && smc != 0 && attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS;
}

EFI_STATUS RunSecurity(const CHAR16 *Password) {
  // Evaluated before the flags are cleared below, because it reads them. They are cleared whether
  // the answer is yes or no.
  BOOLEAN authorized = AdministratorAuthorized(Password);
  // The caller's check of the administrator left a one-shot authorisation at the
  // password service; it is for this request, not for a later change or clear.
  PasswordServiceInstance().Authorized = FALSE;
  PasswordServiceInstance().AuthorizedAny = FALSE;
  if (!authorized) {
    gDefaults.SecurityRefusals++;
    return EFI_ACCESS_DENIED;
  }
  Action a;
  if (!Begin(a)) return EFI_OUT_OF_RESOURCES;
  a.Mode = Pass::Security;
  EFI_STATUS status = WalkSetupForms(a);
  if (status == EFI_SUCCESS) status = Commit(a);
  Release(a);
  // The power-on password goes only after the defaults have been committed. A failed removal
  // therefore reports EFI_DEVICE_ERROR with the variables already written.
  if (status == EFI_SUCCESS && FindCredential(u"PowerOnPW") != nullptr && !RemoveCredential(u"PowerOnPW"))
    status = EFI_DEVICE_ERROR;
  if (status == EFI_SUCCESS) gDefaults.SecurityRestores++;
  return status;
}

EFI_STATUS EFIAPI ApplyFactoryDefaults(DEFAULTS_REQUEST *Request) {
  if (!ValidRequest(Request)) return EFI_INVALID_PARAMETER;
  // Counts requests before their outcome is known, unlike SecurityRestores, which counts
  // successes. An invalid request changes neither the counter nor LastStatus.
  gDefaults.FactoryApplied++;
  return gDefaults.LastStatus = RunFactory();
}

EFI_STATUS EFIAPI ApplyCustomDefaults(DEFAULTS_REQUEST *Request) {
  if (!ValidRequest(Request)) return EFI_INVALID_PARAMETER;
  gDefaults.CustomApplied++;
  return gDefaults.LastStatus = RunCustom(Custom::Apply);
}

// The setup driver writes its copies for this boot (boot-services access only); keeping
// them across a restart is the service's part: each gets a non-volatile copy of ours.
EFI_STATUS EFIAPI SaveCustomDefaults(DEFAULTS_REQUEST *Request) {
  if (!ValidRequest(Request)) return EFI_INVALID_PARAMETER;
  gDefaults.CustomSaves++;
  EFI_STATUS status = RunCustom(Custom::Keep);
  if (status == EFI_SUCCESS && gDefaults.CustomCopiesSeen == 0) status = EFI_NOT_FOUND;
  return gDefaults.LastStatus = status;
}

EFI_STATUS EFIAPI RestoreSecurityDefaults(DEFAULTS_REQUEST *Request) {
  if (!ValidRequest(Request)) return EFI_INVALID_PARAMETER;
  // The item's data is the typed administrator password and may be null.
  return gDefaults.LastStatus = RunSecurity(static_cast<const CHAR16 *>(Request->Item->Data));
}

}  // namespace

VOID ResetDefaultsService() {
  gDefaults = DefaultsService{};
  gDefaults.Protocol.ApplyFactoryDefaults = ApplyFactoryDefaults;
  gDefaults.Protocol.ApplyCustomDefaults = ApplyCustomDefaults;
  gDefaults.Protocol.SaveCustomDefaults = SaveCustomDefaults;
  gDefaults.Protocol.RestoreSecurityDefaults = RestoreSecurityDefaults;
  gDefaults.FormSets[0] = SetupMainFormSetGuid;
  gDefaults.FormSets[1] = SetupAdvancedFormSetGuid;
  gDefaults.FormSets[2] = SetupSecurityFormSetGuid;
  gDefaults.FormSets[3] = SetupUefiDriversFormSetGuid;
  gDefaults.FormSetCount = 4;
  // Must also be in FormSets, since OnFormSet checks that list first and would otherwise never
  // enter the Security forms.
  gDefaults.SecurityFormSet = SetupSecurityFormSetGuid;
  gDefaults.LastStatus = EFI_SUCCESS;
}

EFI_STATUS InstallDefaultsService() {
  // Fills the function table before the protocol is published, and clears the handle so that the
  // firmware creates a new one.
  ResetDefaultsService();
  return gBS->InstallProtocolInterface(&gDefaults.Handle, &DefaultsServiceProtocolGuid, EFI_NATIVE_INTERFACE,
                                       &gDefaults.Protocol);
}

}  // namespace platform
