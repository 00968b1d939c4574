// Everything a driver needs to talk to the system table.
#pragma once

#include "uefi/base.h"
#include "uefi/status.h"
#include "uefi/boot_services.h"
#include "uefi/runtime_services.h"
#include "uefi/system_table.h"
