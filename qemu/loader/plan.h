// The boot plan: what the loader does on this boot, one step a line, written by the host
// (qemu/run-tests.sh) into the ESP beside the images.
//
//   # comment
//   start CamCtlrFwUpdate.efi     read the image from the ESP root, LoadImage, StartImage
//   platform <step> [<argument>]  one step of HarnessPlatform.efi (qemu/README.md)
//   setup <step> [<argument>]     one step of HarnessSetup.efi (qemu/README.md)
#pragma once

#include "uefi/base.h"

#define PLAN_MAX_BYTES 4096u
#define PLAN_MAX_STEPS 32u
#define PLAN_MAX_NAME 64u  // file names: letters, digits, '.', '_', '-'

#define PLAN_START 1u
#define PLAN_PLATFORM 2u
#define PLAN_SETUP 3u

struct PlanStep {
  UINT32 Kind;
  CHAR16 Name[PLAN_MAX_NAME + 1];      // the file, or the platform step
  CHAR16 Argument[PLAN_MAX_NAME + 1];  // the platform step's argument; empty when none
};

struct Plan {
  PlanStep Steps[PLAN_MAX_STEPS];
  UINTN Count;
  UINTN ErrorLine;            // 1-based line of the first fault when parsing fails
  const CHAR8 *ErrorReason;
};

// FALSE on the first malformed line (ErrorLine, ErrorReason say which and why) or when
// the plan has no steps.
BOOLEAN ParsePlan(const CHAR8 *Text, UINTN Length, Plan *Out);
