// The handle and protocol database: installation, lookup, open/close bookkeeping,
// protocol notifications, device-path lookup and driver connection.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "uefi/uefi.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/driver_binding.h"

namespace sim {

class Platform;

// The name simulator users know the driver-binding interface by.
using DriverBinding = EFI_DRIVER_BINDING_PROTOCOL;
using ::EfiDriverBindingProtocolGuid;

class Protocols {
 public:
  explicit Protocols(Platform &p) : platform_(p) {}
  Protocols(const Protocols &) = delete;
  Protocols &operator=(const Protocols &) = delete;

  // Boot-services semantics.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type, VOID *iface);
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &pairs);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldIface, VOID *newIface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *iface);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **iface);
  EFI_STATUS RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *bufferSize,
                          EFI_HANDLE *buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key, UINTN *count,
                                EFI_HANDLE **buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **iface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers, EFI_DEVICE_PATH_PROTOCOL *remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

  // For tests and device models.
  bool IsHandle(EFI_HANDLE h) const { return Lookup(h) != nullptr; }
  std::vector<EFI_HANDLE> Handles() const;                     // creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &g) const;  // installation order of g
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE h) const;        // installation order
  VOID *InterfaceOn(EFI_HANDLE h, const EFI_GUID &g) const;      // nullptr when absent
  bool Has(EFI_HANDLE h, const EFI_GUID &g) const;
  size_t NotifyCount(const EFI_GUID &g) const;                   // live registrations for g
  // Handles ever made (dead ones too), the newest installation serial, the opens held now
  // by a driver, exclusively or by a child controller (the ones that decide what a later
  // open gets; HandleProtocol's and GetProtocol's records show only in
  // OpenProtocolInformation) and the notify registrations: the same before and after a
  // call that installed nothing and left nothing bound.
  struct Census {
    size_t handles;
    uint64_t serial;
    size_t bindingOpens;
    size_t notifies;
    bool operator==(const Census &) const = default;
  };
  Census Count() const;

  // Called by CloseEvent: registrations of a closed event end with it.
  void ForgetEvent(EFI_EVENT event);

 private:
  struct Open {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
  };
  struct Iface {
    const EFI_GUID *guid;  // interned, stable for ProtocolsPerHandle
    VOID *iface;
    uint64_t serial;       // installation order across the whole database
    std::vector<Open> opens;
  };
  struct Handle {
    uint64_t serial;
    bool alive = true;
    std::list<Iface> protocols;
  };
  struct Notify {
    EFI_GUID guid;
    EFI_EVENT event;
    uint64_t seen;  // serial of the newest interface handed out through this registration
    bool alive = true;
  };
  struct Hit {
    Handle *handle;
    Iface *iface;
  };

  Handle *Lookup(EFI_HANDLE h) const;
  Iface *Find(Handle *h, const EFI_GUID &g) const;
  const EFI_GUID *Intern(const EFI_GUID &g);
  std::vector<Hit> WithProtocol(const EFI_GUID &g) const;  // sorted by installation serial
  Notify *LookupNotify(VOID *registration) const;
  void NotifyInstalled(const EFI_GUID &g);
  EFI_STATUS InstallOne(EFI_HANDLE *handle, const EFI_GUID *protocol, VOID *iface, bool notify);
  EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *iface);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                 Notify **advance, uint64_t *advanceTo, EFI_STATUS *status);

  Platform &platform_;
  uint64_t serial_ = 0;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::unordered_map<const void *, Handle *> byHandle_;
  std::list<EFI_GUID> guids_;
  std::vector<std::unique_ptr<Notify>> notifies_;
};

// Size in bytes of a device path up to and including the end node; 0 when the path is
// malformed (a node shorter than its header, or no end within limit bytes).
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path, size_t limit = 1u << 16);

}  // namespace sim
