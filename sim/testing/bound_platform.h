// A test fixture for the drivers' common routines: a simulated platform bound as the
// system table they reach through, and at the end no pool or pages left behind.
#pragma once

#include <gtest/gtest.h>

#include "common/globals.h"
#include "sim/platform.h"

namespace sim::testing {

class BoundPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { BindSystemTable(platform.SystemTable()); }
  void TearDown() override {
    EXPECT_EQ(platform.memory().OutstandingCount(), 0u) << platform.memory().LeakReport();
    BindSystemTable(nullptr);
  }

  sim::Platform platform;
};

}  // namespace sim::testing
