// Names of status codes for the harness's result lines.
#pragma once

#include "uefi/base.h"

// The name the print engine's %r gives a status ("Success", "Not Found", ...), or NULL
// for a value outside the two tables.
const CHAR8 *StatusName(EFI_STATUS Status);
