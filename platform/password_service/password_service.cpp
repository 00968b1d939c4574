#include "platform/password_service/password_service.h"

#include "common/globals.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/sha256.h"
#include "common/strings.h"
#include "platform/password_service/credential_digest.h"

namespace platform {

static PasswordService gService;

PasswordService &PasswordServiceInstance() { return gService; }

namespace {

// A shorter variable counts as no policy at all, so the reads of single option bytes never meet a
// partly filled block.
constexpr UINTN kSecurityOptionsSize = 16;

// Returns Bound itself when no terminator turns up before it. Callers pass the limit plus one to
// tell a text that just fits from one too long: with a bound of 33, a 40-character password yields
// 33, which is above 32. Null counts as length 0.
UINTN TextLength(const CHAR16 *Text, UINTN Bound) {
  UINTN n = 0;
  while (Text != nullptr && n < Bound && Text[n] != 0) ++n;
  return n;
}

// Compares up to and including the terminator, so a prefix is no match. Two texts that agree for
// 32 characters without a terminator are unequal. Neither pointer may be null.
BOOLEAN SameName(const CHAR16 *A, const CHAR16 *B) {
  for (UINTN i = 0; i < kCredentialNameChars; ++i) {
    if (A[i] != B[i]) return FALSE;
    if (A[i] == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsSetupPassword(const CHAR16 *Name) { return SameName(Name, u"AdminPW") || SameName(Name, u"PowerOnPW"); }

// The result points into the live table. Removing a record shifts the later ones down, so do not
// keep the pointer across an edit.
StoredCredential *ById(UINT64 Id) {
  for (UINTN i = 0; i < gService.Count; ++i)
    if (gService.Credentials[i].Id == Id) return &gService.Credentials[i];
  return nullptr;
}

StoredCredential *ByName(const CHAR16 *Name) {
  // A name needs its terminator within 32 characters, which makes 31 the longest that can be
  // found.
  if (Name == nullptr || TextLength(Name, kCredentialNameChars) >= kCredentialNameChars) return nullptr;
  for (UINTN i = 0; i < gService.Count; ++i)
    if (SameName(gService.Credentials[i].Name, Name)) return &gService.Credentials[i];
  return nullptr;
}

// The hash covers the raw 16-bit characters without the terminator, so "ab" enters as 4 bytes.
// Salt and iteration count come from the record, which must hold both before this call.
VOID HashPassword(const StoredCredential &C, const CHAR16 *Password, UINTN Chars, UINT8 Out[32]) {
  CredentialPbkdf2Sha256(reinterpret_cast<const UINT8 *>(Password), Chars * sizeof(CHAR16), C.Salt, sizeof(C.Salt),
                         C.Iterations, Out);
}

BOOLEAN Matches(const StoredCredential &C, const CHAR16 *Password, UINTN Chars) {
  // Callers measure with a bound of 33, so an overlong password arrives here as 33 and is refused
  // instead of being cut to 32 and hashed.
  if (Password == nullptr || Chars == 0 || Chars > kMaxPasswordChars || C.Iterations == 0) return FALSE;
  UINT8 hash[32];
  HashPassword(C, Password, Chars, hash);
  BOOLEAN same = DigestsEqual(hash, C.Hash);
  // The computed hash must not stay behind on the stack.
  WipeBytes(hash, sizeof(hash));
  return same;
}

// A salt only has to differ between credentials and between settings of one credential:
// the monotonic count (whose high half moves on every boot), the time, a counter and the
// name, hashed.
VOID MakeSalt(const CHAR16 *Name, UINT8 Salt[16]) {
  struct {
    UINT64 Monotonic;
    EFI_TIME Time;
    UINT64 Counter;
    CHAR16 Name[kCredentialNameChars];
  } seed = {};
  if (gBS != nullptr) gBS->GetNextMonotonicCount(&seed.Monotonic);
  if (gRT != nullptr) gRT->GetTime(&seed.Time, nullptr);
  seed.Counter = ++gService.SaltCounter;
  for (UINTN i = 0; i + 1 < kCredentialNameChars && Name[i] != 0; ++i) seed.Name[i] = Name[i];
  UINT8 digest[SHA256_DIGEST_SIZE];
  Sha256Digest(digest, &seed, sizeof(seed));
  for (unsigned i = 0; i < 16; ++i) Salt[i] = digest[i];
}

// Writes the whole store; on failure the caller restores its in-memory copy.
EFI_STATUS WriteStore() {
  // Two records give 16 + 2 * 128 = 272 bytes. With no records the 16-byte header is still
  // written, which keeps NextId from starting over.
  UINTN size = sizeof(CredentialStoreHeader) + gService.Count * sizeof(StoredCredential);
  UINT8 *buffer = static_cast<UINT8 *>(PoolAllocZero(size));
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // The cast loses nothing, because Count never exceeds kMaxCredentials, which is 8.
  CredentialStoreHeader header = {kCredentialStoreSignature, kCredentialStoreVersion, (UINT16)gService.Count,
                                  gService.NextId};
  MemCopy(buffer, &header, sizeof(header));
  MemCopy(buffer + sizeof(header), gService.Credentials, gService.Count * sizeof(StoredCredential));
  EFI_STATUS status = gRT->SetVariable(kCredentialStoreVariable,
                                       &CredentialStoreVariableGuid,
                                       kCredentialStoreAttributes, size, buffer);
  PoolFree(buffer);
  if (status == EFI_SUCCESS) gService.StoreWrites++;
  return status;
}

// Keeps the copy of the credential table that a failed write must bring back.
struct Snapshot {
  StoredCredential Credentials[kMaxCredentials];
  UINTN Count;
  UINT64 NextId;
};

// Copies the full array and not just Count records, so a restore also removes what an edit put
// into a slot beyond the old end.
VOID Save(Snapshot *S) {
  MemCopy(S->Credentials, gService.Credentials, sizeof(S->Credentials));
  S->Count = gService.Count;
  S->NextId = gService.NextId;
}

VOID Restore(Snapshot *S) {
  MemCopy(gService.Credentials, S->Credentials, sizeof(S->Credentials));
  gService.Count = S->Count;
  gService.NextId = S->NextId;
  WipeBytes(S, sizeof(*S));
}

// Must follow Save and the edit, once per snapshot: either way the snapshot is wiped afterwards,
// since it holds salts and hashes.
EFI_STATUS Commit(Snapshot *S) {
  EFI_STATUS status = WriteStore();
  if (status != EFI_SUCCESS)
    Restore(S);
  else
    WipeBytes(S, sizeof(*S));
  return status;
}

VOID ConsumeAuthorization() {
  gService.Authorized = FALSE;
  gService.AuthorizedAny = FALSE;
  gService.AuthorizedId = 0;
}

// The Authorized test comes first because AuthorizedId is 0 both when nothing is granted and when
// any credential is.
BOOLEAN AuthorizedFor(UINT64 Id) {
  return gService.Authorized && (gService.AuthorizedAny || gService.AuthorizedId == Id);
}

VOID LoadStore() {
  // A size of 0 makes the first read a probe: an existing variable answers EFI_BUFFER_TOO_SMALL
  // and reports its size.
  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = gRT->GetVariable(kCredentialStoreVariable,
                                       &CredentialStoreVariableGuid, &attributes, &size,
                                       nullptr);
  // IDs start at 1, since a record with ID 0 is rejected below.
  gService.NextId = 1;
  if (status == EFI_NOT_FOUND) return;
  // Set before the checks, so each early return below leaves the store marked as damaged; only a
  // fully checked store clears it. A missing variable has already returned as a plain empty store.
  gService.StoreDamaged = TRUE;
  if (status != EFI_BUFFER_TOO_SMALL || size < sizeof(CredentialStoreHeader) ||
      size > sizeof(CredentialStoreHeader) + sizeof(gService.Credentials))
    return;
  UINT8 *buffer = static_cast<UINT8 *>(PoolAllocZero(size));
  if (buffer == nullptr) return;
  status = gRT->GetVariable(kCredentialStoreVariable,
                            &CredentialStoreVariableGuid, &attributes, &size, buffer);
  CredentialStoreHeader header;
  MemCopy(&header, buffer, sizeof(header));
  // The size must fit the count exactly: a count of 2 demands 272 bytes, and one more or less
  // fails. Attributes must match too, so a copy stored with runtime access is refused.
  BOOLEAN good = status == EFI_SUCCESS && attributes == kCredentialStoreAttributes &&
                 header.Signature == kCredentialStoreSignature && header.Version == kCredentialStoreVersion &&
                 header.Count <= kMaxCredentials &&
                 size == sizeof(header) + header.Count * sizeof(StoredCredential) && header.NextId != 0;
  if (good) {
    // The records are checked in place. Count is still 0 here, so lookups cannot reach them until
    // they pass.
    MemCopy(gService.Credentials, buffer + sizeof(header), header.Count * sizeof(StoredCredential));
    for (UINTN i = 0; i < header.Count; ++i) {
      const StoredCredential &c = gService.Credentials[i];
      UINTN len = TextLength(c.Name, kCredentialNameChars);
      // IDs must lie between 1 and NextId - 1; otherwise a later creation could hand out an ID
      // already in use. The name must end inside its array because lookups and copies rely on it.
      if (len == 0 || len >= kCredentialNameChars || c.Iterations == 0 || c.Id == 0 || c.Id >= header.NextId)
        good = FALSE;
    }
  }
  if (good) {
    gService.Count = header.Count;
    gService.NextId = header.NextId;
    gService.StoreDamaged = FALSE;
  } else {
    MemZero(gService.Credentials, sizeof(gService.Credentials));
  }
  WipeBytes(buffer, size);
  PoolFree(buffer);
}

// ---- protocol members

EFI_STATUS EFIAPI SetPassword(const CHAR16 *Name, const CHAR16 *Password, UINT64 *CredentialId) {
  if (Name == nullptr || Password == nullptr || CredentialId == nullptr) return EFI_INVALID_PARAMETER;
  UINTN nameLength = TextLength(Name, kCredentialNameChars);
  if (nameLength == 0 || nameLength >= kCredentialNameChars) return EFI_INVALID_PARAMETER;
  if (gService.StoreDamaged) return EFI_VOLUME_CORRUPTED;
  if (gService.Locked) return EFI_WRITE_PROTECTED;
  // Only creation: replacing a password goes through ChangePassword and its old password.
  if (*CredentialId != kPasswordNewCredential) return EFI_ACCESS_DENIED;
  if (ByName(Name) != nullptr) return EFI_ALREADY_STARTED;
  EFI_STATUS policy = CheckPasswordPolicy(Name, Password);
  if (policy != EFI_SUCCESS) return policy;
  if (gService.Count >= kMaxCredentials) return EFI_OUT_OF_RESOURCES;

  Snapshot snapshot;
  Save(&snapshot);
  StoredCredential &c = gService.Credentials[gService.Count++];
  // Zeroes the slot first, so the name copied without its terminator is still terminated.
  c = StoredCredential{};
  MemCopy(c.Name, Name, nameLength * sizeof(CHAR16));
  // NextId is in the snapshot, so a failed write gives the number back.
  c.Id = gService.NextId++;
  c.Kind = kPasswordKindText;
  c.Iterations = gService.Iterations;
  MakeSalt(Name, c.Salt);
  HashPassword(c, Password, TextLength(Password, kMaxPasswordChars + 1), c.Hash);
  // Taken before the commit, because a restore overwrites the slot that c refers to.
  UINT64 id = c.Id;
  EFI_STATUS status = Commit(&snapshot);
  if (status == EFI_SUCCESS) *CredentialId = id;
  return status;
}

EFI_STATUS EFIAPI ChangePassword(UINT64 CredentialId, UINT32 Kind, const CHAR16 *OldPassword,
                                 const CHAR16 *NewPassword) {
  if (Kind != kPasswordKindText || OldPassword == nullptr || NewPassword == nullptr) return EFI_INVALID_PARAMETER;
  if (gService.StoreDamaged) return EFI_VOLUME_CORRUPTED;
  StoredCredential *c = ById(CredentialId);
  if (c == nullptr) return EFI_NOT_FOUND;
  if (gService.Locked) return EFI_WRITE_PROTECTED;
  // After a local-user authentication the caller has no old password and hands the new
  // one in its place: the one-shot authorisation stands for it.
  BOOLEAN allowed = (gService.Authorized && gService.AuthorizedAny) ||
                    Matches(*c, OldPassword, TextLength(OldPassword, kMaxPasswordChars + 1));
  ConsumeAuthorization();
  if (!allowed) return EFI_ACCESS_DENIED;
  EFI_STATUS policy = CheckPasswordPolicy(c->Name, NewPassword);
  if (policy != EFI_SUCCESS) return policy;

  Snapshot snapshot;
  Save(&snapshot);
  MakeSalt(c->Name, c->Salt);
  c->Iterations = gService.Iterations;
  HashPassword(*c, NewPassword, TextLength(NewPassword, kMaxPasswordChars + 1), c->Hash);
  return Commit(&snapshot);
}

BOOLEAN EFIAPI ClearPassword(UINT64 CredentialId) {
  // These refusals leave a pending authorisation untouched; later ones consume it.
  if (gService.StoreDamaged || gService.Locked) return FALSE;
  StoredCredential *c = ById(CredentialId);
  BOOLEAN allowed = c != nullptr && AuthorizedFor(CredentialId);
  ConsumeAuthorization();
  if (!allowed) return FALSE;
  Snapshot snapshot;
  Save(&snapshot);
  UINTN index = (UINTN)(c - gService.Credentials);
  // Closes the gap so records stay contiguous. Removing index 0 of 3 moves 1 to 0 and 2 to 1; slot
  // 2 is then a leftover duplicate and is wiped.
  for (UINTN i = index; i + 1 < gService.Count; ++i) gService.Credentials[i] = gService.Credentials[i + 1];
  gService.Count--;
  WipeBytes(&gService.Credentials[gService.Count], sizeof(StoredCredential));
  return Commit(&snapshot) == EFI_SUCCESS;
}

// Size is in bytes without a terminator, so "abcdef" needs 12. Success replaces any earlier
// authorisation with one for this credential; failure withdraws whatever was pending, a local
// user's included.
BOOLEAN EFIAPI VerifyPassword(UINT64 CredentialId, UINT32 Kind, VOID *Reserved, const CHAR16 *Password, UINTN Size) {
  (void)Reserved;
  gService.Verifications++;
  StoredCredential *c = gService.StoreDamaged ? nullptr : ById(CredentialId);
  // Size counts the characters handed over; a terminator inside them makes no shorter password.
  BOOLEAN ok = c != nullptr && Kind == kPasswordKindText && Size % sizeof(CHAR16) == 0 &&
               Size / sizeof(CHAR16) <= kMaxPasswordChars && Password != nullptr &&
               TextLength(Password, Size / sizeof(CHAR16)) == Size / sizeof(CHAR16) &&
               Matches(*c, Password, Size / sizeof(CHAR16));
  if (ok) {
    gService.Authorized = TRUE;
    gService.AuthorizedAny = FALSE;
    gService.AuthorizedId = CredentialId;
  } else {
    gService.FailedVerifications++;
    ConsumeAuthorization();
  }
  return ok;
}

EFI_STATUS EFIAPI GetCredentialInfo(const CHAR16 *Name, const CHAR16 *Qualifier, UINTN *Size, VOID *Record,
                                    UINT64 *State) {
  if (Name == nullptr || Size == nullptr || State == nullptr) return EFI_INVALID_PARAMETER;
  *State = kCredentialStateAbsent;
  if (Qualifier != nullptr && Qualifier[0] != 0) return EFI_NOT_FOUND;  // only the platform's own domain
  // Tested before the lookup, so a caller can learn the record size even when the name does not
  // exist.
  if (*Size < kPasswordCredentialInfoSize) {
    *Size = kPasswordCredentialInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // State stays at absent here, so a caller has to look at the status to tell damage from a
  // missing password.
  if (gService.StoreDamaged) return EFI_VOLUME_CORRUPTED;
  *Size = kPasswordCredentialInfoSize;
  const StoredCredential *c = ByName(Name);
  if (c == nullptr) return EFI_NOT_FOUND;
  PASSWORD_CREDENTIAL_INFO info = {};
  info.CredentialId = c->Id;
  info.Kind = c->Kind;
  MemCopy(info.Name, c->Name, sizeof(info.Name));
  MemCopy(Record, &info, sizeof(info));
  *State = kCredentialStateSet;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckPasswordEdit() {
  if (gService.Locked) return EFI_WRITE_PROTECTED;
  // The flag stays set until the instance is reloaded; unlocking does not clear it.
  if (gService.EditOpened) return EFI_ALREADY_STARTED;
  gService.EditOpened = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplySecurityChange(UINT8 Value) {
  gService.SecurityChangeCount++;
  gService.LastSecurityChange = Value;
  return EFI_SUCCESS;
}

// Covers printable ASCII other than letters, digits and the blank. Characters from 0x7F up are no
// symbols.
BOOLEAN IsSymbol(CHAR16 c) {
  return c > 0x20 && c < 0x7F && !(c >= u'0' && c <= u'9') && !(c >= u'A' && c <= u'Z') &&
         !(c >= u'a' && c <= u'z');
}

}  // namespace

EFI_STATUS CheckPasswordPolicy(const CHAR16 *Name, const CHAR16 *Password) {
  if (Name == nullptr || Password == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = TextLength(Password, kMaxPasswordChars + 1);
  if (length == 0) return EFI_INVALID_PARAMETER;
  if (length > kMaxPasswordChars) return EFI_SECURITY_VIOLATION;
  if (!IsSetupPassword(Name)) return EFI_SUCCESS;
  // The saved policy; a store that cannot be read leaves only the length bounds.
  UINT8 options[kSecurityOptionsSize] = {};
  UINTN size = sizeof(options);
  EFI_STATUS read = gRT->GetVariable(u"ZV_SecurityOptions",
                                     &SetupVariableGuid, nullptr, &size, options);
  if (read != EFI_SUCCESS || size < kSecurityOptionsSize) return EFI_SUCCESS;
  // Little-endian 16-bit value: bytes 0x2C and 0x01 give 0x2C + 0x100 = 300.
  UINTN minimum = (UINTN)options[0] | (UINTN)options[1] << 8;
  BOOLEAN symbol = FALSE, digit = FALSE, upper = FALSE, lower = FALSE, space = FALSE;
  for (UINTN i = 0; i < length; ++i) {
    CHAR16 c = Password[i];
    symbol |= IsSymbol(c);
    digit |= c >= u'0' && c <= u'9';
    upper |= c >= u'A' && c <= u'Z';
    lower |= c >= u'a' && c <= u'z';
    space |= c == u' ';
  }
  if (length < minimum) return EFI_SECURITY_VIOLATION;
  if ((options[2] && !symbol) || (options[3] && !digit) || (options[4] && !upper) || (options[5] && !lower))
    return EFI_SECURITY_VIOLATION;
  // This option works the other way round from the four before it: zero forbids blanks, non-zero
  // allows them.
  if (!options[6] && space) return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

const StoredCredential *FindCredential(const CHAR16 *Name) { return gService.StoreDamaged ? nullptr : ByName(Name); }

// Leaves counters and authorisation as they are, so a match here does not permit a later clear.
BOOLEAN CredentialMatches(const CHAR16 *Name, const CHAR16 *Password) {
  const StoredCredential *c = FindCredential(Name);
  return c != nullptr && Matches(*c, Password, TextLength(Password, kMaxPasswordChars + 1));
}

// Tests neither the edit lock nor an authorisation; the caller has to settle both.
BOOLEAN RemoveCredential(const CHAR16 *Name) {
  StoredCredential *c = gService.StoreDamaged ? nullptr : ByName(Name);
  if (c == nullptr) return FALSE;
  Snapshot snapshot;
  Save(&snapshot);
  UINTN index = (UINTN)(c - gService.Credentials);
  for (UINTN i = index; i + 1 < gService.Count; ++i) gService.Credentials[i] = gService.Credentials[i + 1];
  gService.Count--;
  WipeBytes(&gService.Credentials[gService.Count], sizeof(StoredCredential));
  return Commit(&snapshot) == EFI_SUCCESS;
}

VOID PasswordServiceLock(BOOLEAN Locked) { gService.Locked = Locked; }

VOID PasswordServiceAuthorizeLocalUser() {
  gService.Authorized = TRUE;
  gService.AuthorizedAny = TRUE;
  gService.AuthorizedId = 0;
}

VOID ReloadPasswordService() {
  // Also drops the lock, the authorisation, the counters and the handle, so the function pointers
  // and the iteration count must be filled in again before use.
  WipeBytes(&gService, sizeof(gService));
  gService.Iterations = kPasswordHashIterations;
  gService.Protocol.SetPassword = SetPassword;
  gService.Protocol.ChangePassword = ChangePassword;
  gService.Protocol.ClearPassword = ClearPassword;
  gService.Protocol.VerifyPassword = VerifyPassword;
  gService.Protocol.GetCredentialInfo = GetCredentialInfo;
  gService.Protocol.CheckPasswordEdit = CheckPasswordEdit;
  gService.Protocol.ApplySecurityChange = ApplySecurityChange;
  LoadStore();
}

EFI_STATUS InstallPasswordService() {
  ReloadPasswordService();
  // A null handle asks the boot services to create a new one.
  gService.Handle = nullptr;
  return gBS->InstallProtocolInterface(&gService.Handle, &PasswordServiceProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &gService.Protocol);
}

}  // namespace platform
