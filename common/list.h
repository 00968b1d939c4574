// Doubly linked list entry, linked through the entries themselves.
#pragma once

#include "uefi/base.h"

struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};

// An empty list is a head linked to itself, so inserting needs no null checks.
inline VOID ListInit(LIST_ENTRY *Head) { Head->ForwardLink = Head->BackLink = Head; }
inline BOOLEAN ListIsEmpty(const LIST_ENTRY *Head) { return Head->ForwardLink == Head; }

inline VOID ListInsertTail(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  // The old tail must be reached before Head->BackLink is overwritten; in an empty list it is Head
  // itself.
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}
