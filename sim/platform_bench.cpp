// Costs of the simulated services in host time, for judging how large a simulated
// workload a test can afford. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "sim/platform.h"

namespace {

// Runs the callable with the indexes 0 to ops - 1 and returns the mean in nanoseconds. The cost of
// the loop and of the call itself is part of the figure, and ops must not be zero.
template <class F>
double NsPerOp(int ops, F &&f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < ops; ++i) f(i);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / ops;
}

constexpr EFI_GUID kProto = {0xbe9c0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr EFI_GUID kVendor = {0xbe9c0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

}  // namespace

int main() {
  {
    sim::Platform p;
    auto *bs = p.BootServices();
    double ns = NsPerOp(200000, [&](int i) {
      VOID *b = nullptr;
      // The size cycles: i = 0 asks for 64 bytes, i = 255 for 319, and i = 256 is back at 64.
      bs->AllocatePool(EfiBootServicesData, 64 + (i & 255), &b);
      bs->FreePool(b);
    });
    std::printf("pool allocate+free (64..319 bytes, freed bytes kept): %.0f ns\n", ns);
  }
  for (int handles : {10, 100, 1000}) {
    sim::Platform p;
    auto *bs = p.BootServices();
    static int iface;
    for (int i = 0; i < handles; ++i) {
      EFI_HANDLE h = nullptr;
      bs->InstallProtocolInterface(&h, &kProto, EFI_NATIVE_INTERFACE, &iface);
    }
    // Without a registration the lookup gathers and sorts every handle with the protocol before it
    // takes the first, so this figure grows with the handle count.
    double ns = NsPerOp(2000, [&](int) {
      VOID *i = nullptr;
      bs->LocateProtocol(&kProto, nullptr, &i);
    });
    double buf = NsPerOp(2000, [&](int) {
      UINTN n = 0;
      EFI_HANDLE *b = nullptr;
      bs->LocateHandleBuffer(ByProtocol, &kProto, nullptr, &n, &b);
      // The buffer is a new pool allocation that belongs to the caller, so freeing it is counted
      // as part of the operation.
      bs->FreePool(b);
    });
    std::printf("%4d handles: LocateProtocol %.0f ns, LocateHandleBuffer %.0f ns\n", handles, ns, buf);
  }
  {
    sim::Platform p;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) p.BootServices()->Stall(1000);
    auto wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    std::printf("Stall: %llu us of virtual time in %.0f us of host time\n",
                static_cast<unsigned long long>(p.clock().Now()), wall);
  }
  for (bool file : {false, true}) {
    std::string path = "/tmp/sim_platform_bench_nv." + std::to_string(getpid()) + ".txt";
    auto nv = file ? std::make_shared<sim::NvStore>(path) : std::make_shared<sim::NvStore>();
    sim::PlatformOptions o;
    o.nv = nv;
    sim::Platform p(o);
    auto *rt = p.RuntimeServices();
    for (int i = 0; i < 50; ++i) {
      // Fifty distinct names: i = 0 gives VarAa, i = 25 VarZa and i = 27 VarBb. Counter, written
      // below, is the 51st variable.
      std::u16string name = u"Var" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26));
      uint32_t v = i;
      rt->SetVariable(name.c_str(), &kVendor, 7, sizeof(v), &v);
    }
    double set = NsPerOp(file ? 200 : 20000, [&](int i) {
      uint32_t v = i;
      rt->SetVariable(u"Counter", &kVendor, 7, sizeof(v), &v);
    });
    double get = NsPerOp(20000, [&](int) {
      uint32_t v;
      // The size is an in-out argument, so it is set again before each call.
      UINTN n = sizeof(v);
      rt->GetVariable(u"Counter", &kVendor, nullptr, &n, &v);
    });
    std::printf("51 NV variables%s: SetVariable %.0f ns, GetVariable %.0f ns\n", file ? " in a file" : "", set, get);
    std::remove(path.c_str());
  }
  return 0;
}
