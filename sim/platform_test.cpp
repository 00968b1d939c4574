/*
 * Checks the simulated platform through its firmware tables, its direct accessors and the free
 * port and processor functions. Each test builds its own Platform; IoRead8, ReadMsr and the driver
 * callbacks are not handed it and reach it as the current one. Time in these tests is virtual and
 * moves through stalls, port accesses and explicit advances, which makes the expected values
 * exact. The driver test at the end goes full circle: connecting calls Supported and Start, and
 * uninstalling the protocol leads back to Stop.
 */
#include "sim/platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sim::Platform;

constexpr EFI_GUID kTable = {0x7ab1e000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kTable2 = {0x7ab1e001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST(PlatformTables, EverySlotIsFilledAndTheHeadersCarryValidCrcs) {
  Platform p;
  auto check = [](const void *table, size_t size, const char *what) {
    EFI_TABLE_HEADER hdr;
    std::memcpy(&hdr, table, sizeof(hdr));
    EXPECT_EQ(hdr.HeaderSize, size) << what;
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(table), static_cast<const uint8_t *>(table) + size);
    // The checksum is defined over the table with its own CRC32 field set to zero, so it is
    // computed on a copy and the live table stays as it is.
    std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
    EXPECT_EQ(sim::Crc32(copy.data(), copy.size()), hdr.CRC32) << what;
  };
  check(p.SystemTable(), sizeof(EFI_SYSTEM_TABLE), "system table");
  check(p.BootServices(), sizeof(EFI_BOOT_SERVICES), "boot services");
  check(p.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES), "runtime services");
  // Every function pointer after the header; the boot services' one reserved slot aside.
  auto slots = [](const void *table, size_t size) {
    // Views everything behind the header as an array of pointers, which requires the rest of the
    // table to be a whole number of pointer-sized slots.
    std::vector<const void *> out(
        reinterpret_cast<const void *const *>(static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER)),
        reinterpret_cast<const void *const *>(static_cast<const uint8_t *>(table) + size));
    return out;
  };
  size_t reserved = offsetof(EFI_BOOT_SERVICES, Reserved);
  auto bs = slots(p.BootServices(), sizeof(EFI_BOOT_SERVICES));
  for (size_t i = 0; i < bs.size(); ++i) {
    // Turns the slot index back into a byte offset, with 8 bytes per pointer. The header takes 24
    // bytes, so slot 2 lies at offset 40.
    if (sizeof(EFI_TABLE_HEADER) + i * 8 != reserved) {
      EXPECT_NE(bs[i], nullptr) << "boot services slot " << i;
    }
  }
  for (auto *f : slots(p.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES))) EXPECT_NE(f, nullptr);
  // Known CRC-32 check value.
  EXPECT_EQ(sim::Crc32("123456789", 9), 0xCBF43926u);
}

// The context pointer given to CreateEventEx is the int that counts the notifications.
VOID EFIAPI Count(EFI_EVENT, VOID *ctx) { ++*static_cast<int *>(ctx); }

TEST(PlatformTables, ConfigurationTableAddReplaceDeleteAndSignalsItsGroup) {
  Platform p;
  auto *bs = p.BootServices();
  auto *st = p.SystemTable();
  int heard = 0;
  EFI_EVENT e = nullptr;
  // The event joins the group named by kTable, so a change of the table with that GUID signals it.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &heard, &kTable, &e), EFI_SUCCESS);
  int t1 = 1, t2 = 2, t3 = 3;
  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, &t1), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&kTable2, &t2), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  // A known GUID replaces the pointer in place: the count stays at 2 and the entry keeps index 0.
  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, &t3), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_TRUE(GuidEquals(st->ConfigurationTable[0].VendorGuid, kTable));
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &t3);
  // A null table pointer deletes the entry. Doing it again finds nothing and gives EFI_NOT_FOUND.
  ASSERT_EQ(bs->InstallConfigurationTable(&kTable, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(p.ConfigurationTable(kTable), nullptr);
  EXPECT_EQ(bs->InstallConfigurationTable(&kTable, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &t1), EFI_INVALID_PARAMETER);
  // The add, the replacement and the deletion under kTable were heard. Installing kTable2 belongs
  // to another group, and the failed calls signal nothing.
  EXPECT_EQ(heard, 3);
}

TEST(PlatformTime, TimeRunsWithTheVirtualClockAndSetTimeValidates) {
  Platform p;
  auto *rt = p.RuntimeServices();
  // 23:59:58.5 on 29 February plus 2.6 s is 00:00:01.1 on 1 March, hence second 1 and 100000000 ns
  // below. Zone and daylight flag must come back as they were set.
  EFI_TIME t{2024, 2, 29, 23, 59, 58, 0, 500000000, 60, 1, 0};
  ASSERT_EQ(rt->SetTime(&t), EFI_SUCCESS);
  p.BootServices()->Stall(2'600'000);  // 2.6 s: into the next month
  EFI_TIME now{};
  EFI_TIME_CAPABILITIES caps{};
  ASSERT_EQ(rt->GetTime(&now, &caps), EFI_SUCCESS);
  EXPECT_EQ(now.Year, 2024);
  EXPECT_EQ(now.Month, 3);
  EXPECT_EQ(now.Day, 1);
  EXPECT_EQ(now.Hour, 0);
  EXPECT_EQ(now.Minute, 0);
  EXPECT_EQ(now.Second, 1);
  EXPECT_EQ(now.Nanosecond, 100000000u);
  EXPECT_EQ(now.TimeZone, 60);
  EXPECT_EQ(now.Daylight, 1);
  EXPECT_EQ(caps.Resolution, 1u);

  // Each entry breaks a single field and keeps the others valid, so a rejection can be pinned to
  // that field. The limits are tight: 1441 minutes is one past the largest zone offset, and
  // 1000000000 ns is already a full second.
  EFI_TIME bad[] = {
      {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0},        // not a leap year
      {2024, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0},        // month
      {2024, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0},        // hour
      {2024, 1, 1, 0, 0, 0, 0, 1000000000, 0, 0, 0},  // nanosecond
      {2024, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0},      // time zone
      {1899, 12, 31, 0, 0, 0, 0, 0, 0, 0, 0},       // year
  };
  for (auto &b : bad) EXPECT_EQ(rt->SetTime(&b), EFI_INVALID_PARAMETER) << b.Year << "-" << int(b.Month);
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Holds one value for its whole range. Reads add the port number, which shows that the bus passes
// the absolute port and not an offset into the range.
class Latch : public sim::PortDevice {
 public:
  uint32_t Read(uint16_t port, unsigned) override { return value + port; }
  void Write(uint16_t, unsigned, uint32_t v) override { value = v; }
  uint32_t value = 0x10;
};

TEST(PlatformPorts, DevicesAnswerTheirRangeUnclaimedPortsReadAllOnes) {
  Platform p;
  auto latch = std::make_shared<Latch>();
  ASSERT_TRUE(p.ports().Map(0x70, 2, latch));
  // The first range covers 0x70 and 0x71, and this one would cover 0x71 to 0x74, so they share one
  // port.
  EXPECT_FALSE(p.ports().Map(0x71, 4, latch)) << "overlap";
  p.ports().Trace(true);
  // The initial 0x10 plus port 0x70 gives 0x80.
  EXPECT_EQ(IoRead8(0x70), 0x80);
  IoWrite8(0x71, 0x20);
  EXPECT_EQ(IoRead8(0x71), 0x20 + 0x71);
  EXPECT_EQ(IoRead8(0x72), 0xFF);
  EXPECT_EQ(IoRead32(0x1808), 0xFFFFFFFFu);
  // Four reads and one write. The unclaimed ports are logged too, and index 1 is the write to
  // 0x71.
  ASSERT_EQ(p.ports().Log().size(), 5u);
  EXPECT_TRUE(p.ports().Log()[1].write);
  EXPECT_EQ(p.ports().Log()[1].value, 0x20u);
  EXPECT_EQ(p.clock().Now(), 5u) << "each port cycle costs a microsecond";
}

TEST(PlatformCpu, MsrAndCpuidAnswerFromTheModel) {
  Platform p;
  p.SetQuietFaults(true);
  p.cpu().SetMsr(0x8B, 0x1234'0000'0000ull);
  // Subleaf 0xFFFFFFFF is the entry for a leaf without subleaves, so the query for leaf 1, subleaf
  // 0 falls back to it.
  p.cpu().SetCpuId(1, 0xFFFFFFFFu, {0x000906EA, 1, 2, 3});
  EXPECT_EQ(ReadMsr(0x8B), 0x1234'0000'0000ull);
  EXPECT_EQ(CpuId(1, 0).Eax, 0x000906EAu);
  // An unknown leaf gives zeros and records no fault, unlike the unknown MSR read next, which
  // accounts for the one fault counted.
  EXPECT_EQ(CpuId(7, 0).Eax, 0u);
  EXPECT_EQ(ReadMsr(0x10), 0u);
  EXPECT_EQ(p.FaultCount("msr"), 1u);
}

TEST(PlatformClock, CallbacksRunInTimeOrderAndObserversSeeEachStep) {
  Platform p;
  std::vector<int> order;
  p.clock().ScheduleInNs(3000, [&] { order.push_back(3); });
  p.clock().ScheduleInNs(1000, [&] { order.push_back(1); });
  uint64_t cancelled = p.clock().ScheduleInNs(2000, [&] { order.push_back(2); });
  EXPECT_TRUE(p.clock().Cancel(cancelled));
  uint64_t observed = 0;
  p.clock().Observe([&](uint64_t from, uint64_t to) { observed += to - from; });
  // Advance takes microseconds: the clock goes to 2000 ns, past the callback at 1000. The
  // cancelled one would have been due exactly now.
  p.clock().Advance(2);
  EXPECT_EQ(order, std::vector<int>{1});
  p.clock().Advance(2);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  // Both advances together cover 4000 ns, however many steps the clock splits them into around the
  // callbacks.
  EXPECT_EQ(observed, 4000u);
  p.clock().SetDeadlineNs(10'000);
  // The stall would carry the clock from 4000 to 14000 ns. Running into the deadline surfaces as
  // an exception, so a wait that never ends fails the test.
  EXPECT_THROW(p.BootServices()->Stall(10), sim::Hang);
}

// A minimal driver binding that manages controllers carrying kProto.
constexpr EFI_GUID kProto = {0xc0c0c0c0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Counts what the platform asks of it.
struct Binding {
  // Has to stay the first member: Start and Stop receive a pointer to it and cast that to Binding.
  sim::DriverBinding binding;
  int starts, stops;
};
// A test open leaves no open record and does not write i. It succeeds exactly when the controller
// carries kProto.
EFI_STATUS EFIAPI Supported(sim::DriverBinding *b, EFI_HANDLE c, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *i;
  return Platform::Current().BootServices()->OpenProtocol(c, &kProto, &i, b->DriverBindingHandle, c,
                                                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
// The BY_DRIVER open is what marks this driver as managing the controller; disconnecting finds the
// driver through that record. The counter goes up first, so it counts calls and not successes.
EFI_STATUS EFIAPI Start(sim::DriverBinding *b, EFI_HANDLE c, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *i;
  ++reinterpret_cast<Binding *>(b)->starts;
  return Platform::Current().BootServices()->OpenProtocol(c, &kProto, &i, b->DriverBindingHandle, c,
                                                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}
// Closing removes the record made by Start. If it stayed, the uninstall that triggered the stop
// would be refused with EFI_ACCESS_DENIED.
EFI_STATUS EFIAPI Stop(sim::DriverBinding *b, EFI_HANDLE c, UINTN, EFI_HANDLE *) {
  ++reinterpret_cast<Binding *>(b)->stops;
  return Platform::Current().BootServices()->CloseProtocol(c, &kProto, b->DriverBindingHandle, c);
}

TEST(PlatformDrivers, ConnectStartsASupportingDriverAndUninstallDisconnectsIt) {
  Platform p;
  auto *bs = p.BootServices();
  Binding b{{Supported, Start, Stop, 0x10, nullptr, nullptr}, 0, 0};
  // The handle that carries the binding is also the agent of its opens. It must be set before
  // connecting, since a BY_DRIVER open needs a live agent handle.
  b.binding.DriverBindingHandle = b.binding.ImageHandle = p.InstallProtocol(sim::EfiDriverBindingProtocolGuid, &b);
  int iface = 0;
  EFI_HANDLE controller = p.InstallProtocol(kProto, &iface);
  EFI_HANDLE other = p.InstallProtocol(kTable, &iface);
  // This handle lacks kProto, so Supported declines and no driver starts.
  EXPECT_EQ(bs->ConnectController(other, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(b.starts, 1);
  // The driver still holds the protocol here, so the uninstall first disconnects it through Stop
  // and then removes the interface.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kProto, &iface), EFI_SUCCESS);
  EXPECT_EQ(b.stops, 1);
}

}  // namespace
