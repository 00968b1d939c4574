// camera_usbredir: the camera controller model, with its controller firmware and its
// flash, as a USB device that QEMU puts on its xHCI through USB redirection
// (-chardev socket,id=cam,path=SOCKET -device usb-redir,chardev=cam,bus=xhci.0).
// It listens on SOCKET, serves one QEMU run, and when QEMU goes away writes the flash
// back to its file and a report of what went over the wire.
//
//   camera_usbredir --socket PATH --flash FILE [--kind k|n|p|q] [--flash-size N]
//       [--unit3 registers|wrong|none] [--unit4 ...] [--page N] [--register ADDR=VALUE]...
//       [--fault unplug:N|hang:N|stall:N] [--expect FILE@OFFSET] [--log FILE] [--report FILE]
//
// A restart of the controller is a disconnect on the wire, then, after the controller's
// re-enumeration time, a connect with whatever identity it then presents. Faults count
// the class requests (the driver's requests to the controller) from 1: unplug takes the
// device off the bus instead of answering request N, hang never answers it (QEMU's
// cancel is acknowledged), stall stalls it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <usbredirparser.h>
}

#include "camera/flash/testing/update_images.h"
#include "platform/camera/camera_firmware.h"
#include "platform/camera/camera_model.h"
#include "sim/usb/camera_wire_device.h"

namespace {

using Clock = std::chrono::steady_clock;
// The origin of the log times, the class span and the model's clock. It is monotonic, so setting
// the system clock during a run cannot move a restart delay.
const Clock::time_point kStart = Clock::now();
uint64_t NowMicros() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kStart).count());
}
// Has the callback shape the model's TimeSource asks for. The context argument is not used because
// the clock is global.
UINT64 ModelNow(VOID *) { return NowMicros(); }

// The handler does nothing but set this. The wait in main and the loop in Serve look at it, so a
// SIGTERM still passes through Finish and the flash is saved.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The staged controller takes a bank only when it matches the digest handed over.
BOOLEAN BankMatchesDigest(VOID *, const UINT8 Digest[32], const UINT8 *Bank, UINT32 Length) {
  auto d = camera::testing::Sha256(Bank, Length);
  return std::memcmp(d.data(), Digest, 32) == 0;
}

// One fault per run. The request number is compared with the running count of class requests,
// which starts at 1, so main refuses an N of 0.
struct Fault {
  enum Kind { None, Unplug, Hang, Stall } kind = None;
  uint32_t request = 0;
};

// The command line after parsing, with the defaults of a run that names only a socket and a flash
// file: 128 KiB of flash in 256-byte pages, unit 3 with registers and unit 4 absent.
struct Options {
  std::string socket, flash, log, report, expect;
  uint32_t expectAt = 0;
  char kind = 'k';
  uint32_t flashSize = 128 * 1024;
  uint16_t page = 256;
  uint8_t unit3 = platform::CamUnitRegisters, unit4 = platform::CamUnitAbsent;
  // Kept in command line order and applied in that order, so of two values for one address the
  // later one stays.
  std::vector<std::pair<uint16_t, uint8_t>> registers;
  Fault fault;
};

// One device and its one connection. Serve runs the socket loop on a single thread; the parser
// calls the static callbacks from inside it, and they find the object through priv. They answer
// from device_, while SyncWire turns changes of the model's Attached into connect and disconnect
// packets. Finish comes last and needs no connection to have been made.
class Server {
 public:
  // The order matters: the model is initialised over the flash buffer, register overrides follow,
  // then the firmware is installed and asked for its boot identity, and the wire device is built
  // over the finished model.
  Server(const Options &o, std::vector<uint8_t> flash) : options_(o), flash_(std::move(flash)) {
    model_ = std::make_unique<platform::CameraModel>();
    platform::CameraModelConfig config;
    platform::DefaultCameraConfig(&config);
    config.Kind = o.kind;
    config.Unit3 = o.unit3;
    config.Unit4 = o.unit4;
    config.PageSize = o.page;
    // The model works directly in this buffer, so flash_ must not be resized or reassigned while
    // the model lives. Finish writes the same bytes back to the file.
    config.FlashStorage = flash_.data();
    config.FlashSize = uint32_t(flash_.size());
    // As the in-firmware camera of the harness: the controller's own timings.
    config.RestartDelayMicroseconds = 300000;
    config.SpiBusyMicroseconds = 1000;
    config.Clock = platform::TimeSource{ModelNow, nullptr, nullptr};
    model_->Init(config);
    for (auto [reg, value] : o.registers) model_->Registers[reg] = value;
    platform::CameraFirmwareConfig firmware{};
    firmware.HandshakeMicroseconds = 30000;
    firmware.CheckBank = BankMatchesDigest;
    firmware_.Install(model_.get(), firmware);
    // Power-on: the controller runs whatever its flash holds.
    platform::CameraIdentity booted = model_->Identity;
    // BootIdentity fills a copy, which replaces the model's identity only if it reports success.
    // Otherwise the first connect shows the identity that Init left.
    if (firmware_.BootIdentity(&booted)) model_->Identity = booted;
    device_ = std::make_unique<sim::CameraWireDevice>(*model_);
    // A log that cannot be opened leaves log_ null, and the run goes on without one.
    if (!o.log.empty()) log_ = std::fopen(o.log.c_str(), "w");
  }

  // parser_ is still null when nobody connected, because Serve creates it.
  ~Server() {
    if (log_) std::fclose(log_);
    if (parser_) usbredirparser_destroy(parser_);
  }

  int Serve(int fd);
  void Finish();

 private:
  static Server *Self(void *priv) { return static_cast<Server *>(priv); }
  static int Read(void *priv, uint8_t *data, int count);
  static int Write(void *priv, uint8_t *data, int count);
  // Lower levels are more severe in usbredir, so this passes errors and warnings and drops the
  // informational and debug output.
  static void Log(void *, int level, const char *msg) {
    if (level <= usbredirparser_warning) std::fprintf(stderr, "camera_usbredir: %s\n", msg);
  }
  // What the connect and endpoint packets may carry depends on the capabilities in the peer's
  // hello, so SyncWire sends nothing until this is set.
  static void Hello(void *priv, usb_redir_hello_header *) { Self(priv)->hello_ = true; }
  static void Reset(void *priv) {
    Self(priv)->device_->BusReset();
    Self(priv)->Note("bus reset");
  }
  static void SetConfiguration(void *priv, uint64_t id, usb_redir_set_configuration_header *h);
  static void GetConfiguration(void *priv, uint64_t id);
  static void SetAltSetting(void *priv, uint64_t id, usb_redir_set_alt_setting_header *h);
  static void GetAltSetting(void *priv, uint64_t id, usb_redir_get_alt_setting_header *h);
  static void Cancel(void *priv, uint64_t id);
  static void Control(void *priv, uint64_t id, usb_redir_control_packet_header *h, uint8_t *data, int len);
  static void Bulk(void *priv, uint64_t id, usb_redir_bulk_packet_header *h, uint8_t *data, int len);
  static void StartInterrupt(void *priv, uint64_t id, usb_redir_start_interrupt_receiving_header *h);
  static void StartIso(void *priv, uint64_t id, usb_redir_start_iso_stream_header *h);

  void Connect();
  void Disconnect(const char *why);
  void SyncWire();
  // Writes seconds with three decimals since the start: 1234567 microseconds appear as 1.235.
  void Note(const char *what) {
    if (log_) std::fprintf(log_, "%8.3f %s\n", NowMicros() / 1e6, what);
  }

  Options options_;
  // Declared ahead of model_ and device_, so it is destroyed after them and the model's pointer
  // into it stays good until the end.
  std::vector<uint8_t> flash_;
  std::unique_ptr<platform::CameraModel> model_;
  platform::CameraFirmware firmware_{};
  std::unique_ptr<sim::CameraWireDevice> device_;
  usbredirparser *parser_ = nullptr;
  int fd_ = -1;
  // Set by Read and Write when the peer has closed or the socket fails. It ends the loop in Serve.
  bool eof_ = false;
  bool hello_ = false;
  // What the host has been told, as opposed to model_->Attached, which is the state of the model.
  // SyncWire compares the two.
  bool connected_ = false;
  bool unplugged_ = false;  // by the fault: stays off the bus
  FILE *log_ = nullptr;

  // A request held back by the hang fault, until QEMU cancels it.
  bool holding_ = false;
  // Meaningful only while holding_ is set.
  uint64_t heldId_ = 0;
  // A copy, because the answer goes out from a later callback and has to repeat the endpoint and
  // request fields of the original.
  usb_redir_control_packet_header held_{};

  // What went over the wire.
  uint32_t controls_ = 0, classRequests_ = 0, standard_ = 0, stalls_ = 0, cancelled_ = 0, unanswered_ = 0;
  uint32_t connects_ = 0, disconnects_ = 0, settings_ = 0;
  // Microseconds since the start. Zero in firstClassAt_ means that no class request has come yet.
  uint64_t firstClassAt_ = 0, lastClassAt_ = 0;
  // One entry for each connect, in order, so the report shows how the identity changed over the
  // restarts.
  std::vector<std::string> identities_;
};

// Follows the parser's contract for reads: a positive count is data, 0 means nothing for now, and
// -1 is an error. End of file therefore becomes -1, with eof_ recording that the peer is gone.
int Server::Read(void *priv, uint8_t *data, int count) {
  Server *s = Self(priv);
  ssize_t n = ::read(s->fd_, data, size_t(count));
  if (n == 0) {
    s->eof_ = true;
    return -1;
  }
  // The comma expression sets eof_ and yields -1 for a real error, while a read that would block
  // or was interrupted yields 0 and is tried again on a later pass.
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : (s->eof_ = true, -1);
  return int(n);
}

int Server::Write(void *priv, uint8_t *data, int count) {
  Server *s = Self(priv);
  // A short count is fine: the parser keeps the rest queued and offers it again. MSG_NOSIGNAL
  // turns a vanished peer into an error return instead of a SIGPIPE.
  ssize_t n = ::send(s->fd_, data, size_t(count), MSG_NOSIGNAL);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : (s->eof_ = true, -1);
  return int(n);
}

void Server::SetConfiguration(void *priv, uint64_t id, usb_redir_set_configuration_header *h) {
  Server *s = Self(priv);
  s->settings_++;
  usb_redir_configuration_status_header st{};
  st.status = s->device_->SetConfiguration(h->configuration) ? usb_redir_success : usb_redir_stall;
  // Reads the configuration back after the attempt, so a refused request is answered with the one
  // still in force and not with the one asked for.
  st.configuration = s->device_->Configuration();
  usbredirparser_send_configuration_status(s->parser_, id, &st);
}

void Server::GetConfiguration(void *priv, uint64_t id) {
  Server *s = Self(priv);
  s->settings_++;
  usb_redir_configuration_status_header st{usb_redir_success, s->device_->Configuration()};
  usbredirparser_send_configuration_status(s->parser_, id, &st);
}

void Server::SetAltSetting(void *priv, uint64_t id, usb_redir_set_alt_setting_header *h) {
  Server *s = Self(priv);
  s->settings_++;
  usb_redir_alt_setting_status_header st{};
  st.status = s->device_->SetInterface(h->interface, h->alt) ? usb_redir_success : usb_redir_stall;
  st.interface = h->interface;
  // Taken from the device after the attempt, as with the configuration, so a stall still reports
  // the setting in use.
  st.alt = s->device_->Alternate(h->interface);
  usbredirparser_send_alt_setting_status(s->parser_, id, &st);
}

void Server::GetAltSetting(void *priv, uint64_t id, usb_redir_get_alt_setting_header *h) {
  Server *s = Self(priv);
  s->settings_++;
  usb_redir_alt_setting_status_header st{};
  // Only interfaces 0 and 1 exist, and they have an alternate setting only once a configuration is
  // chosen. Configuration 0 means unconfigured, so asking then gives inval.
  st.status = h->interface < 2 && s->device_->Configuration() != 0 ? usb_redir_success : usb_redir_inval;
  st.interface = h->interface;
  st.alt = s->device_->Alternate(h->interface);
  usbredirparser_send_alt_setting_status(s->parser_, id, &st);
}

// Connect announces no interrupt endpoint, so a request to start receiving is refused with the
// endpoint number echoed back.
void Server::StartInterrupt(void *priv, uint64_t id, usb_redir_start_interrupt_receiving_header *h) {
  usb_redir_interrupt_receiving_status_header st{usb_redir_inval, h->endpoint};
  usbredirparser_send_interrupt_receiving_status(Self(priv)->parser_, id, &st);
}

void Server::StartIso(void *priv, uint64_t id, usb_redir_start_iso_stream_header *h) {
  usb_redir_iso_stream_status_header st{usb_redir_inval, h->endpoint};
  usbredirparser_send_iso_stream_status(Self(priv)->parser_, id, &st);
}

void Server::Bulk(void *priv, uint64_t id, usb_redir_bulk_packet_header *h, uint8_t *data, int) {
  // Nothing streams in the firmware: a bulk transfer finds the stream off.
  Server *s = Self(priv);
  // The answer reuses the request's header so that endpoint and stream id match. Both halves of
  // the length are cleared, since length_high holds the upper 16 bits of a 32-bit bulk length.
  usb_redir_bulk_packet_header r = *h;
  r.status = usb_redir_stall;
  r.length = 0;
  r.length_high = 0;
  usbredirparser_send_bulk_packet(s->parser_, id, &r, nullptr, 0);
  // Packet data handed to a callback belongs to the callback and must be freed through the parser.
  // It is null for a transfer towards the host.
  if (data) usbredirparser_free_packet_data(s->parser_, data);
}

void Server::Cancel(void *priv, uint64_t id) {
  Server *s = Self(priv);
  // Only a request held by the hang fault can still be waiting for its answer. A cancel for
  // another id has crossed with an answer already sent, or names the request lost to an unplug,
  // and gets no reply.
  if (!s->holding_ || id != s->heldId_) return;
  s->holding_ = false;
  s->cancelled_++;
  usb_redir_control_packet_header r = s->held_;
  r.status = usb_redir_cancelled;
  r.length = 0;
  usbredirparser_send_control_packet(s->parser_, id, &r, nullptr, 0);
  s->Note("the held request cancelled by the host");
}

// Counts the request, lets a matching fault take it, and otherwise passes it to the wire device
// and sends back its answer under the same id. Each path through here frees data exactly once.
void Server::Control(void *priv, uint64_t id, usb_redir_control_packet_header *h, uint8_t *data, int len) {
  Server *s = Self(priv);
  s->controls_++;
  // Bits 5 and 6 of the request type give its class: 0x80 masks to 0 and is standard, 0xA1 masks
  // to 0x20 and is not. A vendor request (0x40) is therefore counted with the class requests.
  const bool standard = (h->requesttype & 0x60) == 0;
  uint32_t number = 0;
  if (standard) {
    s->standard_++;
  } else {
    // Counted before the fault test, so the first class request is number 1. Standard requests
    // keep number 0 in the log and do not advance the count.
    number = ++s->classRequests_;
    if (s->firstClassAt_ == 0) s->firstClassAt_ = NowMicros();
    s->lastClassAt_ = NowMicros();
  }
  char line[160];
  // Built before the request is served, so that each outcome below can append its own ending to
  // the same text.
  std::snprintf(line, sizeof(line), "%s %5u  %02x %02x %04x %04x %4u", standard ? "std  " : "class", number,
                h->requesttype, h->request, h->value, h->index, h->length);
  std::string what = line;

  const Fault &f = s->options_.fault;
  // The count only rises, so the fault strikes one request, and later ones are served as usual if
  // the device is still on the bus.
  if (!standard && f.kind != Fault::None && number == f.request) {
    // The fault paths return before the device sees the request, so the data has to be released
    // here.
    if (data) usbredirparser_free_packet_data(s->parser_, data);
    if (f.kind == Fault::Unplug) {
      s->unanswered_++;
      // Must be set before SyncWire runs: it selects the reason that is logged and keeps the
      // device from connecting again for the rest of the run.
      s->unplugged_ = true;
      s->model_->DropOffBus();
      s->Note((what + " -> unplugged instead").c_str());
      s->SyncWire();
      return;
    }
    if (f.kind == Fault::Hang) {
      s->unanswered_++;
      // One slot is enough, since the fault strikes only once. Other requests that arrive while
      // this one is held are still answered.
      s->holding_ = true;
      s->heldId_ = id;
      s->held_ = *h;
      s->Note((what + " -> never answered").c_str());
      return;
    }
    s->stalls_++;
    usb_redir_control_packet_header r = *h;
    r.status = usb_redir_stall;
    r.length = 0;
    usbredirparser_send_control_packet(s->parser_, id, &r, nullptr, 0);
    s->Note((what + " -> stall (fault)").c_str());
    return;
  }

  sim::WireSetup setup{h->requesttype, h->request, h->value, h->index, h->length};
  std::vector<uint8_t> in;
  // For a request towards the host there is no data, so the length passed is 0 and the reply is
  // collected in the vector.
  sim::WireAnswer answer = s->device_->Control(setup, data, data ? size_t(len) : 0, &in);
  // Released only now, because the device reads the request's bytes during the call above.
  if (data) usbredirparser_free_packet_data(s->parser_, data);
  usb_redir_control_packet_header r = *h;
  if (answer == sim::WireAnswer::None) {
    // Off the bus: the host's controller sees no handshake.
    s->unanswered_++;
    r.status = usb_redir_ioerror;
    r.length = 0;
    usbredirparser_send_control_packet(s->parser_, id, &r, nullptr, 0);
    s->Note((what + " -> no device").c_str());
  } else if (answer == sim::WireAnswer::Stall) {
    s->stalls_++;
    r.status = usb_redir_stall;
    r.length = 0;
    usbredirparser_send_control_packet(s->parser_, id, &r, nullptr, 0);
    s->Note((what + " -> stall").c_str());
  } else {
    r.status = usb_redir_success;
    // Bit 7 set means data towards the host. The length becomes the number of bytes really
    // returned, so a request for 255 bytes that yields 18 is answered with 18. In the other
    // direction the copied header keeps the request's length and no data follows.
    if (h->requesttype & 0x80) {
      r.length = uint16_t(in.size());
      usbredirparser_send_control_packet(s->parser_, id, &r, in.data(), int(in.size()));
    } else {
      usbredirparser_send_control_packet(s->parser_, id, &r, nullptr, 0);
    }
    // The hex text is built only when there is a log. It shows at most the first eight bytes, with
    // dots if there were more.
    if (s->log_) {
      std::string bytes;
      for (size_t i = 0; i < in.size() && i < 8; ++i) {
        char b[4];
        std::snprintf(b, sizeof(b), " %02x", in[i]);
        bytes += b;
      }
      s->Note((what + " -> ok" + bytes + (in.size() > 8 ? " ..." : "")).c_str());
    }
  }
  // The request may have made the controller leave the bus. Syncing after the answer is queued
  // lets the host see the request complete before the disconnect.
  s->SyncWire();
}

// Announces the device from the model's descriptor as it is now, which is how a new identity after
// a restart reaches the host. The protocol wants interface and endpoint information ahead of the
// connect packet.
void Server::Connect() {
  const EFI_USB_DEVICE_DESCRIPTOR d = model_->DeviceDescriptor();
  usb_redir_interface_info_header ifaces{};
  ifaces.interface_count = 2;
  for (uint8_t i = 0; i < 2; ++i) {
    ifaces.interface[i] = i;
    // 0x0E is the USB video class. Interface 0 gets subclass 1, video control, and interface 1
    // gets subclass 2, video streaming.
    ifaces.interface_class[i] = 0x0E;
    ifaces.interface_subclass[i] = uint8_t(i + 1);
    ifaces.interface_protocol[i] = 0;
  }
  usb_redir_ep_info_header eps{};
  // Slots 0 to 15 are the OUT endpoints and 16 to 31 the IN endpoints. Unused ones must be marked
  // invalid, because a zeroed type would mean a control endpoint.
  for (int i = 0; i < 32; ++i) eps.type[i] = usb_redir_type_invalid;
  eps.type[0] = eps.type[16] = usb_redir_type_control;
  eps.max_packet_size[0] = eps.max_packet_size[16] = d.MaxPacketSize0;
  // Moves the direction bit from 0x80 down to 0x10 to get the slot number: an endpoint address of
  // 0x81 would give 16 + 1 = 17.
  const int stream = ((sim::kCameraStreamEndpoint & 0x80) >> 3) | (sim::kCameraStreamEndpoint & 0x0F);
  eps.type[stream] = usb_redir_type_bulk;
  eps.interface[stream] = 1;
  eps.max_packet_size[stream] = sim::kCameraStreamPacket;
  usbredirparser_send_interface_info(parser_, &ifaces);
  usbredirparser_send_ep_info(parser_, &eps);
  usb_redir_device_connect_header c{};
  c.speed = usb_redir_speed_high;
  c.device_class = d.DeviceClass;
  c.device_subclass = d.DeviceSubClass;
  c.device_protocol = d.DeviceProtocol;
  c.vendor_id = d.IdVendor;
  c.product_id = d.IdProduct;
  c.device_version_bcd = d.BcdDevice;
  usbredirparser_send_device_connect(parser_, &c);
  // The same call as for the host's reset packet, so each connection begins in the state that a
  // bus reset leaves.
  device_->BusReset();
  connected_ = true;
  connects_++;
  char text[64];
  std::snprintf(text, sizeof(text), "%04X:%04X release 0x%04x", d.IdVendor, d.IdProduct, d.BcdDevice);
  identities_.push_back(text);
  Note((std::string("connect ") + text).c_str());
}

// Tells the host and updates the counters, but leaves the model alone. The caller has already
// found it off the bus.
void Server::Disconnect(const char *why) {
  usbredirparser_send_device_disconnect(parser_);
  connected_ = false;
  disconnects_++;
  Note((std::string("disconnect: ") + why).c_str());
}

// The wire follows the model: it left the bus (a restart, the unplug fault, a power cut)
// or came back after its re-enumeration time.
void Server::SyncWire() {
  // Before the peer's hello nothing may be announced. A model that is attached by then is
  // connected on the first pass after it.
  if (!hello_) return;
  if (connected_ && !model_->Attached) {
    Disconnect(unplugged_ ? "unplugged" : "the controller restarts");
  } else if (!connected_ && model_->Attached && !unplugged_) {
    Connect();
  }
}

// Creates the parser, fills in its callbacks and capabilities, and runs the loop until the peer
// leaves, polling fails or a signal arrives. The callbacks and priv must be in place before
// usbredirparser_init. The descriptor stays the caller's to close.
int Server::Serve(int fd) {
  fd_ = fd;
  parser_ = usbredirparser_create();
  parser_->priv = this;
  parser_->log_func = Log;
  parser_->read_func = Read;
  parser_->write_func = Write;
  parser_->hello_func = Hello;
  parser_->reset_func = Reset;
  parser_->set_configuration_func = SetConfiguration;
  parser_->get_configuration_func = GetConfiguration;
  parser_->set_alt_setting_func = SetAltSetting;
  parser_->get_alt_setting_func = GetAltSetting;
  parser_->cancel_data_packet_func = Cancel;
  parser_->control_packet_func = Control;
  parser_->bulk_packet_func = Bulk;
  parser_->start_interrupt_receiving_func = StartInterrupt;
  parser_->start_iso_stream_func = StartIso;
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {0};
  // These two let the connect packet carry the release number and the endpoint packet the maximum
  // packet sizes that Connect fills in.
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  // QEMU asks these of a device behind its xHCI.
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  // The usb_host flag marks this end as the one that has the device, so the parser accepts the
  // requests QEMU sends. The init also queues this side's hello, which the loop then writes.
  usbredirparser_init(parser_, "camera_usbredir 1", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);

  while (!eof_ && !gStop) {
    // POLLOUT is asked for only while something is queued. A socket is nearly always writable, so
    // asking for it constantly would make the loop spin.
    pollfd p{fd_, short(POLLIN | (usbredirparser_has_data_to_write(parser_) ? POLLOUT : 0)), 0};
    // The 5 ms limit bounds how long the model waits for its next Poll on a quiet socket, and so
    // how late a return to the bus is noticed.
    int n = ::poll(&p, 1, 5);
    if (n < 0 && errno != EINTR) break;
    // A hangup or an error goes through the read as well, since it is Read that finds the end of
    // file and sets eof_.
    if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      // Only a closed or failed socket ends the run here; a packet the parser rejects does not.
      if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) {
        if (eof_) break;
      }
    }
    // Virtual time is real time here: a pending return to the bus ends when its time has come.
    model_->Poll();
    if (hello_) {
      // Reports from the model's restarts only: the server sends hello on its own.
      SyncWire();
    }
    // Sends what the callbacks and SyncWire queued before the next read. When the socket buffer is
    // full, it waits up to 5 ms at a time for room.
    while (usbredirparser_has_data_to_write(parser_) && !eof_) {
      if (usbredirparser_do_write(parser_) < 0) break;
      pollfd w{fd_, POLLOUT, 0};
      if (usbredirparser_has_data_to_write(parser_)) ::poll(&w, 1, 5);
    }
  }
  return 0;
}

void Server::Finish() {
  bool saved = false;
  {
    // Written beside the old file and renamed over it, so a write that fails partway leaves the
    // previous flash file as it was.
    std::string tmp = options_.flash + ".new";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(flash_.data()), std::streamsize(flash_.size()));
    out.close();
    // Tested after the close, because buffered bytes may reach the disk only then and a failure
    // shows up in the stream state.
    saved = out && std::rename(tmp.c_str(), options_.flash.c_str()) == 0;
  }
  FILE *r = options_.report.empty() ? stdout : std::fopen(options_.report.c_str(), "w");
  // The flash has been saved by now, so a report that cannot be opened costs only the report.
  if (!r) return;
  std::fprintf(r, "DEVICE kind %c, %zu-byte flash, unit 3 %u, unit 4 %u\n", options_.kind, flash_.size(),
               unsigned(options_.unit3), unsigned(options_.unit4));
  for (size_t i = 0; i < identities_.size(); ++i)
    std::fprintf(r, "DEVICE CONNECT %zu: %s\n", i + 1, identities_[i].c_str());
  std::fprintf(r, "DEVICE WIRE: %u connects, %u disconnects, %u controller restarts\n", connects_, disconnects_,
               model_->RestartCount);
  std::fprintf(r, "DEVICE REQUESTS: %u control transfers (%u standard, %u class), %u setting packets\n", controls_,
               standard_, classRequests_, settings_);
  std::fprintf(r, "DEVICE ANSWERS: %u stalled, %u never answered, %u cancelled by the host\n", stalls_, unanswered_,
               cancelled_);
  std::fprintf(r, "DEVICE FLASH: %u sector erases, %u page programs, %u page reads\n", model_->Flash.EraseCount,
               model_->Flash.ProgramCount, model_->PageReads);
  // From the first class request to the last: 1500000 and 4250000 microseconds give 2750 ms.
  // Without any class request both are zero and so is the span.
  std::fprintf(r, "DEVICE CLASS SPAN: %llu ms\n",
               (unsigned long long)((lastClassAt_ - firstClassAt_) / 1000));
  if (!options_.expect.empty()) {
    std::ifstream in(options_.expect, std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t differ = 0, first = 0;
    // The whole expected range must lie in the flash: 4096 bytes at 0x1F000 just fit into 128 KiB.
    // An empty or missing file takes the other branch and is not reported as equal.
    if (!in.bad() && !want.empty() && options_.expectAt + want.size() <= flash_.size()) {
      // The counter is touched only for a byte that differs, so first is set once, at the first
      // mismatch. It counts from the start of the expected file, not of the flash.
      for (size_t i = 0; i < want.size(); ++i)
        if (flash_[options_.expectAt + i] != want[i] && differ++ == 0) first = i;
      if (differ == 0)
        std::fprintf(r, "DEVICE FLASH COMPARE: %zu bytes at 0x%x equal\n", want.size(), options_.expectAt);
      else
        std::fprintf(r, "DEVICE FLASH COMPARE: %zu of %zu bytes at 0x%x differ, the first at +0x%zx\n", differ,
                     want.size(), options_.expectAt, first);
    } else {
      std::fprintf(r, "DEVICE FLASH COMPARE: %s unreadable or past the flash\n", options_.expect.c_str());
    }
  }
  // The model's identity at the end of the run, which can differ from the last one announced if
  // the controller changed it while off the bus.
  const platform::CameraIdentity &id = model_->Identity;
  std::fprintf(r, "DEVICE NOW %04X:%04X release 0x%04x, on the bus: %s\n", id.VendorId, id.ProductId, id.BcdDevice,
               connected_ ? "yes" : "no");
  std::fprintf(r, "DEVICE FLASH SAVE: %s\n", saved ? "done" : "failed");
  if (r != stdout) std::fclose(r);
}

int Usage() {
  std::fprintf(stderr,
               "usage: camera_usbredir --socket PATH --flash FILE [--kind k|n|p|q] [--flash-size N] [--page N]\n"
               "  [--unit3 registers|wrong|none] [--unit4 ...] [--register ADDR=VALUE]...\n"
               "  [--fault unplug:N|hang:N|stall:N] [--expect FILE@OFFSET] [--log FILE] [--report FILE]\n");
  return 2;
}

// Accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. The whole text must
// be a number. A minus sign is refused because strtoul would wrap it to a large value. On failure
// *v may have been written already.
bool Number(const std::string &t, unsigned long max, unsigned long *v) {
  if (t.empty() || t[0] == '-') return false;
  char *end = nullptr;
  errno = 0;
  *v = std::strtoul(t.c_str(), &end, 0);
  return errno == 0 && *end == 0 && *v <= max;
}

// An unknown word leaves *u unchanged and returns false, which sends main on to the usage text.
bool Unit(const std::string &t, uint8_t *u) {
  if (t == "registers") *u = platform::CamUnitRegisters;
  else if (t == "wrong") *u = platform::CamUnitWrongData;
  else if (t == "none") *u = platform::CamUnitAbsent;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  unsigned long v = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every option takes a value, so an argument with nothing after it is a usage error.
    if (i + 1 >= argc) return Usage();
    std::string b = argv[++i];
    if (a == "--socket") o.socket = b;
    else if (a == "--flash") o.flash = b;
    else if (a == "--log") o.log = b;
    else if (a == "--report") o.report = b;
    else if (a == "--kind" && b.size() == 1 && std::strchr("dfghijklmnpq", b[0])) o.kind = b[0];
    else if (a == "--flash-size" && Number(b, 16ul << 20, &v) && v >= 0x1000) o.flashSize = uint32_t(v);
    else if (a == "--page" && Number(b, platform::CameraMaxPage, &v) && v > 0) o.page = uint16_t(v);
    else if (a == "--unit3" && Unit(b, &o.unit3)) {}
    else if (a == "--unit4" && Unit(b, &o.unit4)) {}
    else if (a == "--register") {
      size_t eq = b.find('=');
      unsigned long reg, val;
      if (eq == std::string::npos || !Number(b.substr(0, eq), 0xFFFF, &reg) || !Number(b.substr(eq + 1), 0xFF, &val))
        return Usage();
      o.registers.push_back({uint16_t(reg), uint8_t(val)});
    } else if (a == "--fault") {
      size_t colon = b.find(':');
      std::string k = b.substr(0, colon);
      // A missing colon is caught here, although k has by then taken the whole text.
      if (colon == std::string::npos || !Number(b.substr(colon + 1), 0xFFFFFFFF, &v) || v == 0) return Usage();
      o.fault.request = uint32_t(v);
      if (k == "unplug") o.fault.kind = Fault::Unplug;
      else if (k == "hang") o.fault.kind = Fault::Hang;
      else if (k == "stall") o.fault.kind = Fault::Stall;
      else return Usage();
    } else if (a == "--expect") {
      size_t at = b.rfind('@');
      if (at == std::string::npos || !Number(b.substr(at + 1), 16ul << 20, &v)) return Usage();
      o.expect = b.substr(0, at);
      o.expectAt = uint32_t(v);
    } else {
      return Usage();
    }
  }
  if (o.socket.empty() || o.flash.empty()) return Usage();

  // 0xFF is the erased state of flash. A 64 KiB file in a 128 KiB flash therefore leaves the upper
  // half erased, and the save writes back all 128 KiB.
  std::vector<uint8_t> flash(o.flashSize, 0xFF);
  {
    std::ifstream in(o.flash, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "camera_usbredir: cannot read %s\n", o.flash.c_str());
      return 1;
    }
    in.read(reinterpret_cast<char *>(flash.data()), std::streamsize(flash.size()));
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which comes from the zeroed addr since only the
  // characters are copied.
  if (o.socket.size() >= sizeof(addr.sun_path)) {
    std::fprintf(stderr, "camera_usbredir: socket path longer than %zu bytes\n", sizeof(addr.sun_path) - 1);
    return 1;
  }
  std::memcpy(addr.sun_path, o.socket.c_str(), o.socket.size());
  // A socket file left by an earlier run would make bind fail, so it is removed first.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ::unlink(o.socket.c_str());
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener, 1) != 0) {
    std::fprintf(stderr, "camera_usbredir: cannot listen on %s: %s\n", o.socket.c_str(), std::strerror(errno));
    return 1;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  // Built once the socket is listening. A QEMU that connects during the set-up waits in the
  // backlog.
  Server server(o, std::move(flash));
  // QEMU connects once it has started; nobody within a minute ends the run.
  pollfd p{listener, POLLIN, 0};
  int ready = 0;
  // 600 waits of 100 ms make the minute, and the short steps let a signal end it early. An
  // interrupted poll returns -1, which also leaves the loop.
  for (int waited = 0; waited < 600 && !gStop && (ready = ::poll(&p, 1, 100)) == 0; ++waited) {
  }
  int fd = ready > 0 ? ::accept(listener, nullptr, nullptr) : -1;
  ::close(listener);
  ::unlink(o.socket.c_str());
  // Non-blocking mode is what lets Read and Write report that nothing can be moved now. A blocking
  // read would stop the loop and the model's clock with it.
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    server.Serve(fd);
    ::close(fd);
  } else {
    std::fprintf(stderr, "camera_usbredir: nobody connected to %s\n", o.socket.c_str());
  }
  // Runs on both paths, so a report is written even when nobody connected.
  server.Finish();
  return fd >= 0 ? 0 : 1;
}
