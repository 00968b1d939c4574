// Steps of the setup harness kept in files of their own, and what they share with
// setup_platform.cpp.
#pragma once

#include "qemu/lib/esp.h"
#include "uefi/uefi.h"
#include "uefi/protocol/hii_database.h"

namespace harness {

// The package list of that GUID (that carries forms, when asked); NULL when none.
EFI_HII_HANDLE FindPackageList(const EFI_GUID &Guid, BOOLEAN WithForms);
// The ESP the harness was loaded from.
const EspVolume *HarnessEsp();

// routing-extract <store>, routing-route <store>-<offset>-<hex byte>, routing-export:
// the firmware's configuration routing on stores of "Advanced".
BOOLEAN StepRoutingExtract(const CHAR16 *Store);
BOOLEAN StepRoutingRoute(const CHAR16 *Argument);
BOOLEAN StepRoutingExport();
// short-manufacturing <name>: a 2-byte "BuildId" or "FactoryConfig" routed into, straight
// and through the firmware's routing; what the variable holds afterwards.
BOOLEAN StepShortManufacturing(const CHAR16 *Name);
// catalogue <rows file>: every row straight to the driver and through the firmware's routing.
BOOLEAN StepCatalogue(const CHAR16 *File);
// variable <name>: a setup variable's size, attributes and bytes.
// One setup variable's size, attributes and bytes (or the status of the read) as a report line.
EFI_STATUS ShowSetupVariable(const CHAR16 *Name);
BOOLEAN StepVariable(const CHAR16 *Name);

// record-callbacks, watch-reset, exit-policy <reset-after-save|no-reset|option-rom>
// (callback_steps.cpp).
BOOLEAN StepRecordCallbacks();
BOOLEAN StepWatchReset();
BOOLEAN StepExitPolicy(const CHAR16 *Policy);

// The pop-up service and the password dialog drawn on the console (console_services.cpp).
struct ConsoleServiceCounts {
  UINTN MessageBoxes;  // pop-up service message boxes
  UINTN Prompts;       // password prompts
  UINTN MessageLists;  // password-dialog message lists
};
EFI_STATUS InstallConsoleServices();

// LoadImage of ZvSetup from the harness volume (not started).
EFI_STATUS LoadSetupDriverImage(EFI_HANDLE *Image);
// boot-cost: the setup driver's start, end-of-DXE refresh and filler timed against the
// firmware's own cost of taking its package lists (boot_cost_step.cpp).
BOOLEAN StepBootCost();
const ConsoleServiceCounts &ConsoleServices();

}  // namespace harness
