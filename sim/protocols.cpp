#include "sim/protocols.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "sim/platform.h"

namespace sim {

namespace {

// Matches only the end of the entire path. An end-of-instance node does not count, so a path with
// several instances is walked through to its last node.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *n) {
  return n->Type == END_DEVICE_PATH_TYPE && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

}  // namespace

// Returns the length in bytes including the end node, or 0 for a null path, a malformed node or a
// path longer than limit. An 8-byte node followed by the 4-byte end node gives 12.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *path, size_t limit) {
  if (path == nullptr) return 0;
  size_t total = 0;
  auto p = reinterpret_cast<const uint8_t *>(path);
  for (;;) {
    // The node header must lie within the limit before its length field is read.
    if (total + sizeof(EFI_DEVICE_PATH_PROTOCOL) > limit) return 0;
    auto node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p + total);
    size_t len = DevicePathNodeLength(node);
    // A length below the header size is malformed, and a length of zero would keep the loop on the
    // same node forever.
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL) || total + len > limit) return 0;
    total += len;
    if (IsEndNode(node)) return total;
  }
}

// The caller's value is only compared with known keys and not dereferenced, so any pointer may be
// passed. Handles that have lost their last protocol give null as well.
Protocols::Handle *Protocols::Lookup(EFI_HANDLE h) const {
  auto it = byHandle_.find(h);
  return it == byHandle_.end() || !it->second->alive ? nullptr : it->second;
}

// The result points into the handle's own list, so it must not be used after that interface has
// been removed.
Protocols::Iface *Protocols::Find(Handle *h, const EFI_GUID &g) const {
  for (auto &i : h->protocols)
    if (GuidEquals(*i.guid, g)) return const_cast<Iface *>(&i);
  return nullptr;
}

// Gives one stored copy per GUID. Interfaces keep pointers to these copies and ProtocolsPerHandle
// passes them to callers, so an entry must keep its address while guids_ grows. The caller's own
// GUID need not outlive the call.
const EFI_GUID *Protocols::Intern(const EFI_GUID &g) {
  for (auto &k : guids_)
    if (GuidEquals(k, g)) return &k;
  guids_.push_back(g);
  return &guids_.back();
}

// Returns live handles ordered by when the protocol was installed, oldest first. That can differ
// from the order of handles_: if handle A is older than B but received the protocol later, B comes
// first. LocateProtocol and the registrations rely on this order.
std::vector<Protocols::Hit> Protocols::WithProtocol(const EFI_GUID &g) const {
  std::vector<Hit> hits;
  for (auto &h : handles_) {
    if (!h->alive) continue;
    if (Iface *i = Find(h.get(), g)) hits.push_back({h.get(), i});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.iface->serial < b.iface->serial; });
  return hits;
}

Protocols::Notify *Protocols::LookupNotify(VOID *registration) const {
  for (auto &n : notifies_)
    if (n.get() == registration) return n->alive ? n.get() : nullptr;
  return nullptr;
}

void Protocols::NotifyInstalled(const EFI_GUID &g) {
  // Only registrations that exist now hear of this installation; a notify function that
  // registers again does not see it.
  size_t count = notifies_.size();
  // Walks by index because a notify function may append to notifies_ during the loop, which would
  // invalidate iterators. The Notify objects are allocated separately and stay where they are.
  for (size_t i = 0; i < count; ++i) {
    Notify *n = notifies_[i].get();
    if (n->alive && GuidEquals(n->guid, g)) platform_.events().SignalEvent(n->event);
  }
}

// Adds one interface, creating the handle when *handle is null. A handle holds a protocol at most
// once, so a second interface for the same GUID is refused. The handle is written back before the
// notification goes out.
EFI_STATUS Protocols::InstallOne(EFI_HANDLE *handle, const EFI_GUID *protocol, VOID *iface, bool notify) {
  Handle *h;
  if (*handle != nullptr) {
    h = Lookup(*handle);
    if (h == nullptr || Find(h, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    auto fresh = std::make_unique<Handle>();
    // Handle and interface draw separate numbers from the same counter: with serial_ at 5, a new
    // handle gets 6 and its first interface 7.
    fresh->serial = ++serial_;
    h = fresh.get();
    handles_.push_back(std::move(fresh));
    byHandle_[h] = h;
  }
  // The fresh serial is higher than what any registration has seen, which is what makes this
  // interface new to all of them.
  h->protocols.push_back(Iface{Intern(*protocol), iface, ++serial_, {}});
  *handle = h;
  if (notify) NotifyInstalled(*protocol);
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::Install(EFI_HANDLE *handle, const EFI_GUID *protocol, EFI_INTERFACE_TYPE type, VOID *iface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return InstallOne(handle, protocol, iface, true);
}

EFI_STATUS Protocols::InstallMultiple(EFI_HANDLE *handle,
                                      const std::vector<std::pair<const EFI_GUID *, VOID *>> &pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // Notifications wait until every interface is in place.
  EFI_TPL old = platform_.events().RaiseTPL(TPL_NOTIFY);
  // Kept for the failure path: a handle created here is dead after the rollback, and the caller
  // must get its null back.
  EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  // Device paths are checked before anything is installed, so a duplicate needs no rollback.
  for (auto &[g, i] : pairs) {
    if (!GuidEquals(*g, EfiDevicePathProtocolGuid) || i == nullptr) continue;
    auto path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(i);
    EFI_HANDLE existing = nullptr;
    // LocateDevicePath moves path behind the part it matched. An end node there means the whole
    // path is already installed; if only a parent's path matched, further nodes remain and the
    // install may go on.
    if (LocateDevicePath(&EfiDevicePathProtocolGuid, &path, &existing) == EFI_SUCCESS && IsEndNode(path)) {
      status = EFI_ALREADY_STARTED;
      break;
    }
  }
  // Counts the successful installs. If the pair at index 2 fails, done is 2 and the rollback
  // removes index 1, then index 0.
  size_t done = 0;
  if (status == EFI_SUCCESS) {
    for (; done < pairs.size(); ++done) {
      status = InstallOne(handle, pairs[done].first, pairs[done].second, true);
      if (EFI_ERROR(status)) break;
    }
  }
  if (EFI_ERROR(status)) {
    while (done-- > 0) UninstallOne(*handle, pairs[done].first, pairs[done].second);
    *handle = original;
  }
  // The level drops only after the installs or their rollback are finished, so notifications held
  // back until now do not run in between.
  platform_.events().RestoreTPL(old);
  return status;
}

EFI_STATUS Protocols::Reinstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *oldIface, VOID *newIface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Iface *i = Find(h, *protocol);
  // The caller has to name the interface that is installed now; a stale pointer changes nothing.
  if (i == nullptr || i->iface != oldIface) return EFI_NOT_FOUND;
  for (auto &o : i->opens)
    if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
  i->iface = newIface;
  // A reinstalled interface is new to every registration, as after an installation.
  i->serial = ++serial_;
  // Must follow the new serial: a notify function that asks for its next interface would otherwise
  // find nothing newer than what it has seen.
  NotifyInstalled(*protocol);
  return EFI_SUCCESS;
}

// Removes one interface in three steps: disconnect the drivers that manage through it, look
// everything up again, and remove it if no blocking open is left.
EFI_STATUS Protocols::UninstallOne(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *iface) {
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Iface *i = Find(h, *protocol);
  if (i == nullptr || i->iface != iface) return EFI_NOT_FOUND;
  // Drivers that manage the controller through this protocol are asked to let go first.
  std::vector<EFI_HANDLE> drivers;
  // The agents are copied out first because each Stop closes protocols and so changes i->opens.
  for (auto &o : i->opens)
    if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) drivers.push_back(o.agent);
  for (EFI_HANDLE d : drivers) DisconnectController(handle, d, nullptr);
  // The Stop functions may have removed this interface or the whole handle, so neither h nor i can
  // be used without a new lookup.
  h = Lookup(handle);
  if (h == nullptr || (i = Find(h, *protocol)) == nullptr) return EFI_NOT_FOUND;
  // Catches drivers that did not let go. A purely exclusive open also ends here, since only
  // BY_DRIVER agents were asked to stop. Other kinds of open do not block and disappear with the
  // interface.
  for (auto &o : i->opens)
    if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
  for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it) {
    if (&*it == i) {
      h->protocols.erase(it);
      break;
    }
  }
  // The handle is only marked dead and stays in both containers. Its memory is not released, so no
  // later handle can get the same address and be mistaken for it.
  if (h->protocols.empty()) h->alive = false;
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::Uninstall(EFI_HANDLE handle, const EFI_GUID *protocol, VOID *iface) {
  if (protocol == nullptr || Lookup(handle) == nullptr) return EFI_INVALID_PARAMETER;
  return UninstallOne(handle, protocol, iface);
}

EFI_STATUS Protocols::UninstallMultiple(EFI_HANDLE handle,
                                        const std::vector<std::pair<const EFI_GUID *, VOID *>> &pairs) {
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  // All or nothing: check every pair before the first removal.
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Checks the pair against the database without changing anything, so a wrong interface pointer
    // is found while the handle is still complete.
    Iface *i = Find(h, *pairs[k].first);
    if (i == nullptr || i->iface != pairs[k].second) return EFI_INVALID_PARAMETER;
    // The same GUID twice would pass the check above both times, but the second removal would find
    // nothing.
    for (size_t j = 0; j < k; ++j)
      if (GuidEquals(*pairs[j].first, *pairs[k].first)) return EFI_INVALID_PARAMETER;
  }
  size_t done = 0;
  // A removal can still fail after the checks when a driver refuses to let go. Then done is the
  // index of the pair that failed.
  for (; done < pairs.size(); ++done)
    if (EFI_ERROR(UninstallOne(handle, pairs[done].first, pairs[done].second))) break;
  if (done == pairs.size()) return EFI_SUCCESS;
  while (done-- > 0) {
    // InstallOne writes through its handle argument, so it gets a local copy. What it restores
    // counts as a new installation: it has a new serial, no open records, and registrations are
    // notified of it.
    EFI_HANDLE back = handle;
    InstallOne(&back, pairs[done].first, pairs[done].second, true);
  }
  return EFI_INVALID_PARAMETER;
}

// Works as an open by the core image without a controller. This kind conflicts with no other open,
// and repeated calls raise the count of a single record.
EFI_STATUS Protocols::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **iface) {
  return OpenProtocol(handle, protocol, iface, platform_.CoreImageHandle(), nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Checks the arguments, finds the interface, settles conflicts with existing opens and then
// records the new open. A test open stops after the search: it leaves iface untouched and adds no
// record.
EFI_STATUS Protocols::OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **iface, EFI_HANDLE agent,
                                   EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (iface == nullptr) return EFI_INVALID_PARAMETER;
    *iface = nullptr;
  }
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  // Compares the whole value, not single bits, so BY_DRIVER with EXCLUSIVE is the only combination
  // accepted.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (Lookup(agent) == nullptr || Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
      // A handle recorded as its own child would send the recursive ConnectController back to the
      // same handle.
      if (attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && controller == handle) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Iface *i = Find(h, *protocol);
  if (i == nullptr) return EFI_UNSUPPORTED;
  if (attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  *iface = i->iface;

  bool byDriver = false, exclusive = false;
  // Surveys the current opens before deciding. The same driver opening again in the same way gets
  // EFI_ALREADY_STARTED, which tells it apart from a conflict with another driver.
  for (auto &o : i->opens) {
    if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      byDriver = true;
      if (o.agent == agent && o.controller == controller && o.attributes == attributes) return EFI_ALREADY_STARTED;
    }
    if (o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) exclusive = true;
  }
  if (attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
    // An exclusive holder cannot be displaced, not even by another exclusive request.
    if (exclusive) return EFI_ACCESS_DENIED;
    if (byDriver) {
      // A plain driver open has to yield to the driver already there; only a request with the
      // exclusive bit may push it out.
      if (!(attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
      // An exclusive open takes the controller away from the drivers that hold it.
      std::vector<EFI_HANDLE> holders;
      for (auto &o : i->opens)
        if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) holders.push_back(o.agent);
      // Uses the copied list because each disconnect changes i->opens.
      for (EFI_HANDLE d : holders) DisconnectController(handle, d, nullptr);
      // Stop may have removed the interface or the handle, which would leave h and i dangling.
      if ((h = Lookup(handle)) == nullptr || (i = Find(h, *protocol)) == nullptr) return EFI_UNSUPPORTED;
      // A driver that did not close its open keeps the controller, and the exclusive request
      // fails.
      for (auto &o : i->opens)
        if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) return EFI_ACCESS_DENIED;
    }
  }
  // Opens with the same agent, controller and attributes share a record: a second GET_PROTOCOL by
  // the same pair raises count from 1 to 2.
  for (auto &o : i->opens) {
    if (o.agent == agent && o.controller == controller && o.attributes == attributes) {
      ++o.count;
      return EFI_SUCCESS;
    }
  }
  i->opens.push_back(Open{agent, controller, attributes, 1});
  return EFI_SUCCESS;
}

// Drops every record of this agent and controller, whatever its attributes or count. After three
// equal opens a single close removes them all, and a second close gives EFI_NOT_FOUND.
EFI_STATUS Protocols::CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                    EFI_HANDLE controller) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle *h = Lookup(handle);
  if (h == nullptr || Lookup(agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  Iface *i = Find(h, *protocol);
  if (i == nullptr) return EFI_NOT_FOUND;
  auto before = i->opens.size();
  i->opens.erase(std::remove_if(i->opens.begin(), i->opens.end(),
                                [&](const Open &o) { return o.agent == agent && o.controller == controller; }),
                 i->opens.end());
  return i->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Hands out a snapshot of the open records in a pool buffer that the caller has to free. The
// outputs are written only on success.
EFI_STATUS Protocols::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  Handle *h = Lookup(handle);
  Iface *i = h ? Find(h, *protocol) : nullptr;
  if (i == nullptr) return EFI_NOT_FOUND;
  VOID *buf = nullptr;
  size_t n = i->opens.size();
  if (EFI_ERROR(platform_.memory().AllocatePool(EfiBootServicesData, n * sizeof(**entries), &buf)))
    return EFI_OUT_OF_RESOURCES;
  auto out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(buf);
  for (size_t k = 0; k < n; ++k)
    out[k] = {i->opens[k].agent, i->opens[k].controller, i->opens[k].attributes, i->opens[k].count};
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

// The array is the caller's to free, but the GUIDs it points to belong to the database and must be
// neither freed nor changed.
EFI_STATUS Protocols::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count) {
  if (buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  VOID *buf = nullptr;
  if (EFI_ERROR(platform_.memory().AllocatePool(EfiBootServicesData, h->protocols.size() * sizeof(EFI_GUID *), &buf)))
    return EFI_OUT_OF_RESOURCES;
  auto out = static_cast<EFI_GUID **>(buf);
  size_t k = 0;
  for (auto &i : h->protocols) out[k++] = const_cast<EFI_GUID *>(i.guid);
  *buffer = out;
  *count = k;
  return EFI_SUCCESS;
}

// The key given back is the address of the Notify object, which stays valid as the list grows
// because each one is allocated on its own.
EFI_STATUS Protocols::RegisterNotify(const EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  if (protocol == nullptr || registration == nullptr || !platform_.events().IsEvent(event))
    return EFI_INVALID_PARAMETER;
  // Everything installed so far counts as seen: the registration hears only of later ones.
  notifies_.push_back(std::make_unique<Notify>(Notify{*protocol, event, serial_, true}));
  *registration = notifies_.back().get();
  return EFI_SUCCESS;
}

// The registrations of this event go dead but stay in the list. NotifyInstalled then no longer
// signals the event, and their keys are refused.
void Protocols::ForgetEvent(EFI_EVENT event) {
  for (auto &n : notifies_)
    if (n->event == event) n->alive = false;
}

// Collects the handles for both LocateHandle variants. It does not move a registration itself but
// reports through advance and advanceTo what to commit, so a caller that fails to deliver the
// handle does not lose it.
std::vector<EFI_HANDLE> Protocols::Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                          Notify **advance, uint64_t *advanceTo, EFI_STATUS *status) {
  std::vector<EFI_HANDLE> out;
  *status = EFI_SUCCESS;
  *advance = nullptr;
  switch (type) {
    case AllHandles:
      for (auto &h : handles_)
        if (h->alive) out.push_back(h.get());
      break;
    case ByProtocol:
      if (protocol == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        break;
      }
      for (auto &hit : WithProtocol(*protocol)) out.push_back(hit.handle);
      break;
    case ByRegisterNotify: {
      Notify *n = key ? LookupNotify(key) : nullptr;
      if (n == nullptr) {
        *status = EFI_INVALID_PARAMETER;
        break;
      }
      // One handle per call: the oldest installation this registration has not handed out.
      for (auto &hit : WithProtocol(n->guid)) {
        // Hits come in rising serial order, so the first one above seen is the oldest new one.
        // With seen at 10 and hits 8, 12 and 15, this call gives 12 and the next one 15.
        if (hit.iface->serial > n->seen) {
          out.push_back(hit.handle);
          *advance = n;
          *advanceTo = hit.iface->serial;
          break;
        }
      }
      break;
    }
    default:
      *status = EFI_INVALID_PARAMETER;
  }
  return out;
}

EFI_STATUS Protocols::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                   UINTN *bufferSize, EFI_HANDLE *buffer) {
  // A null buffer is allowed with size zero, which is how a caller asks for the needed size.
  if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  Notify *advance;
  uint64_t to = 0;
  EFI_STATUS status;
  auto found = Search(type, protocol, key, &advance, &to, &status);
  if (EFI_ERROR(status)) return status;
  UINTN need = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  // Three handles need 24 bytes with 8-byte pointers. A caller offering 16 gets 24 back in
  // bufferSize and nothing is copied.
  if (*bufferSize < need) {
    *bufferSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = need;
  // Committed only after the copy, so a call that ended in EFI_BUFFER_TOO_SMALL gets the same
  // handle when repeated.
  if (advance) advance->seen = to;
  return EFI_SUCCESS;
}

// Like LocateHandle, but allocates the result from the pool for the caller to free. Count and
// buffer are cleared first, so they hold zero and null after a failed search.
EFI_STATUS Protocols::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *key,
                                         UINTN *count, EFI_HANDLE **buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  Notify *advance;
  uint64_t to = 0;
  EFI_STATUS status;
  auto found = Search(type, protocol, key, &advance, &to, &status);
  if (EFI_ERROR(status)) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  VOID *buf = nullptr;
  if (EFI_ERROR(platform_.memory().AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &buf)))
    return EFI_OUT_OF_RESOURCES;
  std::copy(found.begin(), found.end(), static_cast<EFI_HANDLE *>(buf));
  *buffer = static_cast<EFI_HANDLE *>(buf);
  *count = found.size();
  // Reached only once the buffer is filled; a failed allocation leaves the registration where it
  // was.
  if (advance) advance->seen = to;
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::LocateProtocol(const EFI_GUID *protocol, VOID *registration, VOID **iface) {
  if (protocol == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  if (registration == nullptr) {
    // The earliest installation (the first of WithProtocol), found without building the list:
    // drivers locate protocols on every call.
    const Iface *first = nullptr;
    for (auto &h : handles_) {
      if (!h->alive) continue;
      const Iface *i = Find(h.get(), *protocol);
      if (i && (!first || i->serial < first->serial)) first = i;
    }
    if (!first) return EFI_NOT_FOUND;
    *iface = first->iface;
    return EFI_SUCCESS;
  }
  Notify *n = LookupNotify(registration);
  if (n == nullptr) {
    platform_.RecordFault("registration", "LocateProtocol with an unknown or closed registration");
    return EFI_NOT_FOUND;
  }
  for (auto &hit : WithProtocol(n->guid)) {
    if (hit.iface->serial > n->seen) {
      n->seen = hit.iface->serial;
      *iface = hit.iface->iface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Finds the handle whose device path is the longest prefix of *path and moves *path to the rest.
// If nothing matches, both outputs stay unchanged.
EFI_STATUS Protocols::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                       EFI_HANDLE *device) {
  if (protocol == nullptr || path == nullptr || *path == nullptr || device == nullptr) return EFI_INVALID_PARAMETER;
  size_t source = DevicePathSize(*path);
  if (source == 0) return EFI_INVALID_PARAMETER;
  // The end node is left out, as it would spoil a prefix comparison. With nodes of 8 and 12 bytes
  // the source counts 20, and a handle for the first node matches 8 bytes and leaves *path at the
  // second.
  source -= sizeof(EFI_DEVICE_PATH_PROTOCOL);
  // Starts below zero so that a path made of just an end node, size 0 here, can still be a match.
  long best = -1;
  Handle *bestHandle = nullptr;
  for (auto &hit : WithProtocol(*protocol)) {
    Iface *dp = Find(hit.handle, EfiDevicePathProtocolGuid);
    if (dp == nullptr || dp->iface == nullptr) continue;
    size_t size = DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp->iface));
    if (size == 0) continue;
    size -= sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // Comparing bytes is enough to end on a node boundary: the candidate consists of whole nodes,
    // and their length fields are compared too.
    if (size > source || std::memcmp(dp->iface, *path, size) != 0) continue;
    // Two prefixes of equal length are identical paths. The one installed earlier is kept.
    if (static_cast<long>(size) == best) {
      platform_.RecordFault("device-path", "two handles carry the same device path");
      continue;
    }
    if (static_cast<long>(size) > best) {
      best = static_cast<long>(size);
      bestHandle = hit.handle;
    }
  }
  if (bestHandle == nullptr) return EFI_NOT_FOUND;
  *device = bestHandle;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + best);
  return EFI_SUCCESS;
}

// Offers the controller to the candidate drivers in order, asking Supported before Start, and
// succeeds if at least one starts.
EFI_STATUS Protocols::ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers,
                                        EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive) {
  if (Lookup(controller) == nullptr) return EFI_INVALID_PARAMETER;
  // Candidates: the handles the caller names first, then every binding by version.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> order;
  // Keeps the first position of each binding, so a driver named by the caller is not tried again
  // with the rest.
  auto add = [&](EFI_DRIVER_BINDING_PROTOCOL *b) {
    if (b && std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
  };
  // The list ends at a null entry, and at most 1024 entries are read. Handles without a driver
  // binding add nothing.
  for (size_t k = 0; drivers && drivers[k] && k < 1024; ++k)
    add(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(InterfaceOn(drivers[k], EfiDriverBindingProtocolGuid)));
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> rest;
  for (auto &hit : WithProtocol(EfiDriverBindingProtocolGuid))
    rest.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(hit.iface->iface));
  // Higher versions come first, and the stable sort keeps installation order among equals: 0x10,
  // 0x20, 0x10 becomes 0x20 and then the two 0x10 in their old order.
  std::stable_sort(rest.begin(), rest.end(),
                   [](EFI_DRIVER_BINDING_PROTOCOL *a, EFI_DRIVER_BINDING_PROTOCOL *b) { return a->Version > b->Version; });
  for (auto *b : rest) add(b);

  bool started = false;
  // Goes on after a success, since several drivers can manage different protocols of one
  // controller.
  for (EFI_DRIVER_BINDING_PROTOCOL *b : order) {
    if (b->Supported(b, controller, remaining) == EFI_SUCCESS && b->Start(b, controller, remaining) == EFI_SUCCESS)
      started = true;
  }
  if (!started) return EFI_NOT_FOUND;
  if (recursive) {
    // Children are the handles that opened a protocol of this controller as its child.
    std::vector<EFI_HANDLE> children;
    // The controller is looked up again because the Start functions have run since the first
    // check.
    if (Handle *h = Lookup(controller))
      for (auto &i : h->protocols)
        for (auto &o : i.opens)
          if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && o.controller &&
              std::find(children.begin(), children.end(), o.controller) == children.end())
            children.push_back(o.controller);
    // Runs over a finished list, as connecting a child can change the open records from which the
    // list was built.
    for (EFI_HANDLE c : children) ConnectController(c, nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

// A null driver means every driver that manages the controller. A null child means all children
// and then the controller itself, while a named child stops only that child.
EFI_STATUS Protocols::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  Handle *h = Lookup(controller);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  if (driver != nullptr && Lookup(driver) == nullptr) return EFI_INVALID_PARAMETER;
  // Gathers each agent once, although it may hold several protocols, and before any Stop changes
  // the open records.
  std::vector<EFI_HANDLE> agents;
  for (auto &i : h->protocols)
    for (auto &o : i.opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && (driver == nullptr || o.agent == driver) &&
          std::find(agents.begin(), agents.end(), o.agent) == agents.end())
        agents.push_back(o.agent);
  EFI_STATUS result = EFI_SUCCESS;
  for (EFI_HANDLE agent : agents) {
    auto *b = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(InterfaceOn(agent, EfiDriverBindingProtocolGuid));
    // An agent without a driver binding cannot be stopped; its opens stay and can still block the
    // caller.
    if (b == nullptr) continue;
    std::vector<EFI_HANDLE> children;
    // Looked up anew for each agent because the previous agent's Stop may have changed or removed
    // the controller.
    if (Handle *hc = Lookup(controller))
      for (auto &i : hc->protocols)
        for (auto &o : i.opens)
          if (o.agent == agent && (o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
              (child == nullptr || o.controller == child))
            children.push_back(o.controller);
    // Children are stopped before the controller, as the driver binding protocol expects. A
    // failure is remembered in result, but the remaining agents are still asked to stop.
    if (!children.empty() && EFI_ERROR(b->Stop(b, controller, children.size(), children.data())))
      result = EFI_DEVICE_ERROR;
    if (child == nullptr && EFI_ERROR(b->Stop(b, controller, 0, nullptr))) result = EFI_DEVICE_ERROR;
  }
  return result;
}

// The figures for handles and registrations include dead ones. Only driver, exclusive and child
// opens are summed, each with its count, so plain lookups such as HandleProtocol do not show.
Protocols::Census Protocols::Count() const {
  Census c{handles_.size(), serial_, 0, notifies_.size()};
  for (auto &h : handles_)
    for (auto &p : h->protocols)
      for (auto &o : p.opens)
        if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                            EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))
          c.bindingOpens += o.count;
  return c;
}

std::vector<EFI_HANDLE> Protocols::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (auto &h : handles_)
    if (h->alive) out.push_back(h.get());
  return out;
}

// Ordered by when the protocol was installed, whereas Handles follows the creation of the handles.
std::vector<EFI_HANDLE> Protocols::HandlesWith(const EFI_GUID &g) const {
  std::vector<EFI_HANDLE> out;
  for (auto &hit : WithProtocol(g)) out.push_back(hit.handle);
  return out;
}

std::vector<EFI_GUID> Protocols::ProtocolsOn(EFI_HANDLE h) const {
  std::vector<EFI_GUID> out;
  if (Handle *r = Lookup(h))
    for (auto &i : r->protocols) out.push_back(*i.guid);
  return out;
}

// Null can mean a dead handle, a missing protocol or an interface installed as null; Has tells the
// last case from the other two.
VOID *Protocols::InterfaceOn(EFI_HANDLE h, const EFI_GUID &g) const {
  Handle *r = Lookup(h);
  Iface *i = r ? Find(r, g) : nullptr;
  return i ? i->iface : nullptr;
}

bool Protocols::Has(EFI_HANDLE h, const EFI_GUID &g) const {
  Handle *r = Lookup(h);
  return r && Find(r, g);
}

// Counts live registrations only: each comparison adds 1 or 0.
size_t Protocols::NotifyCount(const EFI_GUID &g) const {
  size_t n = 0;
  for (auto &r : notifies_) n += r->alive && GuidEquals(r->guid, g);
  return n;
}

}  // namespace sim
