// ExtractConfig and RouteConfig of the four form sets: each buffer store that a form set
// declares is a window on the UEFI variable of the same name and GUID. A request is
// served only when its GUID and NAME are a store of the called form set and its PATH is
// that form set's device path. A store whose variable does not exist is neither read nor
// created (the platform's variable defaults create the stores). The flag variables are
// the platform's and the driver's own: a route of one writes nothing. A route that puts
// a byte outside its question's options or range is refused.
#include "setup/questions/config_access.h"

#include "common/device_path.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "common/variable.h"
#include "setup/core/form_sets.h"
#include "setup/core/popup.h"
#include "setup/core/setup_state.h"
#include "setup/core/smm_channel.h"
#include "setup/hii/bounded_strings.h"
#include "setup/hii/browser_data.h"
#include "setup/hii/config_header.h"
#include "setup/hii/form_set_ifr.h"
#include "setup/questions/callback_dispatch.h"
#include "setup/questions/declared_stores.h"
#include "setup/questions/defaults_and_exit.h"
#include "setup/questions/password_flows.h"
#include "setup/questions/security_change.h"
#include "uefi/platform/smm_manufacturing_data.h"
#include "uefi/protocol/hii_config_routing.h"

namespace setup {

namespace {

// The volatile flag variables: written at start from the platform's answers, their
// bytes only tested by the forms. A route of one is read and checked as any other and
// then writes nothing, as "FactoryConfigFlags" (read-only for setup) is never written.
const CHAR16 *const kFlagStores[] = {
    u"PlatformSupport",     u"SetupMiscMemFlags",   u"SetupMemFlags", u"SecurityMemFlags",
    u"MudAndSysIdsDisplay", u"RestoreApplyDisplay", u"PwDisplay",     u"SecurePlatformManagementDisplay",
};

struct Target {
  const SetupFormSetInstance *Instance;
  const UINT8 *FormPackage;
};

BOOLEAN FindTarget(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, Target *Out) {
  if (This == nullptr || gSetup.FormSets == nullptr) return FALSE;
  for (UINTN i = 0; i < kSetupFormSetCount; ++i) {
    if (&gSetup.FormSets[i].ConfigAccess == This) {
      Out->Instance = &gSetup.FormSets[i];
      Out->FormPackage = kSetupFormSets[i].FormPackage;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN MemEqual(const UINT8 *A, const UINT8 *B, UINTN Size) {
  for (UINTN i = 0; i < Size; ++i)
    if (A[i] != B[i]) return FALSE;
  return TRUE;
}

const CHAR16 *EndOf(const CHAR16 *Text) { return Text + StrLenBounded(Text, kConfigStringMaxChars + 1); }

BOOLEAN KeywordAt(const CHAR16 *At, const CHAR16 *End, const CHAR16 *Keyword) {
  for (; *Keyword; ++Keyword, ++At) {
    if (At >= End || *At != *Keyword) return FALSE;
  }
  return TRUE;
}

BOOLEAN IsHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A <Number> at *At, moved past it: hex digits up to the next '&' or the end, leading
// zeros free, the value within 64 bits. FALSE for no digits, a character that is not a
// hex digit before the '&', or a larger value.
BOOLEAN BlockNumber(const CHAR16 **At, const CHAR16 *End, UINT64 *Value) {
  UINT64 v = 0;
  const CHAR16 *p = *At;
  for (; p < End && *p != u'&'; ++p) {
    CHAR16 c = *p;
    if (!IsHexDigit(c) || (v >> 60) != 0) return FALSE;
    v = v << 4 | static_cast<UINT64>(c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
  }
  if (p == *At) return FALSE;
  *At = p;
  *Value = v;
  return TRUE;
}

// One element of a text whose syntax CheckBlocks has read whole: its OFFSET and WIDTH;
// *At moves to the next element (past the VALUE digits of a response).
VOID ReadCheckedBlock(const CHAR16 **At, const CHAR16 *End, BOOLEAN Response, UINT64 *Offset, UINT64 *Width) {
  const CHAR16 *p = *At + 8;
  BlockNumber(&p, End, Offset);
  p += 7;
  BlockNumber(&p, End, Width);
  if (Response)
    for (p += 7; p < End && *p != u'&'; ++p) {
    }
  *At = p;
}

// Every element after the header, read whole before the platform's BlockToConfig or
// ConfigToBlock sees any: "&OFFSET=<Number>&WIDTH=<Number>", WIDTH not 0, and in a
// response "&VALUE=" with exactly 2 * WIDTH hex digits; then every block inside the store.
// A firmware's conversion reads numbers laxly (every character up to the next '&' as a
// digit, the low 64 bits kept) and checks OFFSET + WIDTH against the store in wrapping
// arithmetic, so what it gets must already be bounded here. A refusal is reported as the
// conversion reports it: a syntax error at the failing pair's '&' (EFI_INVALID_PARAMETER),
// a block outside the store at its element (EFI_DEVICE_ERROR for a request,
// EFI_BUFFER_TOO_SMALL for a response).
EFI_STATUS CheckBlocks(const CHAR16 *HeaderEnd, UINTN StoreSize, BOOLEAN Response, const CHAR16 **ErrorAt) {
  const CHAR16 *end = EndOf(HeaderEnd);
  for (const CHAR16 *at = HeaderEnd; at < end;) {
    *ErrorAt = at;
    UINT64 offset = 0, width = 0;
    const CHAR16 *p = at + 8;
    if (!KeywordAt(at, end, u"&OFFSET=") || !BlockNumber(&p, end, &offset)) return EFI_INVALID_PARAMETER;
    *ErrorAt = p;
    if (!KeywordAt(p, end, u"&WIDTH=")) return EFI_INVALID_PARAMETER;
    p += 7;
    if (!BlockNumber(&p, end, &width) || width == 0) return EFI_INVALID_PARAMETER;
    if (Response) {
      *ErrorAt = p;
      if (!KeywordAt(p, end, u"&VALUE=")) return EFI_INVALID_PARAMETER;
      p += 7;
      const CHAR16 *digits = p;
      while (p < end && *p != u'&') {
        if (!IsHexDigit(*p)) return EFI_INVALID_PARAMETER;
        ++p;
      }
      // Compared without 2 * WIDTH, which may not fit.
      UINTN n = static_cast<UINTN>(p - digits);
      if (n == 0 || n % 2 != 0 || n / 2 != width) return EFI_INVALID_PARAMETER;
    }
    at = p;
  }
  // Sizes only once the whole text has been read, as the conversion orders its checks.
  for (const CHAR16 *at = HeaderEnd; at < end;) {
    const CHAR16 *block = at;
    UINT64 offset = 0, width = 0;
    ReadCheckedBlock(&at, end, Response, &offset, &width);
    if (offset > StoreSize || width > StoreSize - offset) {
      *ErrorAt = block;
      return Response ? EFI_BUFFER_TOO_SMALL : EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN NamesEqual(const CHAR16 *A, const CHAR16 *B) {
  for (UINTN i = 0; i < 1024; ++i) {
    if (A[i] != B[i]) return FALSE;
    if (A[i] == 0) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsFlagStore(const CHAR16 *Name) {
  for (const CHAR16 *flag : kFlagStores)
    if (NamesEqual(Name, flag)) return TRUE;
  return FALSE;
}

// The '&' of the first block of a checked response (CheckBlocks) that holds byte Index.
const CHAR16 *BlockHolding(const CHAR16 *HeaderEnd, UINTN Index) {
  const CHAR16 *end = EndOf(HeaderEnd);
  for (const CHAR16 *at = HeaderEnd; at < end;) {
    const CHAR16 *block = at;
    UINT64 offset = 0, width = 0;
    ReadCheckedBlock(&at, end, TRUE, &offset, &width);
    if (Index >= offset && Index - offset < width) return block;
  }
  return HeaderEnd;
}

// A manufacturing store's bytes to SMM as its text: copied into a zeroed buffer of at
// least the field's capacity with room for a terminator behind, so the message never
// reads past what the variable held (a short variable is not a whole field).
EFI_STATUS SendStoreText(UINT8 Command, const UINT8 *Data, UINTN Size) {
  UINTN capacity = (Command == kManufacturingStoreBuildId ? SMM_BUILD_ID_TEXT_CAPACITY : SMM_FACTORY_CONFIG_TEXT_CAPACITY) *
                   sizeof(CHAR16);
  UINTN bytes = (Size > capacity ? Size : capacity) + sizeof(CHAR16);
  bytes += bytes & 1;
  CHAR16 *text = static_cast<CHAR16 *>(PoolAllocZero(bytes));
  if (text == nullptr) return EFI_OUT_OF_RESOURCES;
  MemCopy(text, Data, Size);
  ManufacturingDataRequest request;
  MemZero(&request, sizeof request);
  request.Command = Command;
  request.Text = text;
  request.Status = EFI_INVALID_PARAMETER;  // what comes back when no SMM service answers
  EFI_STATUS status = SendManufacturingDataMessage(&request);
  PoolFree(text);
  return status;
}

// A store of the form set named by the request's header. *Status says why not.
struct MatchedStore {
  EFI_GUID Guid;
  CHAR16 *Name;
  DeclaredStore Store;
  const CHAR16 *HeaderEnd;  // the "&" after the PATH digits, or the NUL
};

// EFI_INVALID_PARAMETER for a header that breaks the syntax (*ErrorAt at the failing
// pair), EFI_NOT_FOUND (*ErrorAt 0) for one that names no store of this form set.
EFI_STATUS MatchRequest(const Target &T, const CHAR16 *Text, MatchedStore *R, UINTN *ErrorAt) {
  R->Name = nullptr;
  UINTN pathAt, end;
  EFI_STATUS s = CheckConfigHeader(Text, ErrorAt, &pathAt, &end);
  if (s != EFI_SUCCESS) return s;
  *ErrorAt = 0;
  R->HeaderEnd = Text + end;
  // The syntax holds: a name that cannot be decoded (empty, or with a NUL) names nothing.
  if (ParseConfigHeader(Text, &R->Guid, &R->Name) != EFI_SUCCESS)
    return R->Name == nullptr && Text[43] != u'&' ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  if (!FindDeclaredStore(T.FormPackage, &R->Guid, R->Name, &R->Store)) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL *path = PathOfHandle(T.Instance->DriverHandle);
  UINTN size = PathSize(path);
  const CHAR16 *digits = Text + pathAt + 6;
  if (size == 0 || !HexDigitsEqualBytes(digits, end - pathAt - 6, reinterpret_cast<const UINT8 *>(path), size))
    return EFI_NOT_FOUND;
  return EFI_SUCCESS;
}

// The store's bytes as its variable holds them; a variable that does not exist gives the
// variable service's EFI_NOT_FOUND.
EFI_STATUS ReadStore(const CHAR16 *Name, const EFI_GUID *Guid, UINT8 **Data, UINTN *Size, UINT32 *Attributes) {
  *Data = nullptr;
  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS s = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, &attributes, &size, nullptr);
  if (s != EFI_BUFFER_TOO_SMALL) return s == EFI_SUCCESS ? EFI_BAD_BUFFER_SIZE : s;
  UINT8 *data = static_cast<UINT8 *>(PoolAllocZero(size));
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  s = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, &attributes, &size, data);
  if (s != EFI_SUCCESS) {
    PoolFree(data);
    return s;
  }
  *Data = data;
  *Size = size;
  *Attributes = attributes;
  return EFI_SUCCESS;
}

// A growing pool text.
struct Text {
  CHAR16 *Chars;
  UINTN Length, Capacity;  // in characters, the terminator not counted in Length

  BOOLEAN Reserve(UINTN More) {
    if (Length + More + 1 <= Capacity) return TRUE;
    UINTN capacity = (Length + More + 1) * 2;
    CHAR16 *grown = static_cast<CHAR16 *>(PoolRealloc(Capacity * sizeof(CHAR16), capacity * sizeof(CHAR16), Chars));
    if (grown == nullptr) return FALSE;
    Chars = grown;
    Capacity = capacity;
    return TRUE;
  }
  BOOLEAN Append(const CHAR16 *S, UINTN N) {
    if (!Reserve(N)) return FALSE;
    MemCopy(Chars + Length, S, N * sizeof(CHAR16));
    Length += N;
    Chars[Length] = 0;
    return TRUE;
  }
  BOOLEAN Append(const CHAR16 *S) { return Append(S, StrLenBounded(S, kConfigStringMaxChars)); }
  BOOLEAN AppendHex(const UINT8 *Bytes, UINTN Count, UINTN DigitsPerUnit) {
    if (!Reserve(Count * 2)) return FALSE;
    static const char kDigits[] = "0123456789abcdef";
    for (UINTN i = 0; i < Count; i += DigitsPerUnit / 2) {
      // Names go most significant digit first, four per character; GUID and PATH bytes
      // two per byte in memory order.
      if (DigitsPerUnit == 4) {
        UINT16 c = static_cast<UINT16>(Bytes[i] | Bytes[i + 1] << 8);
        for (int shift = 12; shift >= 0; shift -= 4) Chars[Length++] = kDigits[c >> shift & 0xF];
      } else {
        Chars[Length++] = kDigits[Bytes[i] >> 4];
        Chars[Length++] = kDigits[Bytes[i] & 0xF];
      }
    }
    Chars[Length] = 0;
    return TRUE;
  }
};

// "GUID=...&NAME=...&PATH=...&OFFSET=0&WIDTH=<Size>" for a declared store.
BOOLEAN WholeStoreRequest(Text &Out, const DeclaredStore &Store, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *Path,
                          UINTN PathBytes, UINTN Size) {
  UINTN nameChars = StrLenBounded(Name, kStorageNameMaxChars);
  CHAR16 width[40];
  FormatUcs2(width, sizeof width, u"&OFFSET=0&WIDTH=%lx", static_cast<UINT64>(Size));
  return Out.Append(u"GUID=") && Out.AppendHex(reinterpret_cast<const UINT8 *>(&Store.Guid), sizeof(EFI_GUID), 2) &&
         Out.Append(u"&NAME=") && Out.AppendHex(reinterpret_cast<const UINT8 *>(Name), nameChars * 2, 4) &&
         Out.Append(u"&PATH=") && Out.AppendHex(reinterpret_cast<const UINT8 *>(Path), PathBytes, 2) && Out.Append(width);
}

// Every store the form set declares, each as a whole: EFI_NOT_FOUND when none can be read.
EFI_STATUS ExtractAll(const Target &T, EFI_STRING *Results) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = gSetup.HiiConfigRouting;
  EFI_DEVICE_PATH_PROTOCOL *path = PathOfHandle(T.Instance->DriverHandle);
  UINTN pathBytes = PathSize(path);
  if (routing == nullptr || pathBytes == 0) return EFI_NOT_FOUND;
  Text all{};
  BOOLEAN any = FALSE;
  EFI_STATUS status = EFI_SUCCESS;
  DeclaredStore store;
  for (UINTN i = 0; status == EFI_SUCCESS && DeclaredStoreAt(T.FormPackage, i, &store); ++i) {
    CHAR16 name[kStorageNameMaxChars];
    UINTN n = 0;
    for (; n + 1 < kStorageNameMaxChars && store.Name[n] != 0; ++n) name[n] = store.Name[n];
    name[n] = 0;
    UINT8 *data;
    UINTN size;
    UINT32 attributes;
    // A store that cannot be read is left out; running out of memory ends the answer, which
    // is then not handed out incomplete.
    EFI_STATUS read = ReadStore(name, &store.Guid, &data, &size, &attributes);
    if (read != EFI_SUCCESS) {
      if (read == EFI_OUT_OF_RESOURCES) status = read;
      continue;
    }
    Text request{};
    EFI_STRING config = nullptr, progress = nullptr;
    if (!WholeStoreRequest(request, store, name, path, pathBytes, size)) {
      status = EFI_OUT_OF_RESOURCES;
    } else {
      EFI_STATUS converted = routing->BlockToConfig(routing, request.Chars, data, size, &config, &progress);
      if (converted == EFI_OUT_OF_RESOURCES) {
        status = converted;
      } else if (converted == EFI_SUCCESS && config != nullptr) {
        if ((any && !all.Append(u"&")) || !all.Append(config)) status = EFI_OUT_OF_RESOURCES;
        any = TRUE;
      }
    }
    PoolFree(config);
    PoolFree(request.Chars);
    PoolFree(data);
  }
  if (status != EFI_SUCCESS || !any) {
    PoolFree(all.Chars);
    return status != EFI_SUCCESS ? status : EFI_NOT_FOUND;
  }
  *Results = all.Chars;
  return EFI_SUCCESS;
}

}  // namespace

VOID ResetConfigurationPath() {
  ResetQuestionDispatch();
  ResetPopupService();
  ResetBrowserData();
  ResetExitActions();
  ResetPasswordFlows();
  gPendingSecurityNotice = 0;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  *Results = nullptr;
  Target target;
  if (!FindTarget(This, &target)) return EFI_INVALID_PARAMETER;
  // No request: all the form set's configuration, as a routing's export asks for it.
  if (Request == nullptr) return ExtractAll(target, Results);
  if (*EndOf(Request) != 0) return EFI_INVALID_PARAMETER;  // no NUL within the bound

  MatchedStore r;
  UINTN errorAt = 0;
  EFI_STATUS status = MatchRequest(target, Request, &r, &errorAt);
  if (status != EFI_SUCCESS) *Progress = Request + errorAt;
  UINT8 *data = nullptr;
  UINTN size = 0;
  UINT32 attributes;
  if (status == EFI_SUCCESS) status = ReadStore(r.Name, &r.Guid, &data, &size, &attributes);
  if (status == EFI_SUCCESS) {
    EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = gSetup.HiiConfigRouting;
    if (routing == nullptr) {
      status = EFI_NOT_FOUND;
    } else if (*r.HeaderEnd == 0) {
      // A bare ConfigHdr asks for the whole store.
      Text whole{};
      CHAR16 width[40];
      FormatUcs2(width, sizeof width, u"&OFFSET=0&WIDTH=%lx", static_cast<UINT64>(size));
      EFI_STRING progress = nullptr;
      if (!whole.Append(Request) || !whole.Append(width))
        status = EFI_OUT_OF_RESOURCES;
      else
        status = routing->BlockToConfig(routing, whole.Chars, data, size, Results, &progress);
      PoolFree(whole.Chars);
      *Progress = const_cast<CHAR16 *>(r.HeaderEnd);
    } else {
      const CHAR16 *errorAt = r.HeaderEnd;
      status = CheckBlocks(r.HeaderEnd, size, FALSE, &errorAt);
      if (status != EFI_SUCCESS)
        *Progress = const_cast<CHAR16 *>(errorAt);
      else
        status = routing->BlockToConfig(routing, Request, data, size, Results, Progress);
      if (status == EFI_SUCCESS && FindOffsetKeyword(Request) == nullptr) *Progress = const_cast<CHAR16 *>(EndOf(Request));
    }
  }
  if (status != EFI_SUCCESS && *Results != nullptr) {
    PoolFree(*Results);
    *Results = nullptr;
  }
  PoolFree(data);
  PoolFree(r.Name);
  return status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  Target target;
  if (!FindTarget(This, &target)) return EFI_INVALID_PARAMETER;
  if (*EndOf(Configuration) != 0) return EFI_INVALID_PARAMETER;

  MatchedStore r;
  UINTN errorAt = 0;
  EFI_STATUS status = MatchRequest(target, Configuration, &r, &errorAt);
  if (status != EFI_SUCCESS) {
    *Progress = Configuration + errorAt;
    PoolFree(r.Name);
    return status;
  }
  if (NamesEqual(r.Name, u"FactoryConfigFlags")) {
    // Read-only for setup: taken as stored, nothing written.
    PoolFree(r.Name);
    *Progress = const_cast<CHAR16 *>(EndOf(Configuration));
    return EFI_SUCCESS;
  }

  UINT8 *data = nullptr;
  UINTN size = 0;
  UINT32 attributes = 0;
  status = ReadStore(r.Name, &r.Guid, &data, &size, &attributes);
  UINT8 *before = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = gSetup.HiiConfigRouting;
  if (status == EFI_SUCCESS && routing == nullptr) status = EFI_NOT_FOUND;
  if (status == EFI_SUCCESS) {
    before = static_cast<UINT8 *>(PoolAllocCopy(size, data));
    UINTN blockSize = size;
    const CHAR16 *errorAt = r.HeaderEnd;
    status = CheckBlocks(r.HeaderEnd, size, TRUE, &errorAt);
    if (status != EFI_SUCCESS)
      *Progress = const_cast<CHAR16 *>(errorAt);
    else
      status = routing->ConfigToBlock(routing, Configuration, data, &blockSize, Progress);
  }
  if (status == EFI_SUCCESS && (before == nullptr || !MemEqual(before, data, size)) && !IsFlagStore(r.Name)) {
    // Without the copy the changed bytes cannot be told apart, so they cannot be checked.
    UINTN refused = size;
    status = before != nullptr ? FirstRefusedChange(&r.Guid, r.Name, before, data, size, &refused) : EFI_OUT_OF_RESOURCES;
    if (status == EFI_SUCCESS && refused < size) {
      status = EFI_INVALID_PARAMETER;
      *Progress = const_cast<CHAR16 *>(BlockHolding(r.HeaderEnd, refused));
    } else if (status != EFI_SUCCESS) {
      // The check could not be made: nothing is written unchecked.
    } else if (NamesEqual(r.Name, u"FactoryConfig")) {
      // The editor's check first: SMM stores no feature byte it would refuse there.
      status = SendStoreText(kManufacturingCheckFactoryConfig, data, size);
      if (status == EFI_SUCCESS) {
        status = SendStoreText(kManufacturingStoreFactoryConfig, data, size);
        const CHAR16 *browserStores[] = {u"TpmOptions", u"ZvCpr"};
        for (const CHAR16 *name : browserStores) {
          VOID *copy = nullptr;
          UINTN copySize = 0;
          GetVariableAlloc(name, &SetupVariableGuid, &copy, &copySize);
          UINTN give = NamesEqual(name, u"TpmOptions") ? 4 : copySize;
          // "TpmOptions" is given as its 4 bytes; a shorter variable is not read past.
          if (copy != nullptr && copySize >= give) SetBrowserBlock(&SetupVariableGuid, name, give, static_cast<UINT8 *>(copy));
          PoolFree(copy);
        }
      }
    } else if (NamesEqual(r.Name, u"BuildId")) {
      status = SendStoreText(kManufacturingStoreBuildId, data, size);
    } else {
      status = gRT->SetVariable(r.Name, &r.Guid, attributes, size, data);
    }
  }
  if (status == EFI_SUCCESS && gPendingSecurityNotice != 0) {
    ApplySecuritySettingChange(gPendingSecurityNotice);
    gPendingSecurityNotice = 0;
  }
  PoolFree(before);
  PoolFree(data);
  PoolFree(r.Name);
  return status;
}

}  // namespace setup
