/*
 * Reads the IFR op-codes of HII form packages and reports form sets, varstores, stored questions
 * and their defaults to a visitor. Each package is walked twice: the first pass checks op-code
 * lengths and fills a store table, and the second relies on both while it follows scopes and
 * settles each question's default. The table lives only for the walk, and store names point into
 * the package, so a visitor must copy what it wants to keep. Callbacks may already have run when a
 * later op-code proves malformed, so callers should act on the results only after success.
 */
#include "platform/defaults_service/ifr_defaults.h"

#include "common/pool.h"
#include "common/strings.h"
#include "uefi/format/hii_package.h"
#include "uefi/format/ifr.h"

namespace platform {

namespace {

// Bounds a counter, not recursion: open scopes are only counted, so the limit costs no stack.
constexpr UINTN kMaxScopeDepth = 64;
// The table is allocated at this full size up front; a package with more stores fails with
// EFI_OUT_OF_RESOURCES.
constexpr UINTN kMaxVarStores = 512;

// Assembles the number byte by byte, since op-code fields need not be aligned. Bytes 34 12 with
// width 2 give 0x1234. The width must not exceed 8.
UINT64 ReadLittle(const UINT8 *p, UINTN width) {
  UINT64 v = 0;
  for (UINTN i = 0; i < width; ++i) v |= (UINT64)p[i] << (8 * i);
  return v;
}

// Returns 0 for types that do not hold a plain number here; callers then ignore that default
// without failing the walk.
UINTN TypeWidth(UINT8 type) {
  switch (type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    case EFI_IFR_TYPE_BOOLEAN: return 1;
    default: return 0;
  }
}

// State shared by both passes. Ops is borrowed from the caller, while Stores is allocated and
// freed by WalkFormPackageDefaults.
struct Walk {
  const UINT8 *Ops;  // after the package header
  UINTN Size;
  IfrVarStore *Stores;
  UINTN StoreCount;
};

// The varstores of the package's form set(s): one pass before the defaults, so a
// question may name a store declared after it.
EFI_STATUS CollectStores(Walk &W) {
  for (UINTN at = 0; at < W.Size;) {
    if (W.Size - at < 2) return EFI_VOLUME_CORRUPTED;
    UINT8 op = W.Ops[at];
    // The low seven bits are the length and the top bit is the scope flag: 0x97 means 23 bytes
    // with a scope.
    UINTN length = W.Ops[at + 1] & 0x7F;
    // A length below 2 is refused because 0 would never advance the loop.
    if (length < 2 || length > W.Size - at) return EFI_VOLUME_CORRUPTED;
    if (op == EFI_IFR_VARSTORE_OP) {
      if (length < offsetof(EFI_IFR_VARSTORE, Name) + 1) return EFI_VOLUME_CORRUPTED;
      if (W.StoreCount >= kMaxVarStores) return EFI_OUT_OF_RESOURCES;
      IfrVarStore &s = W.Stores[W.StoreCount++];
      MemCopy(&s.Guid, W.Ops + at + 2, sizeof(EFI_GUID));
      s.Id = (UINT16)ReadLittle(W.Ops + at + offsetof(EFI_IFR_VARSTORE, VarStoreId), 2);
      s.Size = (UINT16)ReadLittle(W.Ops + at + offsetof(EFI_IFR_VARSTORE, Size), 2);
      // Points into the package, so the name is valid only as long as the package bytes are.
      s.Name = W.Ops + at + offsetof(EFI_IFR_VARSTORE, Name);
      UINTN room = length - offsetof(EFI_IFR_VARSTORE, Name);
      s.NameLength = 0;
      while (s.NameLength < room && s.Name[s.NameLength] != 0) ++s.NameLength;
      // An empty name is refused too. For "S" the room is 2 and the length 1; equal values mean
      // that the op-code ended before a terminator.
      if (s.NameLength == room || s.NameLength == 0) return EFI_VOLUME_CORRUPTED;  // no terminator
    }
    at += length;
  }
  return EFI_SUCCESS;
}

// Searches the whole package's table; the first store with the id wins, and an unknown id gives
// null.
const IfrVarStore *StoreById(const Walk &W, UINT16 Id) {
  for (UINTN i = 0; i < W.StoreCount; ++i)
    if (W.Stores[i].Id == Id) return &W.Stores[i];
  return nullptr;
}

// The one question whose scope is currently open. Its default is settled only when the scope
// closes, because options and default op-codes can come in sequence inside it.
struct OpenQuestion {
  BOOLEAN Active;
  UINTN Depth;  // scope depth inside the question
  UINT8 OpCode;
  UINT16 QuestionId, VarStoreId, Offset;
  UINT8 Width;
  // A default op-code sets the first pair; a check box flag or a marked option sets the fallback.
  // The first pair wins whatever the order.
  BOOLEAN HasDefault, HasFallback;
  UINT64 Value, Fallback;
};

EFI_STATUS WalkDefaults(Walk &W, UINT16 DefaultStore, const IfrDefaultsVisitor &V) {
  UINTN depth = 0;
  BOOLEAN inFormSet = FALSE, skipping = FALSE;
  EFI_GUID formSet = {};
  OpenQuestion q = {};
  // Drops a default whose store is unknown or too small. In a four-byte store, one byte at offset
  // 3 fits and one at offset 4 does not.
  auto emit = [&](UINT16 id, UINT16 store, UINT16 offset, UINT8 width, UINT64 value) {
    const IfrVarStore *s = StoreById(W, store);
    if (s == nullptr || (UINTN)offset + width > s->Size || V.Default == nullptr) return;
    IfrQuestionDefault d = {id, offset, width, value};
    V.Default(formSet, *s, d, V.Context);
  };
  for (UINTN at = 0; at < W.Size;) {
    const UINT8 *p = W.Ops + at;
    UINT8 op = p[0];
    UINTN length = p[1] & 0x7F;
    BOOLEAN scope = (p[1] & 0x80) != 0;
    at += length;  // lengths were checked by CollectStores

    if (op == EFI_IFR_END_OP) {
      if (depth == 0) return EFI_VOLUME_CORRUPTED;
      --depth;
      // Only the question's own end matches. A question met at depth 1 has Depth 2: an inner end
      // going from 3 to 2 passes by, and the one going from 2 to 1 closes it.
      if (q.Active && depth == q.Depth - 1) {
        if (!skipping && (q.HasDefault || q.HasFallback))
          emit(q.QuestionId, q.VarStoreId, q.Offset, q.Width, q.HasDefault ? q.Value : q.Fallback);
        q.Active = FALSE;
      }
      if (depth == 0) inFormSet = FALSE;
      continue;
    }
    if (op == EFI_IFR_FORM_SET_OP && depth == 0) {
      if (length < sizeof(EFI_IFR_FORM_SET)) return EFI_VOLUME_CORRUPTED;
      MemCopy(&formSet, p + 2, sizeof(EFI_GUID));
      inFormSet = TRUE;
      // A form set the visitor declines is still walked so that its scopes stay balanced, but its
      // questions are ignored.
      skipping = V.FormSet != nullptr && !V.FormSet(formSet, V.Context);
      if (!skipping && V.VarStore != nullptr)
        for (UINTN i = 0; i < W.StoreCount; ++i) V.VarStore(formSet, W.Stores[i], V.Context);
    } else if (inFormSet && !skipping &&
               (op == EFI_IFR_CHECKBOX_OP || op == EFI_IFR_NUMERIC_OP || op == EFI_IFR_ONE_OF_OP)) {
      // The flags read below are at byte 13, so at least 14 bytes are needed.
      if (length < 14) return EFI_VOLUME_CORRUPTED;
      UINT16 id = (UINT16)ReadLittle(p + 2 + offsetof(EFI_IFR_QUESTION_HEADER, QuestionId), 2);
      UINT16 store = (UINT16)ReadLittle(p + 2 + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreId), 2);
      UINT16 offset = (UINT16)ReadLittle(p + 2 + offsetof(EFI_IFR_QUESTION_HEADER, VarStoreInfo), 2);
      UINT8 flags = p[13];
      // The size bits are a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
      UINT8 width = op == EFI_IFR_CHECKBOX_OP ? 1 : (UINT8)(1u << (flags & EFI_IFR_NUMERIC_SIZE));
      UINT8 checkboxBit = DefaultStore == EFI_HII_DEFAULT_CLASS_STANDARD       ? EFI_IFR_CHECKBOX_DEFAULT
                          : DefaultStore == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_CHECKBOX_DEFAULT_MFG
                                                                                : 0;
      const IfrVarStore *named = store != 0 ? StoreById(W, store) : nullptr;
      // Reported whether or not the question has a default, so a visitor can learn which bytes it
      // stores.
      if (named != nullptr && V.Question != nullptr && (UINTN)offset + width <= named->Size) {
        IfrQuestionDefault d = {id, offset, width, 0};
        V.Question(formSet, *named, d, V.Context);
      }
      if (!scope) {
        // Without a scope no default op-code can follow, so only the check box's own flag can
        // supply a value.
        if (op == EFI_IFR_CHECKBOX_OP && store != 0) emit(id, store, offset, 1, (flags & checkboxBit) ? 1 : 0);
      } else if (store != 0 && !q.Active) {
        // Reached only while no question is open, so a nested one cannot overwrite the outer one's
        // state.
        q = OpenQuestion{};
        q.Active = TRUE;
        // One more than now, because the question's scope is counted at the end of this iteration.
        q.Depth = depth + 1;
        q.OpCode = op;
        q.QuestionId = id;
        q.VarStoreId = store;
        q.Offset = offset;
        q.Width = width;
        if (op == EFI_IFR_CHECKBOX_OP) {
          q.HasFallback = TRUE;
          q.Fallback = (flags & checkboxBit) ? 1 : 0;
        }
      }
    } else if (q.Active && depth == q.Depth && op == EFI_IFR_DEFAULT_OP && !scope) {
      if (length < 5) return EFI_VOLUME_CORRUPTED;
      UINT16 defaultId = (UINT16)ReadLittle(p + 2, 2);
      UINTN width = TypeWidth(p[4]);
      // Defaults for other stores and values that do not fit the op-code are passed over, not
      // treated as corruption.
      if (defaultId == DefaultStore && width != 0 && length >= 5 + width) {
        q.HasDefault = TRUE;
        q.Value = ReadLittle(p + 5, width);
      }
    } else if (q.Active && depth == q.Depth && op == EFI_IFR_ONE_OF_OPTION_OP && q.OpCode == EFI_IFR_ONE_OF_OP) {
      if (length < 6) return EFI_VOLUME_CORRUPTED;
      UINT8 optionBit = DefaultStore == EFI_HII_DEFAULT_CLASS_STANDARD       ? EFI_IFR_OPTION_DEFAULT
                        : DefaultStore == EFI_HII_DEFAULT_CLASS_MANUFACTURING ? EFI_IFR_OPTION_DEFAULT_MFG
                                                                              : 0;
      UINTN width = TypeWidth(p[5]);
      // Only an option flagged as default for the requested class counts; if several are, the last
      // one stays.
      if ((p[4] & optionBit) && width != 0 && length >= 6 + width) {
        q.HasFallback = TRUE;
        q.Fallback = ReadLittle(p + 6, width);
      }
    }
    if (scope) {
      if (++depth > kMaxScopeDepth) return EFI_VOLUME_CORRUPTED;
    }
  }
  // Scopes left open at the end mean that an end op-code is missing.
  return depth == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

}  // namespace

EFI_STATUS WalkFormPackageDefaults(const UINT8 *Package, UINTN Size, UINT16 DefaultStore,
                                   const IfrDefaultsVisitor &Visitor) {
  if (Package == nullptr || Size < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_VOLUME_CORRUPTED;
  // The length is 24 bits wide and includes the header. Bytes after it are ignored when the buffer
  // is larger.
  UINTN length = ReadLittle(Package, 3);
  if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > Size || Package[3] != EFI_HII_PACKAGE_FORMS)
    return EFI_VOLUME_CORRUPTED;
  Walk w = {Package + sizeof(EFI_HII_PACKAGE_HEADER), length - sizeof(EFI_HII_PACKAGE_HEADER), nullptr, 0};
  w.Stores = static_cast<IfrVarStore *>(PoolAllocZero(kMaxVarStores * sizeof(IfrVarStore)));
  if (w.Stores == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = CollectStores(w);
  if (status == EFI_SUCCESS) status = WalkDefaults(w, DefaultStore, Visitor);
  // Freed whatever the status, which is why store references given to the visitor end with the
  // walk.
  PoolFree(w.Stores);
  return status;
}

// Walks each forms package up to the end package or the list's stated length. Other package types
// are skipped by their length, and the first failure stops the walk, after earlier packages have
// already been reported.
EFI_STATUS WalkPackageListDefaults(const UINT8 *List, UINTN Size, UINT16 DefaultStore,
                                   const IfrDefaultsVisitor &Visitor) {
  if (List == nullptr || Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_VOLUME_CORRUPTED;
  UINTN total = ReadLittle(List + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), 4);
  if (total < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || total > Size) return EFI_VOLUME_CORRUPTED;
  for (UINTN at = sizeof(EFI_HII_PACKAGE_LIST_HEADER); at < total;) {
    if (total - at < sizeof(EFI_HII_PACKAGE_HEADER)) return EFI_VOLUME_CORRUPTED;
    UINTN length = ReadLittle(List + at, 3);
    UINT8 type = List[at + 3];
    // A package shorter than its header could stall the loop, and a longer one than the rest of
    // the list would be read out of bounds.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > total - at) return EFI_VOLUME_CORRUPTED;
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_FORMS) {
      EFI_STATUS status = WalkFormPackageDefaults(List + at, length, DefaultStore, Visitor);
      if (status != EFI_SUCCESS) return status;
    }
    at += length;
  }
  return EFI_SUCCESS;
}

}  // namespace platform
