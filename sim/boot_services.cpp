// The EFI_BOOT_SERVICES table: thin EFIAPI entries that route to the current platform.
#include <cstring>

#include "sim/platform.h"

namespace sim {

namespace {

// Service functions receive no table or object pointer, so the platform is looked up again on each
// call. The entries therefore hold no state of their own and serve whichever platform is current.
Platform &P() { return Platform::Current(); }

// Bound on the (GUID, interface) pairs of one varargs call: a list without its NULL
// terminator is caught instead of read forever.
constexpr size_t kMaxPairs = 64;

// The returned level is the one the caller later hands to RestoreTpl, so it has to be passed back
// unchanged.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL t) { return P().events().RaiseTPL(t); }
VOID EFIAPI RestoreTpl(EFI_TPL t) { P().events().RestoreTPL(t); }

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE a, EFI_MEMORY_TYPE t, UINTN n, EFI_PHYSICAL_ADDRESS *m) {
  return P().memory().AllocatePages(a, t, n, m);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS m, UINTN n) { return P().memory().FreePages(m, n); }
EFI_STATUS EFIAPI GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *dsize, UINT32 *dver) {
  return P().memory().GetMemoryMap(size, map, key, dsize, dver);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE t, UINTN n, VOID **b) { return P().memory().AllocatePool(t, n, b); }
EFI_STATUS EFIAPI FreePool(VOID *b) { return P().memory().FreePool(b); }

// Shares the event code with CreateEventEx and passes a null group, so the event belongs to no
// event group.
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID *ctx, EFI_EVENT *e) {
  return P().events().CreateEvent(type, tpl, fn, ctx, nullptr, e);
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *ctx, const EFI_GUID *g,
                                EFI_EVENT *e) {
  return P().events().CreateEvent(type, tpl, fn, ctx, g, e);
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT e, EFI_TIMER_DELAY t, UINT64 v) { return P().events().SetTimer(e, t, v); }
// A wait that can never end leaves this entry as a Hang exception, which Boot::Guard records. The
// entries on that path must let exceptions through: a catch or noexcept here would break the
// unwinding to the harness.
EFI_STATUS EFIAPI WaitForEvent(UINTN n, EFI_EVENT *e, UINTN *i) { return P().events().WaitForEvent(n, e, i); }
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT e) { return P().events().SignalEvent(e); }
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT e) { return P().events().CloseEvent(e); }
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT e) { return P().events().CheckEvent(e); }

// The handle is passed by pointer because a null handle value asks for a new handle, which is
// written back through it.
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *h, const EFI_GUID *g, EFI_INTERFACE_TYPE t, VOID *i) {
  return P().protocols().Install(h, g, t, i);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE h, const EFI_GUID *g, VOID *o, VOID *n) {
  return P().protocols().Reinstall(h, g, o, n);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE h, const EFI_GUID *g, VOID *i) {
  return P().protocols().Uninstall(h, g, i);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE h, const EFI_GUID *g, VOID **i) {
  return P().protocols().HandleProtocol(h, g, i);
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *g, EFI_EVENT e, VOID **r) {
  return P().protocols().RegisterNotify(g, e, r);
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE t, const EFI_GUID *g, VOID *k, UINTN *s, EFI_HANDLE *b) {
  return P().protocols().LocateHandle(t, g, k, s, b);
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *g, EFI_DEVICE_PATH_PROTOCOL **p, EFI_HANDLE *d) {
  return P().protocols().LocateDevicePath(g, p, d);
}
// Goes to the platform itself, as ExitBootServices does, and not to one of its sub-services.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *g, VOID *t) {
  return P().InstallConfigurationTable(g, t);
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN policy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path, VOID *src,
                            UINTN size, EFI_HANDLE *image) {
  return P().images().LoadImage(policy, parent, path, src, size, image);
}
// The driver's entry point runs inside this call, so a reset raised there unwinds through this
// frame before the harness sees it.
EFI_STATUS EFIAPI StartImage(EFI_HANDLE image, UINTN *size, CHAR16 **data) {
  return P().images().StartImage(image, size, data);
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16 *data) {
  return P().images().Exit(image, status, size, data);
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE image) { return P().images().UnloadImage(image); }
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE image, UINTN key) { return P().ExitBootServices(image, key); }

// The pointer is checked before the counter is touched, so a rejected call uses up no count.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *c) {
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  *c = P().NextMonotonicCount();
  return EFI_SUCCESS;
}
// Moves the simulated clock forward by us without sleeping on the host, so long stalls cost a test
// no real time.
EFI_STATUS EFIAPI Stall(UINTN us) {
  P().clock().Advance(us);
  return EFI_SUCCESS;
}
// Drivers never outlive the watchdog in the simulation; the call is accepted.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN size, CHAR16 *data) {
  // Timeout and code are ignored and no timer is armed. The one error reported is a non-zero data
  // size without data.
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConnectController(EFI_HANDLE c, EFI_HANDLE *d, EFI_DEVICE_PATH_PROTOCOL *r, BOOLEAN rec) {
  return P().protocols().ConnectController(c, d, r, rec);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE c, EFI_HANDLE d, EFI_HANDLE ch) {
  return P().protocols().DisconnectController(c, d, ch);
}
// h, a and c share the type EFI_HANDLE, so swapped arguments would still compile; keep the order
// the same as in the call below. CloseProtocol has the same trap.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE h, const EFI_GUID *g, VOID **i, EFI_HANDLE a, EFI_HANDLE c, UINT32 at) {
  return P().protocols().OpenProtocol(h, g, i, a, c, at);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE h, const EFI_GUID *g, EFI_HANDLE a, EFI_HANDLE c) {
  return P().protocols().CloseProtocol(h, g, a, c);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE h, const EFI_GUID *g, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **e,
                                          UINTN *n) {
  return P().protocols().OpenProtocolInformation(h, g, e, n);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE h, EFI_GUID ***b, UINTN *n) {
  return P().protocols().ProtocolsPerHandle(h, b, n);
}
// Unlike LocateHandle, which fills a buffer the caller supplies, this returns an allocated one
// through b, and the caller frees it with FreePool.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE t, const EFI_GUID *g, VOID *k, UINTN *n,
                                     EFI_HANDLE **b) {
  return P().protocols().LocateHandleBuffer(t, g, k, n, b);
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *g, VOID *r, VOID **i) {
  return P().protocols().LocateProtocol(g, r, i);
}

// The (GUID, interface) pairs of a Multiple call, up to the NULL GUID; false when no NULL
// comes within kMaxPairs (the list would otherwise be read past its end).
bool CollectPairs(EFI_VA_LIST ap, const char *service, std::vector<std::pair<const EFI_GUID *, VOID *>> &pairs) {
  for (;;) {
    // The GUID is read and tested before its interface, because nothing follows the terminating
    // NULL; reading both first would go past the end of the list.
    auto g = EFI_VA_ARG(ap, const EFI_GUID *);
    if (g == nullptr) return true;
    // The test comes after the NULL check, so a list of exactly 64 pairs passes when its NULL
    // comes next. A 65th GUID that is not null records the fault and fails.
    if (pairs.size() == kMaxPairs) {
      // The 64 in the message is written out by hand, so it has to change along with kMaxPairs.
      P().RecordFault("varargs", std::string(service) + ": no NULL after 64 pairs");
      return false;
    }
    // A null interface is stored like any other, since the list ends at a null GUID and not at a
    // null interface.
    pairs.push_back({g, EFI_VA_ARG(ap, VOID *)});
  }
}

// The whole list is collected before anything is installed, so a list without a terminator returns
// an error with the protocol database untouched.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> pairs;
  // The EFI_VA macros match the EFIAPI calling convention, whose variable arguments may be laid
  // out differently from the host's; plain va_list could read wrong values.
  EFI_VA_LIST ap;
  EFI_VA_START(ap, handle);
  bool terminated = CollectPairs(ap, "InstallMultipleProtocolInterfaces", pairs);
  // Runs before the result is tested, so the argument list is closed on the failure path too.
  EFI_VA_END(ap);
  if (!terminated) return EFI_INVALID_PARAMETER;
  return P().protocols().InstallMultiple(handle, pairs);
}

// Collects and checks its list as the install variant does, but takes the handle by value, since
// no new handle can come out of a removal.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> pairs;
  EFI_VA_LIST ap;
  EFI_VA_START(ap, handle);
  bool terminated = CollectPairs(ap, "UninstallMultipleProtocolInterfaces", pairs);
  EFI_VA_END(ap);
  if (!terminated) return EFI_INVALID_PARAMETER;
  return P().protocols().UninstallMultiple(handle, pairs);
}

// An empty buffer is an error here and does not yield a checksum of zero bytes; crc is left
// unwritten in that case.
EFI_STATUS EFIAPI CalculateCrc32(const VOID *data, UINTN size, UINT32 *crc) {
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}
// memmove is used because source and destination may overlap. The size test keeps null pointers
// away from it when n is 0, as the C library does not allow them even for an empty copy.
VOID EFIAPI CopyMem(VOID *d, const VOID *s, UINTN n) {
  if (n) std::memmove(d, s, n);
}
// Size comes before value, the reverse of memset, so the two arguments trade places in the call.
VOID EFIAPI SetMem(VOID *b, UINTN n, UINT8 v) {
  if (n) std::memset(b, v, n);
}

}  // namespace

// Connects the entries above to the table's slots by name, so the order of the assignments does
// not matter. A new service needs both a function and a line here, or its slot keeps whatever the
// caller's table held. The table header is not touched here.
void FillBootServices(EFI_BOOT_SERVICES &bs) {
  bs.RaiseTPL = RaiseTpl;
  bs.RestoreTPL = RestoreTpl;
  bs.AllocatePages = AllocatePages;
  bs.FreePages = FreePages;
  bs.GetMemoryMap = GetMemoryMap;
  bs.AllocatePool = AllocatePool;
  bs.FreePool = FreePool;
  bs.CreateEvent = CreateEvent;
  bs.SetTimer = SetTimer;
  bs.WaitForEvent = WaitForEvent;
  bs.SignalEvent = SignalEvent;
  bs.CloseEvent = CloseEvent;
  bs.CheckEvent = CheckEvent;
  bs.InstallProtocolInterface = InstallProtocolInterface;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = UninstallProtocolInterface;
  bs.HandleProtocol = HandleProtocol;
  // This slot holds no service, so it is cleared explicitly.
  bs.Reserved = nullptr;
  bs.RegisterProtocolNotify = RegisterProtocolNotify;
  bs.LocateHandle = LocateHandle;
  bs.LocateDevicePath = LocateDevicePath;
  bs.InstallConfigurationTable = InstallConfigurationTable;
  bs.LoadImage = LoadImage;
  bs.StartImage = StartImage;
  bs.Exit = Exit;
  bs.UnloadImage = UnloadImage;
  bs.ExitBootServices = ExitBootServices;
  bs.GetNextMonotonicCount = GetNextMonotonicCount;
  bs.Stall = Stall;
  bs.SetWatchdogTimer = SetWatchdogTimer;
  bs.ConnectController = ConnectController;
  bs.DisconnectController = DisconnectController;
  bs.OpenProtocol = OpenProtocol;
  bs.CloseProtocol = CloseProtocol;
  bs.OpenProtocolInformation = OpenProtocolInformation;
  bs.ProtocolsPerHandle = ProtocolsPerHandle;
  bs.LocateHandleBuffer = LocateHandleBuffer;
  bs.LocateProtocol = LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs.CalculateCrc32 = CalculateCrc32;
  bs.CopyMem = CopyMem;
  bs.SetMem = SetMem;
  bs.CreateEventEx = CreateEventEx;
}

}  // namespace sim
