// The diagnostics application in the simulated firmware volume: loaded by its file path
// as the setup driver loads it, it records each run.
#include "platform/diagnostics_app/diagnostics_app.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/platform.h"
#include "uefi/platform/diagnostics_application.h"

namespace {

TEST(DiagnosticsApplication, LoadedFromTheVolumeItRecordsEachRunAndItsParent) {
  sim::Platform p;
  // The record is static and outlives a simulated platform, so counts from an earlier test would
  // otherwise carry over.
  platform::ResetDiagnosticsRecord();
  p.fv().AddImage(DiagnosticsApplicationFileGuid, "Diagnostics", DiagnosticsApplicationEntry,
                  sim::ImageKind::Application);
  std::vector<uint8_t> path = p.fv().FilePath(DiagnosticsApplicationFileGuid);
  // The second pass shows that both counters continue from an existing value: 1 after the first
  // start, 2 after the second.
  for (UINT32 run = 1; run <= 2; ++run) {
    EFI_HANDLE image = nullptr;
    ASSERT_EQ(p.BootServices()->LoadImage(TRUE, p.CoreImageHandle(),
                                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0,
                                          &image),
              EFI_SUCCESS);
    ASSERT_EQ(p.BootServices()->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(platform::DiagnosticsRecordInstance().Runs, run);
    EXPECT_EQ(platform::DiagnosticsRecordInstance().LastImage, image);
    // The core image was given to LoadImage as the parent, so the entry point must have found it
    // through the loaded-image protocol.
    EXPECT_EQ(platform::DiagnosticsRecordInstance().LastParent, p.CoreImageHandle());
    auto v = p.variables().Find(kDiagnosticsRunsVariable, DiagnosticsRecordVariableGuid);
    ASSERT_TRUE(v);
    UINT32 runs = 0;
    // The size is asserted before the copy, so memcpy cannot read past the stored bytes.
    ASSERT_EQ(v->data.size(), sizeof runs);
    memcpy(&runs, v->data.data(), sizeof runs);
    EXPECT_EQ(runs, run);
  }
}

}  // namespace
