/*
 * Reads the compiled form packages op-code by op-code to learn which variable stores the forms
 * declare, which defaults their questions give and which values they accept. FormsWalk finds the
 * forms package, and the lookups, the defaults and the judging all start from it. Defaults and
 * judging first resolve the GUID and name to the store's id in each form set, because questions
 * refer to a store by that id alone. Nothing here touches a variable; callers pass in the bytes.
 */
#include "setup/questions/declared_stores.h"

#include "common/pool.h"
#include "common/setup_variables.h"
#include "common/strings.h"
#include "setup/core/form_sets.h"
#include "setup/hii/ifr_walk.h"
#include "uefi/format/hii_package.h"

namespace setup {

namespace {

// The name follows the 2-byte op-code header, the 16-byte GUID, the 2-byte id and the 2-byte size:
// 2 + 16 + 2 + 2 = 22.
constexpr UINTN kVarStoreNameAt = 22;

// The forms package inside a compiled block: a walk over its op-codes.
BOOLEAN FormsWalk(const UINT8 *FormPackage, IfrWalk *Walk) {
  if (FormPackage == nullptr) return FALSE;
  // The total is little-endian and counts its own four bytes, so the packages start at 4. The top
  // byte is widened before the shift to stay out of an int's sign bit.
  UINTN total = FormPackage[0] | FormPackage[1] << 8 | FormPackage[2] << 16 | static_cast<UINTN>(FormPackage[3]) << 24;
  UINTN at = 4;
  while (total > at && total - at >= 4) {
    const UINT8 *p = FormPackage + at;
    UINTN length = p[0] | p[1] << 8 | p[2] << 16;
    // A length below the 4-byte header could leave the loop standing still, and one beyond the
    // total would lead the walk out of the block.
    if (length < 4 || length > total - at) return FALSE;
    if (p[3] == EFI_HII_PACKAGE_FORMS) {
      *Walk = IfrWalk{p, length, 4};
      return TRUE;
    }
    at += length;
  }
  return FALSE;
}

// Name is set to point into the package and is not copied, so a DeclaredStore is good only as long
// as the form package is.
BOOLEAN ReadVarStore(const UINT8 *Op, UINTN Length, DeclaredStore *Store) {
  if (Length < kVarStoreNameAt + 1 || Op[Length - 1] != 0) return FALSE;  // name ends inside
  MemCopy(&Store->Guid, Op + 2, sizeof(EFI_GUID));
  Store->Id = IfrRead16(Op + 18);
  Store->Size = IfrRead16(Op + 20);
  Store->Name = Op + kVarStoreNameAt;
  return TRUE;
}

// Compares the ASCII name with a UTF-16 one, terminator included, so a mere prefix does not match.
// Names without an end in 128 characters count as different.
BOOLEAN NameEquals(const UINT8 *Ascii, const CHAR16 *Name) {
  for (UINTN i = 0; i < 128; ++i) {
    if (Ascii[i] != Name[i]) return FALSE;
    if (Ascii[i] == 0) return TRUE;
  }
  return FALSE;
}

// The low two bits of the flags give the width as a power of two: 0, 1, 2, 3 mean 1, 2, 4, 8
// bytes. An op-code too short to hold the flags yields 0, which Store and Close both ignore.
UINTN QuestionWidth(const UINT8 *Op, UINTN Length) {
  if (Op[0] == EFI_IFR_CHECKBOX_OP) return 1;
  if (Length < 14) return 0;
  return static_cast<UINTN>(1) << (Op[13] & EFI_IFR_NUMERIC_SIZE);
}

VOID Store(UINT8 *Buffer, UINTN Size, UINTN Offset, UINTN Width, const UINT8 *Value) {
  if (Width == 0 || Offset >= Size || Width > Size - Offset) return;
  MemCopy(Buffer + Offset, Value, Width);
}

// Writes over what is already in the buffer, so when two defaults name the same bytes the later
// one wins.
VOID DefaultsFromFormSet(const UINT8 *FormPackage, const EFI_GUID *Guid, const CHAR16 *Name, UINT8 *Buffer,
                         UINTN Size) {
  DeclaredStore store;
  if (!FindDeclaredStore(FormPackage, Guid, Name, &store)) return;
  IfrWalk walk;
  if (!FormsWalk(FormPackage, &walk)) return;
  UINTN depth = 0, questionDepth = 0;
  BOOLEAN inQuestion = FALSE;
  UINTN offset = 0, width = 0;
  UINTN length;
  while (const UINT8 *op = walk.Next(&length)) {
    UINT8 code = op[0];
    if (code == EFI_IFR_END_OP) {
      if (depth > 0) --depth;
      // A question opened at depth 2 has questionDepth 3; the END that brings depth back to 2 is
      // its own, while those of nested scopes leave depth at 3 or more.
      if (inQuestion && depth < questionDepth) inQuestion = FALSE;
      continue;
    }
    if (code == EFI_IFR_CHECKBOX_OP || code == EFI_IFR_ONE_OF_OP || code == EFI_IFR_NUMERIC_OP) {
      inQuestion = FALSE;
      // Defaults sit inside the question's scope, so a question that opens none has nothing to
      // collect.
      if (length >= 14 && IfrRead16(op + 8) == store.Id && IfrOpensScope(op)) {
        inQuestion = TRUE;
        questionDepth = depth + 1;
        offset = IfrRead16(op + 10);
        width = QuestionWidth(op, length);
      }
    } else if (inQuestion && depth == questionDepth) {
      // Option and default op-codes of the question itself, not of nested conditions.
      if (code == EFI_IFR_ONE_OF_OPTION_OP && length >= 6 + width && (op[4] & EFI_IFR_OPTION_DEFAULT) != 0)
        Store(Buffer, Size, offset, width, op + 6);
      else if (code == EFI_IFR_DEFAULT_OP && length >= 5 + width && IfrRead16(op + 2) == EFI_HII_DEFAULT_CLASS_STANDARD)
        Store(Buffer, Size, offset, width, op + 5);
    }
    if (IfrOpensScope(op)) ++depth;
  }
}

// Little-endian: the bytes 34 12 give 0x1234.
UINT64 ReadValue(const UINT8 *At, UINTN Width) {
  UINT64 v = 0;
  for (UINTN k = Width; k-- > 0;) v = v << 8 | At[k];
  return v;
}

// One question being judged: its bytes and whether the new value passes.
struct Judged {
  BOOLEAN Open;
  UINT8 Kind;
  UINTN Offset, Width, Depth;
  BOOLEAN Accepted;
};

// Marks the question's bytes covered, and accepted when its value passed. A one-of is
// judged by its options, which follow it inside its scope.
VOID Close(Judged *Q, UINT8 *Covered, UINT8 *Accepted, UINTN Size) {
  // Harmless on a question already closed, so the walk can call it at each place where one might
  // end.
  if (!Q->Open) return;
  Q->Open = FALSE;
  if (Q->Width == 0 || Q->Offset >= Size || Q->Width > Size - Q->Offset) return;
  // Marks are only ever set, so one accepting question is enough for a byte that several questions
  // share.
  for (UINTN k = 0; k < Q->Width; ++k) {
    Covered[Q->Offset + k] = 1;
    if (Q->Accepted) Accepted[Q->Offset + k] = 1;
  }
}

VOID JudgeFormSet(const UINT8 *FormPackage, const EFI_GUID *Guid, const CHAR16 *Name, const UINT8 *After, UINTN Size,
                  UINT8 *Covered, UINT8 *Accepted) {
  DeclaredStore store;
  IfrWalk walk;
  if (!FindDeclaredStore(FormPackage, Guid, Name, &store) || !FormsWalk(FormPackage, &walk)) return;
  Judged q = {};
  UINTN depth = 0, length;
  while (const UINT8 *op = walk.Next(&length)) {
    UINT8 code = op[0];
    if (code == EFI_IFR_END_OP) {
      if (depth > 0) --depth;
      if (q.Open && depth < q.Depth) Close(&q, Covered, Accepted, Size);
      continue;
    }
    if (code == EFI_IFR_CHECKBOX_OP || code == EFI_IFR_ONE_OF_OP || code == EFI_IFR_NUMERIC_OP) {
      Close(&q, Covered, Accepted, Size);
      if (length >= 14 && IfrRead16(op + 8) == store.Id) {
        UINTN offset = IfrRead16(op + 10), width = QuestionWidth(op, length);
        q = Judged{TRUE, code, offset, width, depth + 1, FALSE};
        // Written as a subtraction after the offset check, so neither side can wrap.
        BOOLEAN inside = offset < Size && width <= Size - offset;
        UINT64 v = inside ? ReadValue(After + offset, width) : 0;
        if (code == EFI_IFR_CHECKBOX_OP) {
          q.Accepted = inside && v <= 1;
        } else if (code == EFI_IFR_NUMERIC_OP) {
          q.Accepted = inside && length >= 14 + 2 * width && v >= ReadValue(op + 14, width) &&
                       v <= ReadValue(op + 14 + width, width);
        }
        // Without a scope no END will follow for this question, so it is settled at once; a one-of
        // then has no options and stays unaccepted.
        if (!IfrOpensScope(op)) Close(&q, Covered, Accepted, Size);
      }
    } else if (q.Open && q.Kind == EFI_IFR_ONE_OF_OP && code == EFI_IFR_ONE_OF_OPTION_OP && length >= 6 + q.Width &&
               q.Offset < Size && q.Width <= Size - q.Offset &&
               ReadValue(op + 6, q.Width) == ReadValue(After + q.Offset, q.Width)) {
      q.Accepted = TRUE;
    }
    if (IfrOpensScope(op)) ++depth;
  }
  Close(&q, Covered, Accepted, Size);
}

}  // namespace

EFI_STATUS FirstRefusedChange(const EFI_GUID *Guid, const CHAR16 *Name, const UINT8 *Before, const UINT8 *After,
                              UINTN Size, UINTN *Refused) {
  if (Guid == nullptr || Name == nullptr || Before == nullptr || After == nullptr || Refused == nullptr)
    return EFI_INVALID_PARAMETER;
  *Refused = Size;
  if (Size == 0) return EFI_SUCCESS;
  // One block holds both maps: for Size 6, covered is bytes 0 to 5 and accepted 6 to 11. Freeing
  // covered releases both.
  UINT8 *covered = static_cast<UINT8 *>(PoolAllocZero(Size * 2));
  if (covered == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8 *accepted = covered + Size;
  for (const SetupFormSetEntry &entry : kSetupFormSets)
    JudgeFormSet(entry.FormPackage, Guid, Name, After, Size, covered, accepted);
  for (UINTN i = 0; i < Size; ++i) {
    if (Before[i] != After[i] && covered[i] && !accepted[i]) {
      *Refused = i;
      break;
    }
  }
  PoolFree(covered);
  return EFI_SUCCESS;
}

// Store is overwritten by each declaration passed on the way, so its content means something only
// when TRUE is returned.
BOOLEAN DeclaredStoreAt(const UINT8 *FormPackage, UINTN Index, DeclaredStore *Store) {
  IfrWalk walk;
  if (Store == nullptr || !FormsWalk(FormPackage, &walk)) return FALSE;
  UINTN seen = 0, length;
  while (const UINT8 *op = walk.Next(&length)) {
    if (op[0] != EFI_IFR_VARSTORE_OP) continue;
    if (!ReadVarStore(op, length, Store)) return FALSE;
    if (seen++ == Index) return TRUE;
  }
  return FALSE;
}

// Works on a local copy, so the caller's Store is left alone when nothing matches.
BOOLEAN FindDeclaredStore(const UINT8 *FormPackage, const EFI_GUID *Guid, const CHAR16 *Name, DeclaredStore *Store) {
  if (Guid == nullptr || Name == nullptr || Store == nullptr) return FALSE;
  DeclaredStore s;
  for (UINTN i = 0; DeclaredStoreAt(FormPackage, i, &s); ++i) {
    if (GuidEquals(s.Guid, *Guid) && NameEquals(s.Name, Name)) {
      *Store = s;
      return TRUE;
    }
  }
  return FALSE;
}

// The buffer is zeroed even when the GUID or name is null or no form set declares the store, so
// the caller never sees old bytes.
VOID FillStoreDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINT8 *Buffer, UINTN Size) {
  if (Buffer == nullptr) return;
  MemZero(Buffer, Size);
  if (Guid == nullptr || Name == nullptr) return;
  for (const SetupFormSetEntry &entry : kSetupFormSets) DefaultsFromFormSet(entry.FormPackage, Guid, Name, Buffer, Size);
}

}  // namespace setup
