// The walks over exported package lists and form-set IFR; the database queries that feed
// them are in form_set_storages.cpp.
#include "setup/hii/form_set_ifr.h"

#include "common/pool.h"
#include "common/strings.h"
#include "setup/hii/ifr_walk.h"
#include "uefi/format/hii_package.h"

namespace setup {

namespace {

constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
// Two bytes of op header, 16 of GUID, 2 of store ID and 2 of size come before the name.
constexpr UINTN kVarStoreNameAt = 22;
constexpr UINTN kQuestionVarStoreIdAt = 8;  // op header 2 + prompt, help, question ID

// A store seen in the form set being walked. Id is kept only here, to bind questions during the
// walk; Name is owned by the record until MergeStore moves it to a list entry.
struct NotedStore {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  CHAR16 *Name;
};

// VarStoreName refuses names that would not end within the limit, so two equal names always meet
// their NUL inside this loop.
BOOLEAN NamesEqual(const CHAR16 *a, const CHAR16 *b) {
  for (UINTN i = 0; i < kStorageNameMaxChars; ++i) {
    if (a[i] != b[i]) return FALSE;
    if (a[i] == 0) return TRUE;
  }
  return FALSE;
}

// The op-code's ASCII name as a new UCS-2 pool string; NULL when it is not terminated
// inside the op-code or the allocation fails (*Malformed tells the two apart).
CHAR16 *VarStoreName(const UINT8 *Op, UINTN Length, BOOLEAN *Malformed) {
  *Malformed = FALSE;
  UINTN n = 0;
  while (kVarStoreNameAt + n < Length && Op[kVarStoreNameAt + n] != 0) ++n;
  // An empty name is a name: the store is noted and the walk goes on.
  if (kVarStoreNameAt + n >= Length || n >= kStorageNameMaxChars) {
    *Malformed = TRUE;
    return nullptr;
  }
  CHAR16 *name = static_cast<CHAR16 *>(PoolAlloc((n + 1) * sizeof(CHAR16)));
  if (name == nullptr) return nullptr;
  for (UINTN i = 0; i < n; ++i) name[i] = Op[kVarStoreNameAt + i];
  name[n] = 0;
  return name;
}

// Adds the store unless the list has one with the same GUID and name; the size is not compared, so
// the first one seen stays. For a duplicate or a failed allocation Store.Name is left in place and
// the caller must free it.
BOOLEAN MergeStore(LIST_ENTRY *List, NotedStore &Store) {
  for (LIST_ENTRY *l = List->ForwardLink; l != List; l = l->ForwardLink) {
    StorageListEntry *e = reinterpret_cast<StorageListEntry *>(reinterpret_cast<UINT8 *>(l) - offsetof(StorageListEntry, Link));
    if (GuidEquals(e->VarStoreGuid, Store.Guid) && NamesEqual(e->VarStoreName, Store.Name)) return TRUE;
  }
  StorageListEntry *entry = static_cast<StorageListEntry *>(PoolAllocZero(sizeof(StorageListEntry)));
  if (entry == nullptr) return FALSE;
  entry->Signature = STORAGE_LIST_ENTRY_SIGNATURE;
  entry->VarStoreGuid = Store.Guid;
  entry->VarStoreName = Store.Name;  // ownership moves to the entry
  entry->VarStoreSize = Store.Size;
  Store.Name = nullptr;
  ListInsertTail(List, &entry->Link);
  return TRUE;
}

}  // namespace

EFI_STATUS FindFormSetInPackageList(const UINT8 *List, UINTN ListSize, UINTN *Offset, UINTN *Size) {
  if (List == nullptr || Offset == nullptr || Size == nullptr || ListSize < kListHeaderSize) return EFI_NOT_FOUND;
  UINTN declared = List[16] | List[17] << 8 | List[18] << 16 | static_cast<UINTN>(List[19]) << 24;
  // The smaller of the declared length and the bytes at hand bounds the walk, so a wrong header
  // cannot lead it past the buffer.
  UINTN end = declared < ListSize ? declared : ListSize;
  UINTN at = kListHeaderSize;
  // end > at is tested first because a declared length below 20 would make the unsigned difference
  // wrap.
  while (end > at && end - at >= sizeof(EFI_HII_PACKAGE_HEADER)) {
    UINTN length = List[at] | List[at + 1] << 8 | List[at + 2] << 16;
    UINT8 type = List[at + 3];
    // A package shorter than its header, or running past the list, ends the walk.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > end - at) break;
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_FORMS) {
      IfrWalk walk{List + at, length, sizeof(EFI_HII_PACKAGE_HEADER)};
      // walk.Offset moves past an op-code once Next has returned it, so the start is kept
      // separately. With a 4-byte op-code before the form set in a 33-byte first package, opAt
      // goes from 4 to 8, giving Offset 20 + 8 = 28 and Size 33 - 8 = 25.
      UINTN opAt = walk.Offset;
      while (const UINT8 *op = walk.Next(nullptr)) {
        if (op[0] == EFI_IFR_FORM_SET_OP) {
          *Offset = at + opAt;
          *Size = length - opAt;
          return EFI_SUCCESS;
        }
        opAt = walk.Offset;
      }
    }
    at += length;
  }
  return EFI_NOT_FOUND;
}

// Works in two passes: the walk notes stores in a local array, then the array is merged into List.
// Questions are therefore bound only to stores of this form set, never to entries List already
// held. IFR that breaks a rule just ends the walk; the stores noted so far are still merged and
// the result is TRUE.
BOOLEAN CollectStoragesFromIfr(const UINT8 *Ifr, UINTN Size, LIST_ENTRY *List) {
  if (Ifr == nullptr || List == nullptr) return FALSE;
  // Every store takes at least a 23-byte op-code, which bounds the records.
  UINTN capacity = Size / (kVarStoreNameAt + 1) + 1;
  NotedStore *noted = static_cast<NotedStore *>(PoolAllocZero(capacity * sizeof(NotedStore)));
  if (noted == nullptr) return FALSE;
  UINTN count = 0;
  BOOLEAN allocated = TRUE;
  // The last question seen: none, one whose store ID matches no noted store, or one that matches.
  // Options and defaults are judged by it.
  enum { kNoQuestion, kUnbound, kBound } current = kNoQuestion;

  IfrWalk walk{Ifr, Size, 0};
  UINTN length;
  bool ended = false;
  while (!ended) {
    const UINT8 *op = walk.Next(&length);
    if (op == nullptr) break;
    switch (op[0]) {
      case EFI_IFR_VARSTORE_OP: {
        if (length < kVarStoreNameAt + 1 || count >= capacity) {
          ended = true;
          break;
        }
        BOOLEAN malformed;
        CHAR16 *name = VarStoreName(op, length, &malformed);
        if (name == nullptr) {
          // A malformed name ends the walk but is no allocation failure, so the flag stays TRUE in
          // that case.
          allocated = malformed;
          ended = true;
          break;
        }
        NotedStore &s = noted[count++];
        // Copied byte by byte, since an op-code may start at any address.
        for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) reinterpret_cast<UINT8 *>(&s.Guid)[i] = op[2 + i];
        s.Id = IfrRead16(op + 18);
        s.Size = IfrRead16(op + 20);
        s.Name = name;
        break;
      }
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_ORDERED_LIST_OP: {
        if (length < kQuestionVarStoreIdAt + 2) {
          ended = true;
          break;
        }
        UINT16 id = IfrRead16(op + kQuestionVarStoreIdAt);
        current = kUnbound;
        // Only stores declared before the question are in the array, so a later declaration does
        // not bind it.
        for (UINTN i = 0; id != EFI_VARSTORE_ID_INVALID && i < count; ++i)
          if (noted[i].Id == id) current = kBound;
        break;
      }
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        current = kNoQuestion;
        break;
      case EFI_IFR_ONE_OF_OPTION_OP:
        // An option needs a bound question, while a default below is content with an unbound one.
        if (current != kBound) ended = true;
        break;
      case EFI_IFR_DEFAULT_OP:
        if (current == kNoQuestion) ended = true;
        break;
      default:
        break;
    }
  }

  // Runs over every record even after a failure, as each one may still own its name. Entries
  // merged before the failure stay in List for its owner to free.
  for (UINTN i = 0; i < count; ++i) {
    if (allocated && !MergeStore(List, noted[i])) allocated = FALSE;
    PoolFree(noted[i].Name);  // NULL once the entry took it
  }
  PoolFree(noted);
  return allocated;
}

VOID FreeStorageList(LIST_ENTRY *List) {
  if (List == nullptr) return;
  LIST_ENTRY *l = List->ForwardLink;
  while (l != nullptr && l != List) {
    // Read before the entry that holds the link is freed.
    LIST_ENTRY *next = l->ForwardLink;
    StorageListEntry *e = reinterpret_cast<StorageListEntry *>(reinterpret_cast<UINT8 *>(l) - offsetof(StorageListEntry, Link));
    PoolFree(e->VarStoreName);
    PoolFree(e);
    l = next;
  }
  // The head is freed as well, so it must be a pool block and List is gone afterwards.
  PoolFree(List);
}

}  // namespace setup
