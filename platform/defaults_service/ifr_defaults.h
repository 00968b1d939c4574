// Reads the defaults of one default store out of a compiled form package: every check
// box, numeric and one-of that stores in a buffer varstore, with the value its form
// gives for that store. Every op-code length and scope is checked against the bytes
// handed in. Freestanding.
#pragma once

#include "uefi/uefi.h"

namespace platform {

struct IfrVarStore {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  const UINT8 *Name;  // ASCII, inside the package, NameLength characters, no terminator
  UINTN NameLength;
};

struct IfrQuestionDefault {
  UINT16 QuestionId;
  UINT16 Offset;
  UINT8 Width;  // 1, 2, 4 or 8
  UINT64 Value;
};

struct IfrDefaultsVisitor {
  // The form set's GUID, before anything else of it; FALSE skips the form set.
  BOOLEAN (*FormSet)(const EFI_GUID &FormSet, VOID *Context);
  VOID (*Default)(const EFI_GUID &FormSet, const IfrVarStore &Store, const IfrQuestionDefault &Default,
                  VOID *Context);
  // Every buffer varstore of a form set that was not skipped.
  VOID (*VarStore)(const EFI_GUID &FormSet, const IfrVarStore &Store, VOID *Context);
  // Every check box, numeric and one-of that stores in a buffer varstore, default or not
  // (Value 0).
  VOID (*Question)(const EFI_GUID &FormSet, const IfrVarStore &Store, const IfrQuestionDefault &Question,
                   VOID *Context);
  VOID *Context;
};

// Package: a form package starting at its package header. EFI_VOLUME_CORRUPTED when a
// length or a scope does not fit; EFI_OUT_OF_RESOURCES for the varstore table.
EFI_STATUS WalkFormPackageDefaults(const UINT8 *Package, UINTN Size, UINT16 DefaultStore,
                                   const IfrDefaultsVisitor &Visitor);

// The same over every form package of an exported package list.
EFI_STATUS WalkPackageListDefaults(const UINT8 *List, UINTN Size, UINT16 DefaultStore,
                                   const IfrDefaultsVisitor &Visitor);

}  // namespace platform
