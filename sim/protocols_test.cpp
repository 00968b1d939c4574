#include "sim/protocols.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/device_path.h"
#include "sim/platform.h"

namespace {

using sim::DevicePath;
using sim::Platform;

// The two GUIDs differ in their first field alone, so telling them apart depends on that field
// being compared.
constexpr EFI_GUID kProtoA = {0xa0a0a0a0, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kProtoB = {0xb0b0b0b0, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The event holds this object's address as its context, so a probe has to stay in place for as
// long as an installation can still signal the event.
struct NotifyProbe {
  VOID *registration = nullptr;
  int runs = 0;
  std::vector<EFI_HANDLE> seen;  // collected through LocateHandle ByRegisterNotify
};

// Drains the registration one handle per call. A single run may stand for several installations,
// so stopping after the first handle would leave the others uncollected.
VOID EFIAPI CollectNew(EFI_EVENT, VOID *context) {
  auto *p = static_cast<NotifyProbe *>(context);
  ++p->runs;
  auto *bs = Platform::Current().BootServices();
  for (;;) {
    // Reset on every pass, because LocateHandle writes through both pointers and size is its input
    // as well as its output.
    EFI_HANDLE h = nullptr;
    UINTN size = sizeof(h);
    if (bs->LocateHandle(ByRegisterNotify, nullptr, p->registration, &size, &h) != EFI_SUCCESS) break;
    p->seen.push_back(h);
  }
}

class ProtocolsTest : public ::testing::Test {
 protected:
  // A null h asks for a new handle, while an existing one gains another protocol. The call writes
  // the new handle into this local copy, so callers must take the return value. EXPECT is used
  // since googletest's ASSERT macros need a function returning void.
  EFI_HANDLE Install(const EFI_GUID &g, VOID *iface, EFI_HANDLE h = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return h;
  }
  // The registration key goes straight into the probe, where CollectNew reads it; it must be there
  // before the first matching installation.
  EFI_EVENT Register(NotifyProbe &probe, const EFI_GUID &g) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CollectNew, &probe, &e), EFI_SUCCESS);
    EXPECT_EQ(bs->RegisterProtocolNotify(&g, e, &probe.registration), EFI_SUCCESS);
    return e;
  }

  // Declared ahead of bs, whose initializer calls into it; members are initialized in declaration
  // order.
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  // The values are never read. Only the addresses count, as distinct interface pointers to
  // compare.
  int a1, a2, a3, a4, b1;
};

TEST_F(ProtocolsTest, NotifyIgnoresEarlierInstallationsAndHearsEachLaterOne) {
  EFI_HANDLE before = Install(kProtoA, &a1);
  NotifyProbe probe;
  Register(probe, kProtoA);
  EXPECT_EQ(probe.runs, 0);
  EFI_HANDLE h2 = Install(kProtoA, &a2);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.seen, std::vector<EFI_HANDLE>{h2});
  Install(kProtoB, &b1);  // another protocol: not heard
  EXPECT_EQ(probe.runs, 1);

  // Two installations while notifications wait: one run that finds both, in order.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE h3 = Install(kProtoA, &a3);
  EFI_HANDLE h4 = Install(kProtoA, &a4);
  // The event's level, TPL_CALLBACK, is below TPL_NOTIFY, so the callback is held until the old
  // level returns here. That is why runs goes from 1 to 2 while seen gains two handles.
  bs->RestoreTPL(old);
  EXPECT_EQ(probe.runs, 2);
  EXPECT_EQ(probe.seen, (std::vector<EFI_HANDLE>{h2, h3, h4}));
  EXPECT_EQ(std::count(probe.seen.begin(), probe.seen.end(), before), 0);
}

// Without a registration: the interface installed first of those still installed, on
// whichever handle, a handle that is gone or holds others notwithstanding.
TEST_F(ProtocolsTest, LocateProtocolGivesTheEarliestInstallationStillThere) {
  VOID *iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_NOT_FOUND);
  EFI_HANDLE h1 = Install(kProtoB, &b1);  // created first, given A last
  EFI_HANDLE h2 = Install(kProtoA, &a2);
  EFI_HANDLE h3 = Install(kProtoA, &a3);
  Install(kProtoA, &a1, h1);
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a2);
  ASSERT_EQ(bs->UninstallProtocolInterface(h2, &kProtoA, &a2), EFI_SUCCESS);  // h2 goes
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a3);
  ASSERT_EQ(bs->UninstallProtocolInterface(h3, &kProtoA, &a3), EFI_SUCCESS);
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a1);
  Install(kProtoA, &a4);
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a1);
}

TEST_F(ProtocolsTest, LocateProtocolWithRegistrationHandsOutEachNewInterfaceOnce) {
  Install(kProtoA, &a1);
  EFI_EVENT e = nullptr;
  // An event without a notify function: nothing drains the registration behind the test's back,
  // and the signal stays visible for the IsSignaled check below.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  VOID *reg = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtoA, e, &reg), EFI_SUCCESS);
  // Starts non-null so that the check after the failed call proves the output was cleared.
  VOID *iface = &a4;
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, reg, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
  Install(kProtoA, &a2);
  Install(kProtoA, &a3);
  EXPECT_TRUE(platform.events().IsSignaled(e));
  // Each success moves the registration past the interface it returned: a2, then a3, then
  // EFI_NOT_FOUND. a1 is older than the registration and is not offered.
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a2);
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a3);
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, reg, &iface), EFI_NOT_FOUND);
  // Without a registration: the first installed.
  EXPECT_EQ(bs->LocateProtocol(&kProtoA, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a1);
}

TEST_F(ProtocolsTest, ClosedEventEndsItsRegistration) {
  NotifyProbe probe;
  EFI_EVENT e = Register(probe, kProtoA);
  ASSERT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
  Install(kProtoA, &a1);
  EXPECT_EQ(probe.runs, 0);
  // A zero count shows that the registration itself is gone, not merely that its callback stayed
  // silent.
  EXPECT_EQ(platform.protocols().NotifyCount(kProtoA), 0u);
}

TEST_F(ProtocolsTest, LocateHandleBufferKeepsInstallationOrderAndReinstallMovesToTheEnd) {
  EFI_HANDLE h1 = Install(kProtoB, &b1);
  EFI_HANDLE h2 = Install(kProtoA, &a2);
  Install(kProtoA, &a1, h1);  // kProtoA reaches h1 after h2
  EFI_HANDLE h3 = Install(kProtoA, &a3);
  UINTN n = 0;
  EFI_HANDLE *buf = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtoA, nullptr, &n, &buf), EFI_SUCCESS);
  // The order follows when kProtoA was installed, not when the handle was made: h1 is the oldest
  // handle, yet it comes second.
  EXPECT_EQ(std::vector<EFI_HANDLE>(buf, buf + n), (std::vector<EFI_HANDLE>{h2, h1, h3}));
  bs->FreePool(buf);

  // Replacing the interface counts as a new installation, so h2 moves from first place to last:
  // h2, h1, h3 becomes h1, h3, h2.
  ASSERT_EQ(bs->ReinstallProtocolInterface(h2, &kProtoA, &a2, &a4), EFI_SUCCESS);
  EXPECT_EQ(platform.protocols().HandlesWith(kProtoA), (std::vector<EFI_HANDLE>{h1, h3, h2}));
  // The old interface must match what is installed now. The first call already replaced a2 with
  // a4, so repeating it finds no a2.
  EXPECT_EQ(bs->ReinstallProtocolInterface(h2, &kProtoA, &a2, &a4), EFI_NOT_FOUND);
}

TEST_F(ProtocolsTest, LocateHandleNegotiatesTheBufferSize) {
  EFI_HANDLE h1 = Install(kProtoA, &a1);
  EFI_HANDLE h2 = Install(kProtoA, &a2);
  UINTN size = 0;
  // With size 0 the buffer may be null. The failure reports the bytes needed for both handles, and
  // that size feeds the next call unchanged.
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtoA, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE out[2] = {};
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtoA, nullptr, &size, out), EFI_SUCCESS);
  EXPECT_EQ(out[0], h1);
  EXPECT_EQ(out[1], h2);
  // Room for two handles, so the failures that follow cannot come from a short buffer.
  size = sizeof(out);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtoB, nullptr, &size, out), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, out), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolsTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE h = Install(kProtoB, &b1);
  // The second pair collides with a protocol already on the handle: nothing stays.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtoA, &a1, &kProtoB, &b1, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(platform.protocols().Has(h, kProtoA));

  EFI_HANDLE fresh = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kProtoA, &a1, &kProtoB, &b1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(platform.protocols().ProtocolsOn(fresh).size(), 2u);

  // A second handle with the same device path is refused.
  DevicePath path = DevicePath().PciRoot().Pci(2, 0);
  DevicePath same = DevicePath().PciRoot().Pci(2, 0);
  EFI_HANDLE d1 = nullptr, d2 = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&d1, &EfiDevicePathProtocolGuid, path.get(), nullptr), EFI_SUCCESS);
  // The paths are separate objects with equal nodes, so the refusal rests on content rather than
  // on the pointer. d2 staying null shows that no handle came into being for the kProtoA pair
  // either.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&d2, &EfiDevicePathProtocolGuid, same.get(), &kProtoA, &a2, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(d2, nullptr);

  // The second pair names a2 where b1 is installed. The mismatch fails the whole call, and kProtoA
  // must still be on the handle afterwards.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(fresh, &kProtoA, &a1, &kProtoB, &a2, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(platform.protocols().Has(fresh, kProtoA));
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(fresh, &kProtoA, &a1, &kProtoB, &b1, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(platform.protocols().IsHandle(fresh));
}

TEST_F(ProtocolsTest, LocateDevicePathTakesTheLongestPrefix) {
  DevicePath root = DevicePath().PciRoot();
  DevicePath bridge = DevicePath().PciRoot().Pci(1, 0);
  DevicePath port = DevicePath().PciRoot().Pci(1, 0).Usb(2, 0);
  EFI_HANDLE hRoot = nullptr, hBridge = nullptr, hPort = nullptr;
  bs->InstallMultipleProtocolInterfaces(&hRoot, &EfiDevicePathProtocolGuid, root.get(), &kProtoA, &a1, nullptr);
  bs->InstallMultipleProtocolInterfaces(&hBridge, &EfiDevicePathProtocolGuid, bridge.get(), &kProtoB, &b1, nullptr);
  bs->InstallMultipleProtocolInterfaces(&hPort, &EfiDevicePathProtocolGuid, port.get(), &kProtoA, &a2, nullptr);

  // remaining is the part of query that the call must leave p pointing at: empty after an exact
  // match, the whole query when nothing matches.
  struct Row {
    const char *what;
    DevicePath query;
    const EFI_GUID *protocol;
    EFI_STATUS status;
    EFI_HANDLE handle;
    DevicePath remaining;
  } rows[] = {
      {"deeper than any handle", DevicePath().PciRoot().Pci(1, 0).Usb(2, 0).Usb(3, 1), &kProtoA, EFI_SUCCESS, hPort,
       DevicePath().Usb(3, 1)},
      {"exact match", DevicePath().PciRoot().Pci(1, 0).Usb(2, 0), &EfiDevicePathProtocolGuid, EFI_SUCCESS, hPort,
       DevicePath()},
      {"protocol limits the candidates", DevicePath().PciRoot().Pci(1, 0).Usb(2, 0), &kProtoB, EFI_SUCCESS, hBridge,
       DevicePath().Usb(2, 0)},
      {"sibling falls back to the root", DevicePath().PciRoot().Pci(2, 0), &kProtoA, EFI_SUCCESS, hRoot,
       DevicePath().Pci(2, 0)},
      {"other root", DevicePath().PciRoot(1), &kProtoA, EFI_NOT_FOUND, nullptr, DevicePath().PciRoot(1)},
  };
  for (auto &r : rows) {
    // The call moves p forward within the path, so the query must be owned by the row and outlive
    // the checks.
    EFI_DEVICE_PATH_PROTOCOL *p = r.query.get();
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->LocateDevicePath(r.protocol, &p, &h), r.status) << r.what;
    EXPECT_EQ(h, r.handle) << r.what;
    EXPECT_EQ(DevicePath(p), r.remaining) << r.what;
  }
  EFI_DEVICE_PATH_PROTOCOL *null = nullptr;
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kProtoA, &null, &h), EFI_INVALID_PARAMETER);
  // The last two bytes are the node length, low byte first: 2, where the header alone takes 4.
  uint8_t malformed[4] = {1, 1, 2, 0};  // node shorter than its header
  EFI_DEVICE_PATH_PROTOCOL *bad = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(malformed);
  EXPECT_EQ(bs->LocateDevicePath(&kProtoA, &bad, &h), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolsTest, OpenByDriverIsExclusiveToOneAgent) {
  EFI_HANDLE controller = Install(kProtoA, &a1);
  EFI_HANDLE agent1 = Install(kProtoB, &b1);
  EFI_HANDLE agent2 = Install(kProtoB, &a2);
  VOID *iface = nullptr;
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(iface, &a1);
  // A repeat by the holder gets EFI_ALREADY_STARTED, whereas another agent gets EFI_ACCESS_DENIED;
  // a driver can thus tell its own open from a rival's.
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent1, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);
  // GET_PROTOCOL does not compete with the driver's open, so agent2 succeeds here though its
  // BY_DRIVER attempt just failed.
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent2, controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // A test open hands back no interface, which is why the pointer may be null.
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoB, nullptr, agent2, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  // The agent has no driver binding to stop, so the protocol cannot go.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kProtoA, &a1), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->CloseProtocol(controller, &kProtoA, agent1, controller), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(controller, &kProtoA, agent1, controller), EFI_NOT_FOUND);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent2, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(bs->OpenProtocol(controller, &kProtoA, &iface, agent2, controller, 0x40), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolsTest, LastUninstallRemovesTheHandle) {
  EFI_HANDLE h = Install(kProtoA, nullptr);  // a NULL interface is a valid signal-only protocol
  // The interface pointer must match even when the installed one is null; a mismatch leaves the
  // protocol in place for the next call to remove.
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtoA, &a1), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtoA, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(platform.protocols().IsHandle(h));
  VOID *iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kProtoA, &iface), EFI_INVALID_PARAMETER);
  EFI_HANDLE stale = h;
  // A dead handle is refused, not treated like null, so no new handle is made for it.
  EXPECT_EQ(bs->InstallProtocolInterface(&stale, &kProtoB, EFI_NATIVE_INTERFACE, &b1), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolsTest, ProtocolsPerHandleListsInInstallationOrder) {
  EFI_HANDLE h = Install(kProtoB, &b1);
  Install(kProtoA, &a1, h);
  EFI_GUID **guids = nullptr;
  UINTN n = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 2u);
  EXPECT_TRUE(GuidEquals(*guids[0], kProtoB));
  EXPECT_TRUE(GuidEquals(*guids[1], kProtoA));
  // Only the array is the caller's to free. The GUIDs it points to are the database's interned
  // copies.
  bs->FreePool(guids);
}

TEST_F(ProtocolsTest, ConnectControllerWithoutDriversFindsNone) {
  EFI_HANDLE h = Install(kProtoA, &a1);
  // The handle exists, so the failure means that no driver took it; a null controller is rejected
  // as a parameter instead.
  EXPECT_EQ(bs->ConnectController(h, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

}  // namespace
