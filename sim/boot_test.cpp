/*
 * Exercises sim::Boot through small drivers and steps: how a reset or an endless wait ends a boot,
 * what survives into the next one, and how the order of steps changes what a driver hears. Drivers
 * defined here report back through variables in the kVars namespace or the global gHeard, which
 * the tests read after Run. The reset drivers come from sim::nx, which also tells whether code
 * after the reset was reached.
 */
#include "sim/boot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim/testing/driver_frames.h"

namespace {

using sim::Boot;

// The test GUIDs differ in their first field alone, which is enough to keep them distinct.
constexpr EFI_GUID kResetDriver = {0x5e5e0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kNotifyResetDriver = {0x5e5e0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kCountingDriver = {0x5e5e0003, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kListeningDriver = {0x5e5e0004, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kVars = {0x7a7a7a7a, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kService = {0x5eb1ce00, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Counts its boots in a non-volatile variable and its life in a volatile one.
EFI_STATUS EFIAPI CountingDriver(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  auto *rt = st->RuntimeServices;
  for (const CHAR16 *name : {u"Boots", u"ThisBoot"}) {
    UINT32 n = 0;
    UINTN size = sizeof(n);
    // The status is ignored on purpose of the count: a missing variable leaves n at 0, so the
    // first increment stores 1. On a second boot Boots reads 1 and becomes 2, while ThisBoot is
    // gone and becomes 1 again.
    rt->GetVariable(name, &kVars, nullptr, &size, &n);
    ++n;
    // The first letter picks the lifetime: "Boots" gets the non-volatile attribute and "ThisBoot"
    // does not.
    UINT32 attrs = EFI_VARIABLE_BOOTSERVICE_ACCESS | (name[0] == u'B' ? EFI_VARIABLE_NON_VOLATILE : 0);
    if (EFI_ERROR(rt->SetVariable(name, &kVars, attrs, sizeof(n), &n))) return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Returns 0 for a missing variable or one of the wrong size, so a failed write shows up as a wrong
// count.
UINT32 Read(sim::Platform &p, const std::u16string &name) {
  auto v = p.variables().Find(name, kVars);
  UINT32 n = 0;
  if (v && v->data.size() == sizeof(n)) std::memcpy(&n, v->data.data(), sizeof(n));
  return n;
}

// Hears the service protocol once, then closes its event (the camera driver's pattern).
int gHeard = 0;
VOID EFIAPI OnService(EFI_EVENT e, VOID *) {
  ++gHeard;
  // Closing the event ends the registration, so a second installation is not counted.
  sim::Platform::Current().BootServices()->CloseEvent(e);
}
EFI_STATUS EFIAPI ListeningDriver(EFI_HANDLE, EFI_SYSTEM_TABLE *st) {
  EFI_EVENT e = nullptr;
  st->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnService, nullptr, &e);
  VOID *reg = nullptr;
  // The registration hears installations made from now on; a service that is already present does
  // not run OnService.
  return st->BootServices->RegisterProtocolNotify(&kService, e, &reg);
}

// The reset is thrown inside the driver's entry point and has to pass through the driver's own
// frames up to Boot::Guard.
TEST(BootReset, ResetSystemUnwindsThroughDriverFramesToTheHarness) {
  Boot::Options quiet;
  quiet.quietFaults = true;
  Boot boot(quiet);
  boot.AddDriver(kResetDriver, "ResetFromEntry", sim::nx::ResetFromEntry);
  bool later = false;
  auto &report = boot.Run({sim::LoadDriver(kResetDriver), sim::Do([&](sim::Platform &) { later = true; })});
  ASSERT_TRUE(report.reset.has_value());
  EXPECT_EQ(report.reset->type, EfiResetWarm);
  EXPECT_FALSE(later) << "steps after a reset do not run";
  EXPECT_EQ(sim::nx::ReachedAfterReset(), 0);
  ASSERT_EQ(report.drivers.size(), 1u);
  EXPECT_EQ(report.drivers[0].name, "ResetFromEntry");
  // A boot that has ended refuses the load before a new driver entry is recorded.
  EXPECT_EQ(boot.LoadDriver(kResetDriver), EFI_ABORTED);
  // The reset platform stays for inspection; the next boot starts clean.
  EXPECT_EQ(boot.platform().Resets().size(), 1u);
  EXPECT_EQ(boot.platform().images().Running(), nullptr);
  // report refers to the Boot's single report object, which this run replaces, so the new boot is
  // checked through Report().
  boot.Run({});
  EXPECT_FALSE(boot.Report().reset.has_value());
  EXPECT_EQ(boot.Report().number, 2);
}

TEST(BootReset, ResetFromANotificationFunctionCarriesItsData) {
  Boot boot;
  boot.AddDriver(kNotifyResetDriver, "NotifyReset", sim::nx::NotifyResetEntry);
  boot.PowerOn();
  ASSERT_EQ(boot.LoadDriver(kNotifyResetDriver), EFI_SUCCESS);
  EXPECT_FALSE(boot.Report().reset.has_value());
  // Installing the trigger runs the notification, which resets. The exception leaves before the
  // new handle is assigned, so the caller gets null.
  EXPECT_EQ(boot.InstallProtocol(sim::nx::kResetTriggerGuid, nullptr), nullptr);
  ASSERT_TRUE(boot.Report().reset.has_value());
  EXPECT_EQ(boot.Report().reset->type, EfiResetCold);
  EXPECT_EQ(boot.Report().reset->data, (std::vector<uint8_t>{'b', 'y', 'e'}));
  EXPECT_EQ(sim::nx::ReachedAfterReset(), 0);
}

// No Boot is involved here, so CatchReset takes over the catching that Guard does elsewhere.
TEST(BootReset, CatchResetOutsideABoot) {
  sim::Platform p;
  auto reset = sim::CatchReset(
      [&] { p.RuntimeServices()->ResetSystem(EfiResetShutdown, EFI_DEVICE_ERROR, 0, nullptr); });
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->type, EfiResetShutdown);
  EXPECT_EQ(reset->status, EFI_DEVICE_ERROR);
}

TEST(BootReset, AWaitWithoutEndEndsTheBootAsAHang) {
  Boot boot;
  bool later = false;
  auto &r = boot.Run({sim::Do([](sim::Platform &p) {
                        EFI_EVENT e = nullptr;
                        // The event has no notify function and nobody signals it, so the wait
                        // below cannot finish.
                        p.BootServices()->CreateEvent(0, 0, nullptr, nullptr, &e);
                        UINTN index;
                        p.BootServices()->WaitForEvent(1, &e, &index);
                      }),
                      sim::Do([&](sim::Platform &) { later = true; })});
  ASSERT_TRUE(r.hang.has_value());
  EXPECT_NE(r.hang->find("WaitForEvent"), std::string::npos);
  EXPECT_FALSE(later);
}

TEST(BootSequence, NonVolatileVariablesAreKeptAcrossBootsVolatileOnesAreNot) {
  Boot boot;
  boot.AddDriver(kCountingDriver, "Counting", CountingDriver);
  // One Boot makes all three runs, so Boots follows n through 1, 2 and 3 while ThisBoot starts
  // over at 1.
  for (UINT32 n = 1; n <= 3; ++n) {
    auto &r = boot.Run({sim::LoadDriver(kCountingDriver)});
    EXPECT_EQ(r.StatusOf(kCountingDriver), EFI_SUCCESS);
    EXPECT_EQ(Read(boot.platform(), u"Boots"), n);
    EXPECT_EQ(Read(boot.platform(), u"ThisBoot"), 1u);
  }
  EXPECT_EQ(boot.Count(), 3);
}

TEST(BootSequence, NonVolatileVariablesKeptInAFileOutliveTheBootObject) {
  // The process id keeps test processes that run at the same time from sharing a file.
  std::string path = ::testing::TempDir() + "sim_boot_test_nv." + std::to_string(getpid()) + ".txt";
  // A file left by an earlier run would start the count above 1.
  std::remove(path.c_str());
  for (UINT32 n = 1; n <= 2; ++n) {
    Boot::Options options;
    options.nvFile = path;
    // This Boot is destroyed at the end of each pass, so the 2 expected in the second pass can
    // come only from the file.
    Boot boot(options);
    boot.AddDriver(kCountingDriver, "Counting", CountingDriver);
    boot.Run({sim::LoadDriver(kCountingDriver)});
    EXPECT_EQ(Read(boot.platform(), u"Boots"), n);
  }
  std::remove(path.c_str());
}

TEST(BootSequence, InstallationOrderAroundDriverLoadsDecidesWhatADriverHears) {
  Boot boot;
  boot.AddDriver(kListeningDriver, "Listening", ListeningDriver);
  int service = 0;
  struct Row {
    const char *what;
    std::vector<sim::BootStep> steps;
    int heard;
  } rows[] = {
      {"service before the driver", {sim::InstallProtocol(kService, &service), sim::LoadDriver(kListeningDriver)}, 0},
      {"service after the driver", {sim::LoadDriver(kListeningDriver), sim::InstallProtocol(kService, &service)}, 1},
      {"installed twice", {sim::LoadDriver(kListeningDriver), sim::InstallProtocol(kService, &service),
                           sim::InstallProtocol(kService, &service)}, 1},
  };
  for (auto &r : rows) {
    // The counter is global and would carry over from the previous row. The registrations need no
    // such cleanup, because Run starts each row on a new platform.
    gHeard = 0;
    boot.Run(r.steps);
    EXPECT_EQ(gHeard, r.heard) << r.what;
  }
}

VOID EFIAPI SetFlag(EFI_EVENT, VOID *ctx) { *static_cast<bool *>(ctx) = true; }

TEST(BootSequence, HooksRunOnEveryPowerOnAndEndOfDxeIsAStep) {
  Boot boot;
  int hooks = 0;
  boot.OnPowerOn([&](sim::Platform &) { ++hooks; });
  bool endOfDxe = false;
  boot.Run({sim::Do([&](sim::Platform &p) {
              // The event must join the group before the EndOfDxe step signals it, hence the order
              // of the two steps.
              EFI_EVENT e = nullptr;
              p.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetFlag, &endOfDxe,
                                              &EfiEndOfDxeEventGroupGuid, &e);
            }),
            sim::EndOfDxe()});
  EXPECT_TRUE(endOfDxe);
  boot.Run({});
  // Two runs mean two power-ons, and an empty step list still calls the hooks.
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(boot.Report().StatusOf(kListeningDriver), EFI_NOT_STARTED);
}

}  // namespace
