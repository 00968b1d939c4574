// Virtual time for device models: on the host the simulated platform's clock, inside
// firmware whatever the harness provides.
#pragma once

#include "uefi/base.h"

namespace platform {

struct TimeSource {
  UINT64 (*NowMicroseconds)(VOID *Context);
  // Lets time pass on behalf of the device (the cost of a transfer); may be NULL.
  VOID (*Advance)(VOID *Context, UINT64 Microseconds);
  VOID *Context;
};

}  // namespace platform
