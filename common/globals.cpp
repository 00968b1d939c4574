/*
 * Defines the shared table pointers, which BindSystemTable sets together and clears when given a
 * null table.
 */
#include "common/globals.h"

EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;

VOID BindSystemTable(EFI_SYSTEM_TABLE *SystemTable) {
  gST = SystemTable;
  gBS = SystemTable ? SystemTable->BootServices : nullptr;
  gRT = SystemTable ? SystemTable->RuntimeServices : nullptr;
}
