/*
 * Keeps configuration tokens in fixed tables inside one static object and serves them through a
 * table of plain functions. Each Set entry ends in SetValue or SetPointer, which find or claim a
 * slot, store the data, raise the token's count and then run the matching callbacks. Get entries
 * read through Lookup, which also keeps the counters. Slots are claimed from the lowest index up
 * and released only by ResetPcdService, and both enumeration calls rely on that order. The
 * function table is empty until ResetPcdService has run; InstallPcdService runs it when needed.
 */
#include "platform/pcd/pcd_service.h"

namespace platform {

static PcdService gPcd;

PcdService &PcdServiceInstance() { return gPcd; }

// A null Space matches only tokens without a space, so token 5 of the default space and token 5 of
// a named space are different tokens.
static BOOLEAN SameSpace(const PcdToken &Token, const EFI_GUID *Space) {
  if (Space == nullptr) return !Token.HasSpace;
  return Token.HasSpace && GuidEquals(Token.Space, *Space);
}

// Returns kMaxTokens, one past the last valid index, when nothing matches; callers must compare
// before indexing.
static UINTN IndexOf(const EFI_GUID *Space, UINTN Number) {
  for (UINTN i = 0; i < PcdService::kMaxTokens; ++i) {
    const PcdToken &t = gPcd.Tokens[i];
    if (t.InUse && t.Number == Number && SameSpace(t, Space)) return i;
  }
  return PcdService::kMaxTokens;
}

// Leaves the Get counters alone, unlike Lookup, so internal checks can use it without disturbing
// them.
const PcdToken *FindPcdToken(const EFI_GUID *Space, UINTN Number) {
  UINTN i = IndexOf(Space, Number);
  return i < PcdService::kMaxTokens ? &gPcd.Tokens[i] : nullptr;
}

// Size queries come through here too, so they count as Gets.
static const PcdToken *Lookup(const EFI_GUID *Space, UINTN Number) {
  gPcd.GetCount++;
  const PcdToken *t = FindPcdToken(Space, Number);
  if (t == nullptr) gPcd.UnknownGetCount++;
  return t;
}

static UINT64 GetValue(const EFI_GUID *Space, UINTN Number) {
  const PcdToken *t = Lookup(Space, Number);
  // A pointer token reads as 0 here but is not counted as unknown. The token's size is not
  // compared: the narrow entries just cut the result, so Get8 of a stored 0x1234 gives 0x34.
  return t != nullptr && !t->IsPointer ? t->Value : 0;
}

// Runs the callbacks synchronously, in table order, before the Set returns. Data is the address of
// the stored bytes themselves, not of a copy.
static VOID Notify(const PcdToken &Token, VOID *Data) {
  for (const PcdCallback &c : gPcd.Callbacks) {
    if (!c.InUse || c.Number != Token.Number || c.HasSpace != Token.HasSpace) continue;
    if (c.HasSpace && !GuidEquals(c.Space, Token.Space)) continue;
    c.Function(c.HasSpace ? &c.Space : nullptr, Token.Number, Data, Token.Size);
  }
}

// Finds the token or makes it with the given shape; NULL when the shape differs from the
// one its first Set fixed, or the table is full.
static PcdToken *Slot(const EFI_GUID *Space, UINTN Number, UINTN Size, BOOLEAN IsPointer, BOOLEAN IsBool) {
  if (Number == 0) return nullptr;  // token number 0 is reserved: no token
  UINTN i = IndexOf(Space, Number);
  if (i < PcdService::kMaxTokens) {
    PcdToken &t = gPcd.Tokens[i];
    // Set8 and SetBool both store one byte, so IsBool is what keeps them apart. Pointer tokens
    // skip the size test because SetPointer may change their length.
    if (t.IsPointer != IsPointer || t.IsBool != IsBool || (!IsPointer && t.Size != Size)) return nullptr;
    return &t;
  }
  for (PcdToken &t : gPcd.Tokens) {
    if (t.InUse) continue;
    // Clearing the slot makes SetCount start at 0, so the caller's increment brings a new token to
    // 1.
    t = PcdToken{};
    t.InUse = TRUE;
    t.HasSpace = Space != nullptr;
    if (Space != nullptr) t.Space = *Space;
    t.Number = Number;
    t.Size = Size;
    t.IsPointer = IsPointer;
    t.IsBool = IsBool;
    return &t;
  }
  return nullptr;
}

// Slot returns null both for a wrong shape and for a full table; asking here first lets the
// setters report the full table as EFI_OUT_OF_RESOURCES. Number 0 answers FALSE, so it falls
// through to Slot and ends as EFI_INVALID_PARAMETER.
static BOOLEAN NoRoomFor(const EFI_GUID *Space, UINTN Number) {
  if (Number == 0 || IndexOf(Space, Number) < PcdService::kMaxTokens) return FALSE;
  for (const PcdToken &t : gPcd.Tokens)
    if (!t.InUse) return FALSE;
  return TRUE;
}

static EFI_STATUS SetValue(const EFI_GUID *Space, UINTN Number, UINTN Size, UINT64 Value, BOOLEAN IsBool) {
  if (NoRoomFor(Space, Number)) return EFI_OUT_OF_RESOURCES;
  PcdToken *t = Slot(Space, Number, Size, FALSE, IsBool);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  t->Value = Value;
  t->SetCount++;
  // Comes after the value and count are stored, so a callback that reads the token back gets the
  // new value.
  Notify(*t, &t->Value);
  return EFI_SUCCESS;
}

static EFI_STATUS SetPointer(const EFI_GUID *Space, UINTN Number, UINTN *SizeOfBuffer, VOID *Buffer) {
  // A null Buffer is accepted only with size 0, which stores an empty value.
  if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) return EFI_INVALID_PARAMETER;
  // Tells the caller the largest size accepted: 65 comes back as 64. This precedes Slot, so a
  // refused call creates no token.
  if (*SizeOfBuffer > PcdService::kMaxPtrSize) {
    *SizeOfBuffer = PcdService::kMaxPtrSize;
    return EFI_INVALID_PARAMETER;
  }
  if (NoRoomFor(Space, Number)) return EFI_OUT_OF_RESOURCES;
  PcdToken *t = Slot(Space, Number, *SizeOfBuffer, TRUE, FALSE);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  // Row i of PtrData belongs to Tokens[i], so the token's position in the array selects its bytes.
  UINT8 *data = gPcd.PtrData[t - gPcd.Tokens];
  // Fills the whole row: after a 10-byte value, a 4-byte one leaves bytes 4 to 63 zero and nothing
  // of the old data.
  for (UINTN i = 0; i < PcdService::kMaxPtrSize; ++i) data[i] = i < *SizeOfBuffer ? ((const UINT8 *)Buffer)[i] : 0;
  // Slot sets the size only for a new token, so a changed length must be stored here, before
  // Notify passes it on.
  t->Size = *SizeOfBuffer;
  t->SetCount++;
  Notify(*t, data);
  return EFI_SUCCESS;
}

// Hands out an address inside the service. Later Sets overwrite the same place, so a kept pointer
// shows the newest data; for a sized token it points at Value.
static VOID *GetPointer(const EFI_GUID *Space, UINTN Number) {
  const PcdToken *t = Lookup(Space, Number);
  if (t == nullptr) return nullptr;
  UINTN i = (UINTN)(t - gPcd.Tokens);
  return t->IsPointer ? (VOID *)gPcd.PtrData[i] : (VOID *)&gPcd.Tokens[i].Value;
}

static UINTN GetTokenSize(const EFI_GUID *Space, UINTN Number) {
  const PcdToken *t = Lookup(Space, Number);
  return t != nullptr ? t->Size : 0;
}

static VOID EFIAPI SetSku(UINTN SkuId) { gPcd.Sku = SkuId; }

static UINT8 EFIAPI Get8(UINTN T) { return (UINT8)GetValue(nullptr, T); }
static UINT16 EFIAPI Get16(UINTN T) { return (UINT16)GetValue(nullptr, T); }
static UINT32 EFIAPI Get32(UINTN T) { return (UINT32)GetValue(nullptr, T); }
static UINT64 EFIAPI Get64(UINTN T) { return GetValue(nullptr, T); }
static VOID *EFIAPI GetPtr(UINTN T) { return GetPointer(nullptr, T); }
static BOOLEAN EFIAPI GetBool(UINTN T) { return GetValue(nullptr, T) != 0; }
static UINTN EFIAPI GetSize(UINTN T) { return GetTokenSize(nullptr, T); }

// A NULL space GUID on an Ex entry names no space: such calls find nothing and set nothing.
static UINT8 EFIAPI Get8Ex(const EFI_GUID *G, UINTN T) { return G ? (UINT8)GetValue(G, T) : 0; }
static UINT16 EFIAPI Get16Ex(const EFI_GUID *G, UINTN T) { return G ? (UINT16)GetValue(G, T) : 0; }
static UINT32 EFIAPI Get32Ex(const EFI_GUID *G, UINTN T) { return G ? (UINT32)GetValue(G, T) : 0; }
static UINT64 EFIAPI Get64Ex(const EFI_GUID *G, UINTN T) { return G ? GetValue(G, T) : 0; }
static VOID *EFIAPI GetPtrEx(const EFI_GUID *G, UINTN T) { return G ? GetPointer(G, T) : nullptr; }
static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *G, UINTN T) { return G ? GetValue(G, T) != 0 : FALSE; }
static UINTN EFIAPI GetSizeEx(const EFI_GUID *G, UINTN T) { return G ? GetTokenSize(G, T) : 0; }

static EFI_STATUS EFIAPI Set8(UINTN T, UINT8 V) { return SetValue(nullptr, T, 1, V, FALSE); }
static EFI_STATUS EFIAPI Set16(UINTN T, UINT16 V) { return SetValue(nullptr, T, 2, V, FALSE); }
static EFI_STATUS EFIAPI Set32(UINTN T, UINT32 V) { return SetValue(nullptr, T, 4, V, FALSE); }
static EFI_STATUS EFIAPI Set64(UINTN T, UINT64 V) { return SetValue(nullptr, T, 8, V, FALSE); }
static EFI_STATUS EFIAPI SetPtr(UINTN T, UINTN *S, VOID *B) { return SetPointer(nullptr, T, S, B); }
// V != 0 reduces the input to 0 or 1, so setting 7 reads back as 1.
static EFI_STATUS EFIAPI SetBool(UINTN T, BOOLEAN V) { return SetValue(nullptr, T, 1, V != 0, TRUE); }

static EFI_STATUS EFIAPI Set8Ex(const EFI_GUID *G, UINTN T, UINT8 V) {
  // The null test must stay in the Ex entries, because SetValue takes a null space as the default
  // one.
  return G ? SetValue(G, T, 1, V, FALSE) : EFI_INVALID_PARAMETER;
}
static EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *G, UINTN T, UINT16 V) {
  return G ? SetValue(G, T, 2, V, FALSE) : EFI_INVALID_PARAMETER;
}
static EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *G, UINTN T, UINT32 V) {
  return G ? SetValue(G, T, 4, V, FALSE) : EFI_INVALID_PARAMETER;
}
static EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *G, UINTN T, UINT64 V) {
  return G ? SetValue(G, T, 8, V, FALSE) : EFI_INVALID_PARAMETER;
}
static EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *G, UINTN T, UINTN *S, VOID *B) {
  return G ? SetPointer(G, T, S, B) : EFI_INVALID_PARAMETER;
}
static EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID *G, UINTN T, BOOLEAN V) {
  return G ? SetValue(G, T, 1, V != 0, TRUE) : EFI_INVALID_PARAMETER;
}

// A callback runs after each successful Set of its token, with the stored value.
static EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN Number, PCD_PROTOCOL_CALLBACK Function) {
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  // The token need not exist yet. Registering the same function twice takes two of the eight slots
  // and gets two calls per Set.
  for (PcdCallback &c : gPcd.Callbacks) {
    if (c.InUse) continue;
    c = PcdCallback{};
    c.InUse = TRUE;
    // Unlike in the Ex entries, a null Guid here selects the default space.
    c.HasSpace = Guid != nullptr;
    if (Guid != nullptr) c.Space = *Guid;
    c.Number = Number;
    c.Function = Function;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

static EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN Number, PCD_PROTOCOL_CALLBACK Function) {
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  for (PcdCallback &c : gPcd.Callbacks) {
    if (!c.InUse || c.Number != Number || c.Function != Function || c.HasSpace != (Guid != nullptr)) continue;
    if (Guid != nullptr && !GuidEquals(c.Space, *Guid)) continue;
    // Frees one registration per call, so a function registered twice must be cancelled twice.
    c.InUse = FALSE;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Tokens of a space in the order they were first set; 0 starts and ends the walk.
static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) return EFI_INVALID_PARAMETER;
  UINTN start = 0;
  if (*TokenNumber != 0) {
    // The walk resumes after the slot of the number passed in; a number unknown in this space
    // fails and leaves *TokenNumber unchanged.
    start = IndexOf(Guid, *TokenNumber);
    if (start == PcdService::kMaxTokens) return EFI_NOT_FOUND;
    ++start;
  }
  for (UINTN i = start; i < PcdService::kMaxTokens; ++i) {
    if (gPcd.Tokens[i].InUse && SameSpace(gPcd.Tokens[i], Guid)) {
      *TokenNumber = gPcd.Tokens[i].Number;
      return EFI_SUCCESS;
    }
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

// Lets a space be reported only at its lowest slot. The caller must first check that Tokens[Index]
// is in use and has a space.
static BOOLEAN SpaceSeenBefore(UINTN Index) {
  for (UINTN j = 0; j < Index; ++j)
    if (gPcd.Tokens[j].InUse && gPcd.Tokens[j].HasSpace && GuidEquals(gPcd.Tokens[j].Space, gPcd.Tokens[Index].Space))
      return TRUE;
  return FALSE;
}

// Named token spaces in the order they first appeared; *Guid NULL starts, NULL ends.
static EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  UINTN start = 0;
  if (*Guid != nullptr) {
    start = PcdService::kMaxTokens;
    for (UINTN i = 0; i < PcdService::kMaxTokens; ++i) {
      const PcdToken &t = gPcd.Tokens[i];
      if (t.InUse && t.HasSpace && GuidEquals(t.Space, **Guid) && !SpaceSeenBefore(i)) {
        start = i + 1;
        break;
      }
    }
    // Also true when the match sat in the last slot, as 63 + 1 = 64; nothing can follow it, so the
    // walk ends the same way.
    if (start == PcdService::kMaxTokens) {
      *Guid = nullptr;
      return EFI_NOT_FOUND;
    }
  }
  for (UINTN i = start; i < PcdService::kMaxTokens; ++i) {
    const PcdToken &t = gPcd.Tokens[i];
    // The GUID returned is the one inside the token table, so a reset clears what the caller's
    // pointer refers to.
    if (t.InUse && t.HasSpace && !SpaceSeenBefore(i)) {
      *Guid = &t.Space;
      return EFI_SUCCESS;
    }
  }
  *Guid = nullptr;
  return EFI_NOT_FOUND;
}

VOID ResetPcdService() {
  // Wipes the function pointers along with the tokens, counters and handle, which is why the table
  // is refilled below. The object keeps its address, so a protocol pointer already handed out
  // still leads to the new table.
  gPcd = PcdService{};
  PCD_PROTOCOL &p = gPcd.Protocol;
  p.SetSku = SetSku;
  p.Get8 = Get8;
  p.Get16 = Get16;
  p.Get32 = Get32;
  p.Get64 = Get64;
  p.GetPtr = GetPtr;
  p.GetBool = GetBool;
  p.GetSize = GetSize;
  p.Get8Ex = Get8Ex;
  p.Get16Ex = Get16Ex;
  p.Get32Ex = Get32Ex;
  p.Get64Ex = Get64Ex;
  p.GetPtrEx = GetPtrEx;
  p.GetBoolEx = GetBoolEx;
  p.GetSizeEx = GetSizeEx;
  p.Set8 = Set8;
  p.Set16 = Set16;
  p.Set32 = Set32;
  p.Set64 = Set64;
  p.SetPtr = SetPtr;
  p.SetBool = SetBool;
  p.Set8Ex = Set8Ex;
  p.Set16Ex = Set16Ex;
  p.Set32Ex = Set32Ex;
  p.Set64Ex = Set64Ex;
  p.SetPtrEx = SetPtrEx;
  p.SetBoolEx = SetBoolEx;
  p.CallbackOnSet = CallbackOnSet;
  p.CancelCallback = CancelCallback;
  p.GetNextToken = GetNextToken;
  p.GetNextTokenSpace = GetNextTokenSpace;
}

EFI_STATUS InstallPcdService(EFI_BOOT_SERVICES *BootServices) {
  // Set64 serves as the mark of a filled table. When it is present the reset is skipped, so tokens
  // set before installation are kept.
  if (gPcd.Protocol.Set64 == nullptr) ResetPcdService();
  // A null handle asks InstallProtocolInterface to create a new one.
  gPcd.Handle = nullptr;
  return BootServices->InstallProtocolInterface(&gPcd.Handle, &PcdProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &gPcd.Protocol);
}

}  // namespace platform
