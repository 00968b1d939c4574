/*
 * Builds the system, boot-services and runtime-services tables, puts the text console on one
 * handle, and keeps the platform-wide state behind them: time of day, configuration table, faults,
 * resets and console text. Console functions such as ConOutString get no platform argument, so
 * they reach that state through Platform::Current(), which is set early in the constructor and
 * cleared at the end of the destructor body. Code that changes a table must then call
 * RefreshTableCrcs(), as InstallConfigurationTable does. Time is kept as a base plus the advance
 * of the virtual clock since it was set. Reset leaves by exception, which CatchReset turns back
 * into a value.
 */
#include "sim/platform.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

Platform *gCurrent = nullptr;

constexpr EFI_GUID SimpleTextOutGuid = {0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID SimpleTextInGuid = {0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Major version in the upper 16 bits, minor in the lower: 2.70 becomes 0x00020046.
constexpr UINT32 kRevision = (2u << 16) | 70u;
char16_t kVendor[] = u"Simulated platform";

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down; this
  // keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March. (153 * month + 2) / 5 gives the days before a month
  // counted from March: 0 for March, 155 / 5 = 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 2025-01-01, y is 2024, era 5, yoe 24, doy 306 and doe 9072, so the result is 730485 + 9072 -
  // 719468 = 20089.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, undoing its steps in reverse. Day 20089 gives era 5, doe 9072, yoe 24,
// doy 306 and mp 10, which is 1 January; the year gets 1 added back for January and February, so
// 2025.
void CivilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe so that a plain division by 365 finds the year; without it the
  // last days of later years would slip into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// m must be 1 to 12 because it indexes the table. SetTime tests Month earlier in its || chain, so
// a bad month never gets here.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *s) {
  return Platform::Current().ConsoleWrite(s);
}
EFI_STATUS EFIAPI ConOutTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode, UINTN *cols, UINTN *rows) {
  // Mode 0 is the sole mode, in step with the MaxMode of 1 set in the constructor; its 80 by 25
  // size is also the limit in ConOutCursor.
  if (mode != 0) return EFI_UNSUPPORTED;
  if (cols) *cols = 80;
  if (rows) *rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode) {
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConOutAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN a) {
  This->Mode->Attribute = static_cast<INT32>(a);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  This->Mode->CursorColumn = This->Mode->CursorRow = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN c, UINTN r) {
  if (c >= 80 || r >= 25) return EFI_UNSUPPORTED;
  This->Mode->CursorColumn = static_cast<INT32>(c);
  This->Mode->CursorRow = static_cast<INT32>(r);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutEnable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN v) {
  This->Mode->CursorVisible = v;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConInRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
  return Platform::Current().ConsoleReadKey(key);
}

}  // namespace

Platform &Platform::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: a UEFI service was called with no simulated platform alive\n");
    std::abort();
  }
  return *gCurrent;
}

Platform *Platform::CurrentOrNull() { return gCurrent; }

Platform::Platform(PlatformOptions options) : quiet_(options.quietFaults) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: a second Platform was created while one is alive\n");
    std::abort();
  }
  // Must be set before the setup hooks run, since they may call table functions that look up
  // Platform::Current().
  gCurrent = this;

  FillBootServices(bs_);
  bs_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, kRevision, sizeof(bs_), 0, 0};
  FillRuntimeServices(rt_);
  rt_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, kRevision, sizeof(rt_), 0, 0};

  conOutMode_ = {1, 0, 0x07, 0, 0, TRUE};
  conOut_ = {ConOutReset, ConOutString, ConOutTest, ConOutQueryMode, ConOutSetMode, ConOutAttribute,
             ConOutClear, ConOutCursor, ConOutEnable, &conOutMode_};
  conIn_.Reset = ConInReset;
  conIn_.ReadKeyStroke = ConInRead;
  // A plain event with no notify function. PushKey and ConsoleReadKey signal it, so a driver can
  // wait on ConIn for a key.
  events_.CreateEvent(0, 0, nullptr, nullptr, nullptr, &waitForKey_);
  conIn_.WaitForKey = waitForKey_;

  st_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, kRevision, sizeof(st_), 0, 0};
  st_.FirmwareVendor = kVendor;
  st_.FirmwareRevision = 0x00010000;
  st_.ConIn = &conIn_;
  st_.ConOut = &conOut_;
  // StdErr shares the ConOut instance, so both write to the same console_ text and move the same
  // cursor.
  st_.StdErr = &conOut_;
  st_.RuntimeServices = &rt_;
  st_.BootServices = &bs_;

  // 2025-01-01 12:00:00, unspecified time zone.
  timeBaseSeconds_ = DaysFromCivil(2025, 1, 1) * 86400 + 12 * 3600;

  variables_ = std::make_unique<Variables>(*this, options.nv ? options.nv : std::make_shared<NvStore>());
  coreImage_ = images_.CreateCoreImage();
  // consoleHandle_ is still null here, so this call creates the handle; the next one adds the
  // input protocol to that same handle.
  protocols_.Install(&consoleHandle_, &SimpleTextOutGuid, EFI_NATIVE_INTERFACE, &conOut_);
  protocols_.Install(&consoleHandle_, &SimpleTextInGuid, EFI_NATIVE_INTERFACE, &conIn_);
  st_.ConsoleInHandle = st_.ConsoleOutHandle = st_.StandardErrorHandle = consoleHandle_;
  fv_ = std::make_unique<FirmwareVolume>(*this, options.fvName);
  // Runs once the table pointers and console handles are final, and before the hooks, so that they
  // see valid checksums.
  RefreshTableCrcs();

  try {
    for (auto &hook : options.setup) hook(*this);
  } catch (...) {
    gCurrent = nullptr;  // the destructor does not run for a half-built platform
    throw;
  }
}

// Extensions go first, last attached first, while the services and Current() still work for their
// destructors. The volume follows for the same reason; the other members are destroyed after this
// body, when Current() would abort.
Platform::~Platform() {
  while (!extensions_.empty()) extensions_.pop_back();
  fv_.reset();
  gCurrent = nullptr;
}

// Each CRC covers its whole table with the CRC32 field taken as zero, so the field is cleared
// before summing. Summing over an old value would give a checksum that no reader could reproduce.
void Platform::RefreshTableCrcs() {
  st_.Hdr.CRC32 = 0;
  st_.Hdr.CRC32 = Crc32(&st_, sizeof(st_));
  bs_.Hdr.CRC32 = 0;
  bs_.Hdr.CRC32 = Crc32(&bs_, sizeof(bs_));
  rt_.Hdr.CRC32 = 0;
  rt_.Hdr.CRC32 = Crc32(&rt_, sizeof(rt_));
}

// handle is a by-value copy that Install fills in when it is null, so callers must use the
// returned handle.
EFI_HANDLE Platform::InstallProtocol(const EFI_GUID &protocol, VOID *iface, EFI_HANDLE handle) {
  EFI_STATUS s = protocols_.Install(&handle, &protocol, EFI_NATIVE_INTERFACE, iface);
  if (EFI_ERROR(s)) {
    RecordFault("install", "platform InstallProtocol failed");
    return nullptr;
  }
  return handle;
}

EFI_STATUS Platform::LoadDriver(const EFI_GUID &file, EFI_HANDLE *image) {
  std::vector<uint8_t> path = fv_->FilePath(file);
  EFI_HANDLE h = nullptr;
  EFI_STATUS s = images_.LoadImage(FALSE, coreImage_, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                                   nullptr, 0, &h);
  // Stored before the image starts, so the caller has the handle even when the entry point returns
  // an error.
  if (image) *image = h;
  if (EFI_ERROR(s)) return s;
  return images_.StartImage(h, nullptr, nullptr);
}

void Platform::SignalEndOfDxe() { events_.SignalGroup(EfiEndOfDxeEventGroupGuid); }

EFI_STATUS Platform::ExitBootServices(EFI_HANDLE image, UINTN mapKey) {
  if (!protocols_.Has(image, EfiLoadedImageProtocolGuid)) return EFI_INVALID_PARAMETER;
  // A key that no longer matches the memory map is refused before anything is signalled, so the
  // caller can fetch a new map and retry.
  if (mapKey != memory_.MapKey()) return EFI_INVALID_PARAMETER;
  // Signalled before the switch to runtime, so notify functions that run during this call still
  // find AtRuntime() false.
  events_.SignalGroup(EfiEventExitBootServicesGuid);
  atRuntime_ = true;
  variables_->EnterRuntime();
  return EFI_SUCCESS;
}

EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID *guid, VOID *table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = configTable_.begin();
  for (; it != configTable_.end(); ++it)
    if (GuidEquals(it->VendorGuid, *guid)) break;
  if (table == nullptr) {
    // A null table means removal, and removing a GUID that is not present is an error that leaves
    // the table as it was.
    if (it == configTable_.end()) return EFI_NOT_FOUND;
    configTable_.erase(it);
  } else if (it != configTable_.end()) {
    it->VendorTable = table;
  } else {
    configTable_.push_back({*guid, table});
  }
  // Adding an entry can move the vector's storage, so the system table's count and pointer are
  // taken again after each change. The checksum must follow them, and the signal comes last so
  // that listeners find the new state.
  st_.NumberOfTableEntries = configTable_.size();
  st_.ConfigurationTable = configTable_.empty() ? nullptr : configTable_.data();
  RefreshTableCrcs();
  // Whoever waits for this table hears of the change through the event group of its GUID.
  events_.SignalGroup(*guid);
  return EFI_SUCCESS;
}

VOID *Platform::ConfigurationTable(const EFI_GUID &guid) const {
  for (auto &e : configTable_)
    if (GuidEquals(e.VendorGuid, guid)) return e.VendorTable;
  return nullptr;
}

EFI_STATUS Platform::GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *caps) const {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  // Nanoseconds since the last SetTime plus the fraction set then, so the fraction carries into
  // seconds: a base of 900000000 with 200000000 elapsed adds one second and leaves 100000000.
  uint64_t elapsed = clock_.NowNs() - timeSetNs_ + timeBaseNs_;
  int64_t secs = timeBaseSeconds_ + static_cast<int64_t>(elapsed / 1000000000ull);
  int64_t days = secs / 86400, rem = secs % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  *time = EFI_TIME{static_cast<UINT16>(y), static_cast<UINT8>(m), static_cast<UINT8>(d),
                   static_cast<UINT8>(rem / 3600), static_cast<UINT8>(rem / 60 % 60), static_cast<UINT8>(rem % 60), 0,
                   static_cast<UINT32>(elapsed % 1000000000ull), timeZone_, daylight_, 0};
  if (caps) *caps = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return EFI_SUCCESS;
}

EFI_STATUS Platform::SetTime(const EFI_TIME *t) {
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  // The time zone is an offset in minutes, up to a day either way, or the special unspecified
  // value.
  bool tzOk = t->TimeZone == EFI_UNSPECIFIED_TIMEZONE || (t->TimeZone >= -1440 && t->TimeZone <= 1440);
  if (t->Year < 1900 || t->Year > 9999 || t->Month < 1 || t->Month > 12 || t->Day < 1 ||
      t->Day > DaysInMonth(t->Year, t->Month) || t->Hour > 23 || t->Minute > 59 || t->Second > 59 ||
      t->Nanosecond > 999999999 || !tzOk || (t->Daylight & ~3u) != 0)
    return EFI_INVALID_PARAMETER;
  // Reached only when every field is valid, so a refused time changes nothing. The virtual clock
  // itself is not moved; its present reading is saved as the new reference point.
  timeBaseSeconds_ = DaysFromCivil(t->Year, t->Month, t->Day) * 86400 + t->Hour * 3600 + t->Minute * 60 + t->Second;
  timeBaseNs_ = t->Nanosecond;
  timeSetNs_ = clock_.NowNs();
  timeZone_ = t->TimeZone;
  daylight_ = t->Daylight;
  return EFI_SUCCESS;
}

void Platform::RecordFault(std::string kind, std::string detail) {
  // Printing comes before the push because std::move may leave both strings empty.
  if (!quiet_) std::fprintf(stderr, "sim FAULT [%s] %s\n", kind.c_str(), detail.c_str());
  faults_.push_back({std::move(kind), std::move(detail)});
}

size_t Platform::FaultCount(const std::string &kind) const {
  size_t n = 0;
  for (auto &f : faults_) n += f.kind == kind;
  return n;
}

void Platform::Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const VOID *data) {
  // The reset data is copied, since the caller's buffer may be gone once the stack unwinds. Data
  // above 64 KiB is left out and the record's data stays empty.
  ResetRecord r{type, status, {}};
  if (data != nullptr && size != 0 && size <= (1u << 16)) {
    auto p = static_cast<const uint8_t *>(data);
    r.data.assign(p, p + size);
  }
  // Stored before the throw, so Resets() still lists the request whoever catches the exception.
  resets_.push_back(r);
  throw SystemReset{r};
}

EFI_STATUS Platform::ConsoleWrite(const CHAR16 *text) {
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  // The cap of 1048576 characters bounds the loop when a string has no terminator nearby.
  for (size_t i = 0; text[i] != 0 && i < (1u << 20); ++i) console_.push_back(text[i]);
  return EFI_SUCCESS;
}

std::string Platform::ConsoleText() const {
  std::string s;
  for (char16_t c : console_) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

void Platform::PushKey(EFI_INPUT_KEY key) {
  keys_.push_back(key);
  events_.SignalEvent(waitForKey_);
}

EFI_STATUS Platform::ConsoleReadKey(EFI_INPUT_KEY *key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (keys_.empty()) return EFI_NOT_READY;
  *key = keys_.front();
  keys_.erase(keys_.begin());
  // A wait consumes the signal, so it is raised again while keys remain; otherwise two keys pushed
  // before one wait would leave the second unannounced.
  if (!keys_.empty()) events_.SignalEvent(waitForKey_);
  return EFI_SUCCESS;
}

uint32_t Crc32(const void *data, size_t size) {
  // A byte at a time through the remainders of the 256 byte values (every platform made,
  // one per test and fuzz input, sums its three tables).
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch. For i = 128, seven shifts bring the bit down to 1 and the eighth
      // yields 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  auto p = static_cast<const uint8_t *>(data);
  // The low byte of the running value, combined with the input byte, picks the table entry, and
  // the rest shifts down. The start value and final inversion are both all ones, so empty input
  // gives 0.
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Only SystemReset is caught; other exceptions from fn pass through to the caller.
std::optional<ResetRecord> CatchReset(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const SystemReset &r) {
    return r.record;
  }
  return std::nullopt;
}

}  // namespace sim
