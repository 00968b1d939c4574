// A fault sweep of camera updates on the simulated laptop: for one image shape (a route,
// a controller kind, a chip, a page size) the update is delivered through the service with
// one flash fault at a time (a page program cut short with the device gone, with or without
// an error, or with the device staying, a bit that does not program, a bit flipped on a page read, power lost after a flash operation, a
// byte of the bank header or configuration block corrupt), then fresh updates follow (the
// same image in the same boot, after a reboot the same image and a newer one). What the
// service was told is compared with what the camera then runs. A corrupt record byte that
// the driver left as it found it is put right before the reboot (the driver cannot know
// its value), so "stuck" counts only what the updates themselves left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/core/testing/laptop_camera.h"
#include "camera/flash/testing/update_images.h"

namespace camera::testing {

struct SweepShape {
  std::string Name;
  LaptopCamera Camera;
  Bytes OldFlash;
  Bytes Body, NewerBody;  // camera sub-images (the newer one one release later)
  uint16_t NewVersion, NewerVersion;
  // Whether Flash holds every byte of Body where the controller runs it from.
  std::function<bool(const Bytes &Flash, const Bytes &Body)> Holds;
  // Flash bytes whose corruption the sweep tries (bank header, configuration block).
  std::vector<uint32_t> RecordBytes;
};

// The shapes: plain kinds 'h', 'j', 'k', 'm', 'n'; two banks (configurations selecting
// bank 1 and bank 2, chips of 64 KiB to 1 MiB); staged kinds 'p' and 'q' (a bank image
// signed whole and one with an unsigned tail, chips of 64 KiB and 1 MiB) and the staged
// fall-back; 4 KiB pages, and 256-byte pages for one shape of each route.
std::vector<SweepShape> SweepShapes();

enum class SweepFault {
  ProgramHalfGone,
  ProgramHalfGoneError,
  ProgramHalfStays,
  ProgramStuckBit,
  ReadFlip,
  MarkerFlip,
  PowerCut,
  Corrupt
};
const char *SweepFaultName(SweepFault Fault);

struct SweepTally {
  uint32_t Runs = 0;
  uint32_t ErrorsReported = 0;  // the faulted update ended without an attempt record "succeeded"
  uint32_t TrueSuccesses = 0;   // "succeeded", and the camera runs every byte of the image
  uint32_t FalseSuccesses = 0;  // "succeeded" for any delivery of a run while it does not
  uint32_t Stuck = 0;           // after the reboot neither image ends up running
  std::vector<std::string> Problems;  // where false successes and stuck devices came from
  void Add(const SweepTally &Other);
};

// Every fault kind at every position (Stride 1) or at every Stride-th one (the first and
// the last always); corruptions with the masks 0x01, 0x5A and 0xFF.
SweepTally RunSweep(const SweepShape &Shape, uint32_t Stride);

std::string FormatTally(const std::string &Name, const SweepTally &Tally);

}  // namespace camera::testing
