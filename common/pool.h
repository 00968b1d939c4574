// Boot-services pool and page routines shared by both drivers.
#pragma once

#include "uefi/base.h"

VOID *PoolAlloc(UINTN Size);
VOID *PoolAllocZero(UINTN Size);
VOID *PoolAllocCopy(UINTN Size, const VOID *Source);
VOID PoolFree(VOID *Buffer);
VOID *PoolRealloc(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID *PageAllocOne();
