// HarnessSetup.efi: the setup side of the platform inside OVMF, and the steps through which
// the boot plan drives the firmware's own form browser.
//
// A form-browser session swaps the firmware's consoles for two of ours for its length: a
// text screen that keeps what the browser draws (platform/console/text_screen.h) and a
// keyboard that types a key script read from the ESP (platform/console/scripted_keys.h).
// Before each key the screen, when it changed, goes to the serial port between
// "SCREEN <n> ..." and "SCREEN END" lines, each row behind "SCREEN| "; the host keeps
// them as files. A browser that waits on after the last key fails the boot.
#include "common/globals.h"
#include "common/pool.h"
#include "common/print.h"
#include "platform/console/scripted_keys.h"
#include "platform/console/text_screen.h"
#include "common/device_path.h"
#include "common/setup_variables.h"
#include "platform/firmware_volume/firmware_volume.h"
#include "platform/setup_platform/capability_service.h"
#include "platform/setup_platform/security_mode_service.h"
#include "platform/setup_platform/startup_signals.h"
#include "platform/smm/smm_peer.h"
#include "platform/store_defaults/store_defaults.h"
#include "setup/core/forms/packages.h"
#include "uefi/platform/setup_form_set_locator.h"
#include "uefi/platform/setup_string_locator.h"
#include "uefi/protocol/device_path.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_string.h"
#include "qemu/lib/esp.h"
#include "qemu/lib/exit.h"
#include "qemu/lib/serial.h"
#include "qemu/setup_platform/harness_setup.h"
#include "qemu/setup_platform/harness_steps.h"
#include "platform/question_registry/question_registry.h"
#include "platform/defaults_service/defaults_service.h"
#include "platform/password_service/password_service.h"
#include "platform/setup_services/setup_services.h"
#include "platform/diagnostics_app/diagnostics_app.h"
#include "uefi/platform/diagnostics_application.h"
#include "platform/setup_item_string/setup_item_string_service.h"
#include "uefi/format/hii_package.h"
#include "uefi/protocol/form_browser2.h"
#include "uefi/protocol/hii_database.h"
#include "uefi/protocol/loaded_image.h"
#include "uefi/protocol/simple_text_io.h"

namespace {

using platform::ScriptedKeys;
using platform::TextScreen;

constexpr UINTN kMaxKeyScriptBytes = 8192;
constexpr UINTN kMaxImageBytes = 16u << 20;
const CHAR16 kSetupDriverFile[] = u"\\ZvSetup.efi";
const CHAR16 kDiagnosticsFile[] = u"\\Diagnostics.efi";

struct FormSetName {
  const CHAR16 *Name;
  EFI_GUID Guid;
};
// StepLocators takes row 3 for "main" by index, while StepSendForm looks rows up by name, so a new
// form set belongs at the end.
const FormSetName kFormSets[] = {
    {u"uefi-drivers", {0x23d6d0fe, 0x1f6f, 0x4260, {0x8a, 0xe2, 0x5e, 0x97, 0xbf, 0x09, 0xb0, 0xc9}}},
    {u"advanced", {0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}}},
    {u"security", {0xd6e5d4dd, 0x1537, 0x4680, {0xb8, 0x04, 0x67, 0x6f, 0xb7, 0xe3, 0x6d, 0xb5}}},
    {u"main", {0x4d2b0b66, 0x3c1e, 0x4115, {0xb8, 0x10, 0x30, 0xef, 0x86, 0x69, 0xeb, 0x08}}},
};

const EFI_GUID kMessageStringsGuid = {0xa0a3fec9, 0xfe9d, 0x4ce7, {0x8d, 0xb4, 0x9c, 0x54, 0xf3, 0xf1, 0x9e, 0x5a}};

// One block that the entry point allocates zeroed and never frees: the firmware holds pointers to
// the protocols inside it (keys, screen, control protocol) after the entry returns, so it must not
// move or go away.
struct SetupHarness {
  EFI_HANDLE ImageHandle;
  EspVolume Esp;
  platform::MemoryFirmwareVolume Fv;
  // Null when the file could not be read from the ESP; StepLoadSetupDriver then refuses to run.
  UINT8 *SetupDriverImage;
  UINT8 *DiagnosticsImage;
  UINTN DiagnosticsSize;
  UINTN SetupDriverSize;
  TextScreen Screen;
  ScriptedKeys Keys;
  // ShowScreen skips a screen whose hash equals this; StepSendForm sets it to 0 so that a
  // session's first screen is shown.
  UINT64 LastScreenHash;
  UINTN ScreensShown;
  HARNESS_SETUP_PROTOCOL Protocol;
};

SetupHarness *gS;

// Walks both texts to the first difference or the end of a; they are equal only if both stand on
// their terminator there.
BOOLEAN SameText(const CHAR16 *a, const CHAR16 *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Rest points into Text, not at a copy, and is written only on success. A Text shorter than Prefix
// fails at its terminator.
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix, const CHAR16 **Rest) {
  for (; *Prefix; ++Prefix, ++Text) {
    if (*Text != *Prefix) return FALSE;
  }
  *Rest = Text;
  return TRUE;
}

// Bytewise comparison works because EFI_GUID has no padding: 4 + 2 + 2 + 8 bytes make 16.
BOOLEAN SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  const UINT8 *x = (const UINT8 *)&a, *y = (const UINT8 *)&b;
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) {
    if (x[i] != y[i]) return FALSE;
  }
  return TRUE;
}

INT32 HexDigit(CHAR16 c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Registry form 8-4-4-4-12; FALSE for anything else.
BOOLEAN ParseGuidText(const CHAR16 *Text, EFI_GUID *Out) {
  UINT8 bytes[16];
  UINTN n = 0;
  // 32 digits and four dashes make 36 positions. A digit pair takes two of them, the second by the
  // ++i below, and since each group has an even number of digits no pair straddles a dash.
  for (UINTN i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (Text[i] != u'-') return FALSE;
      continue;
    }
    INT32 hi = HexDigit(Text[i]);
    // The second digit is read only after a valid first one, so a short text ends the parse at its
    // terminator.
    INT32 lo = hi < 0 ? -1 : HexDigit(Text[++i]);
    if (lo < 0) return FALSE;
    bytes[n++] = (UINT8)(hi << 4 | lo);
  }
  if (Text[36] != 0) return FALSE;
  // The registry form writes the three integers most significant digit first, so they are
  // assembled by value: 61, f9, 0f, 18 gives 0x61f90f18. Copying the bytes straight in would
  // reverse them on a little-endian machine. The last eight bytes keep their order.
  Out->Data1 = (UINT32)bytes[0] << 24 | (UINT32)bytes[1] << 16 | (UINT32)bytes[2] << 8 | bytes[3];
  Out->Data2 = (UINT16)(bytes[4] << 8 | bytes[5]);
  Out->Data3 = (UINT16)(bytes[6] << 8 | bytes[7]);
  for (UINTN i = 0; i < 8; ++i) Out->Data4[i] = bytes[8 + i];
  return TRUE;
}

// ---- the HII database --------------------------------------------------------------

EFI_HII_DATABASE_PROTOCOL *Database() {
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&db))) return nullptr;
  return db;
}

// Every package list's handle: a pool array the caller frees; *Count handles.
EFI_HII_HANDLE *ListAllPackageLists(EFI_HII_DATABASE_PROTOCOL *Db, UINTN *Count) {
  *Count = 0;
  // Asks first with size 0 to learn the size. Any answer but EFI_BUFFER_TOO_SMALL, as from an
  // empty database, leaves a null array and *Count at 0, so callers can loop without a null test.
  UINTN size = 0;
  if (Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  EFI_HII_HANDLE *handles = (EFI_HII_HANDLE *)PoolAllocZero(size);
  if (handles == nullptr) return nullptr;
  if (EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, handles))) {
    PoolFree(handles);
    return nullptr;
  }
  *Count = size / sizeof(EFI_HII_HANDLE);
  return handles;
}

// The exported package list of Handle in pool, or NULL.
EFI_HII_PACKAGE_LIST_HEADER *Export(EFI_HII_DATABASE_PROTOCOL *Db, EFI_HII_HANDLE Handle, UINTN *Size) {
  *Size = 0;
  if (Db->ExportPackageLists(Db, Handle, Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  EFI_HII_PACKAGE_LIST_HEADER *list = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAlloc(*Size);
  if (list == nullptr) return nullptr;
  // A result shorter than the list header is refused, since callers read the GUID and
  // PackageLength from it without a check of their own.
  if (EFI_ERROR(Db->ExportPackageLists(Db, Handle, Size, list)) || *Size < sizeof(*list)) {
    PoolFree(list);
    return nullptr;
  }
  return list;
}

struct PackageCounts {
  UINTN Forms;
  UINTN Strings;
  UINTN Other;
};

// Walks the packages by their own lengths. With a 20-byte list header, a form package of 100 bytes
// and a 4-byte end package, it starts at 20, counts one form, goes to 120 and stops there.
PackageCounts CountPackages(const EFI_HII_PACKAGE_LIST_HEADER *List, UINTN Size) {
  PackageCounts counts{};
  // Uses the smaller of the length the list claims and the bytes exported, so that a wrong claim
  // cannot lead past the buffer.
  UINTN end = List->PackageLength < Size ? List->PackageLength : Size;
  for (UINTN at = sizeof(*List); at + sizeof(EFI_HII_PACKAGE_HEADER) <= end;) {
    EFI_HII_PACKAGE_HEADER h;
    const UINT8 *p = (const UINT8 *)List + at;
    // Package lengths need not be multiples of four, so the header is copied bytewise instead of
    // read through a pointer that may be misaligned.
    for (UINTN i = 0; i < sizeof(h); ++i) ((UINT8 *)&h)[i] = p[i];
    UINTN length = h.Length;
    // A length of 0 would keep the loop in place for ever and one beyond the end would leave the
    // buffer; either ends the walk with the counts so far.
    if (h.Type == EFI_HII_PACKAGE_END || length < sizeof(h) || length > end - at) break;
    if (h.Type == EFI_HII_PACKAGE_FORMS) {
      counts.Forms++;
    } else if (h.Type == EFI_HII_PACKAGE_STRINGS) {
      counts.Strings++;
    } else {
      counts.Other++;
    }
    at += length;
  }
  return counts;
}

}  // namespace

// The GUID is read from the exported form of a list, so the lists are exported in turn until one
// matches; the first match wins. The returned handle belongs to the database and outlives the
// array freed here.
EFI_HII_HANDLE harness::FindPackageList(const EFI_GUID &Guid, BOOLEAN WithForms) {
  EFI_HII_DATABASE_PROTOCOL *db = Database();
  if (db == nullptr) return nullptr;
  UINTN count = 0;
  EFI_HII_HANDLE *handles = ListAllPackageLists(db, &count);
  EFI_HII_HANDLE found = nullptr;
  for (UINTN i = 0; i < count && found == nullptr; ++i) {
    UINTN size = 0;
    EFI_HII_PACKAGE_LIST_HEADER *list = Export(db, handles[i], &size);
    if (list == nullptr) continue;
    if (SameGuid(list->PackageListGuid, Guid) && (!WithForms || CountPackages(list, size).Forms > 0)) {
      found = handles[i];
    }
    PoolFree(list);
  }
  PoolFree(handles);
  return found;
}

// Points into gS, so it is usable only after the entry point has opened the volume.
const EspVolume *harness::HarnessEsp() { return &gS->Esp; }

namespace {

using harness::FindPackageList;

// Our four form sets' handles carry a vendor device path and a configuration-access
// instance; shown for every list that has a driver handle.
VOID ShowDriverHandle(EFI_HII_DATABASE_PROTOCOL *Db, EFI_HII_HANDLE Handle) {
  EFI_HANDLE driver = nullptr;
  if (EFI_ERROR(Db->GetPackageListHandle(Db, Handle, &driver)) || driver == nullptr) return;
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  VOID *access = nullptr;
  // The status can be ignored: path stays null when the handle has none, and the line then shows
  // "(none)".
  gBS->HandleProtocol(driver, &EfiDevicePathProtocolGuid, (VOID **)&path);
  BOOLEAN hasAccess = !EFI_ERROR(gBS->HandleProtocol(driver, &EfiHiiConfigAccessProtocolGuid, &access));
  CHAR16 *text = path ? PathToText(path, FALSE, FALSE) : nullptr;
  SerialPrint("HII HANDLE PATH %s, configuration access: %a\n", text ? text : u"(none)", hasAccess ? "yes" : "no");
  PoolFree(text);
}

EFI_HII_HANDLE FindFormSet(const EFI_GUID &Guid) { return FindPackageList(Guid, TRUE); }
EFI_HII_HANDLE FindList(const EFI_GUID &Guid) { return FindPackageList(Guid, FALSE); }

BOOLEAN StepHii() {
  EFI_HII_DATABASE_PROTOCOL *db = Database();
  if (db == nullptr) {
    SerialPrint("HII DATABASE: Not Found\n");
    return FALSE;
  }
  UINTN count = 0;
  EFI_HII_HANDLE *handles = ListAllPackageLists(db, &count);
  SerialPrint("HII PACKAGE LISTS: %lu\n", count);
  for (UINTN i = 0; i < count; ++i) {
    UINTN size = 0;
    EFI_HII_PACKAGE_LIST_HEADER *list = Export(db, handles[i], &size);
    if (list == nullptr) {
      // A list that cannot be exported is logged and passed over; it does not fail the step.
      SerialPrint("HII LIST %lu: not exported\n", i);
      continue;
    }
    PackageCounts c = CountPackages(list, size);
    SerialPrint("HII LIST %g: %lu bytes, %lu form, %lu string, %lu other packages\n", &list->PackageListGuid,
                (UINTN)list->PackageLength, c.Forms, c.Strings, c.Other);
    PoolFree(list);
    ShowDriverHandle(db, handles[i]);
  }
  PoolFree(handles);
  return handles != nullptr;
}

// ---- the form browser on our consoles -------------------------------------------------

UINT64 ScreenHash(const TextScreen &s) {
  // Mixes characters and attributes in a fixed order, so a highlight that moves without changing a
  // letter counts as a new screen. Only these two arrays enter the hash.
  UINT64 h = 0xcbf29ce484222325ull;
  for (UINTN r = 0; r < TextScreen::kRows; ++r) {
    for (UINTN c = 0; c < TextScreen::kColumns; ++c) {
      h = (h ^ s.Cells[r][c]) * 0x100000001b3ull;
      h = (h ^ s.Attributes[r][c]) * 0x100000001b3ull;
    }
  }
  return h;
}

VOID ShowScreen(const CHAR8 *Why) {
  UINT64 hash = ScreenHash(gS->Screen);
  if (hash == gS->LastScreenHash) return;
  gS->LastScreenHash = hash;
  SerialPrint("SCREEN %lu %a\n", ++gS->ScreensShown, Why);
  CHAR8 row[platform::kRowBytes];
  for (UINTN r = 0; r < TextScreen::kRows; ++r) {
    platform::TextScreenRow(&gS->Screen, r, row);
    SerialPrint("SCREEN| %a\n", row);
  }
  // Which row the highlight is on: the attribute of each row's fourth column.
  CHAR8 attributes[TextScreen::kRows * 3 + 1];
  for (UINTN r = 0; r < TextScreen::kRows; ++r) {
    static const CHAR8 kHex[] = "0123456789ABCDEF";
    UINT8 a = (UINT8)gS->Screen.Attributes[r][3];
    attributes[3 * r] = kHex[a >> 4];
    attributes[3 * r + 1] = kHex[a & 15];
    attributes[3 * r + 2] = ' ';
  }
  attributes[TextScreen::kRows * 3] = 0;
  SerialPrint("SCREEN ATTRIBUTES %a\n", attributes);
  SerialPrint("SCREEN END\n");
}

// Reached from the scripted keyboard through the hook set in HarnessSetupEntry. Index counts from
// 0, the report from 1: Index 0 becomes "before key 1".
VOID BeforeKey(VOID *, UINTN Index) {
  CHAR8 name[16];
  platform::KeyName(gS->Keys.Keys[Index], name);
  CHAR8 why[48];
  FormatAsciiValue(why, sizeof(why), 0, "before key %lu (%a)", Index + 1, name);
  ShowScreen(why);
}

VOID OnRunOut(VOID *) {
  // The last screen goes out first, as it shows where the browser was waiting; ExitQemu comes
  // after the lines the log needs.
  ShowScreen("after the last key");
  SerialPrint("KEYS RAN OUT: the browser waits for more\n");
  SerialPrint("LOADER END: FAIL\n");
  ExitQemu(FALSE);
}

// Each console is a protocol pointer and a handle, and the two must be saved and restored
// together, or readers of one would meet a different device than readers of the other.
struct SavedConsoles {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConsoleOutHandle;
};

VOID UpdateSystemTableCrc() {
  // The checksum field lies within the bytes summed, so it has to be zero during the calculation.
  // This must run after each change to gST, or the table's checksum no longer matches.
  gST->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &crc);
  gST->Hdr.CRC32 = crc;
}

EFI_HANDLE gInHandle, gOutHandle;

// Our consoles on handles of their own, so that a reader that opens the console handles
// (for the extended input protocol) meets ours too.
EFI_STATUS SwapInConsoles(SavedConsoles *Saved) {
  // Saved before anything can fail. On an error return gST still holds the firmware's consoles, so
  // the caller has nothing to swap back.
  Saved->ConIn = gST->ConIn;
  Saved->ConsoleInHandle = gST->ConsoleInHandle;
  Saved->ConOut = gST->ConOut;
  Saved->ConsoleOutHandle = gST->ConsoleOutHandle;
  if (gInHandle == nullptr) {
    EFI_STATUS status = gBS->InstallMultipleProtocolInterfaces(&gInHandle, &EfiSimpleTextInProtocolGuid,
                                                               &gS->Keys.Protocol, &EfiSimpleTextInputExProtocolGuid,
                                                               &gS->Keys.ProtocolEx, nullptr);
    if (EFI_ERROR(status)) return status;
    status = gBS->InstallMultipleProtocolInterfaces(&gOutHandle, &EfiSimpleTextOutProtocolGuid,
                                                    &gS->Screen.Protocol, nullptr);
    if (EFI_ERROR(status)) return status;
  }
  gST->ConIn = &gS->Keys.Protocol;
  gST->ConsoleInHandle = gInHandle;
  gST->ConOut = &gS->Screen.Protocol;
  gST->ConsoleOutHandle = gOutHandle;
  UpdateSystemTableCrc();
  return EFI_SUCCESS;
}

// Must follow each successful SwapInConsoles before the step returns. Only the table is put back:
// our protocols stay installed on their handles.
VOID SwapOutConsoles(const SavedConsoles &Saved) {
  gST->ConIn = Saved.ConIn;
  gST->ConsoleInHandle = Saved.ConsoleInHandle;
  gST->ConOut = Saved.ConOut;
  gST->ConsoleOutHandle = Saved.ConsoleOutHandle;
  UpdateSystemTableCrc();
}

BOOLEAN LoadKeys(const CHAR16 *File) {
  CHAR16 path[72];
  path[0] = u'\\';
  UINTN n = 0;
  // 70 characters of name, with the backslash before and the terminator after, fill path; a longer
  // name is cut.
  for (; File[n] && n < 70; ++n) path[n + 1] = File[n];
  path[n + 1] = 0;
  VOID *text = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(&gS->Esp, path, kMaxKeyScriptBytes, &text, &size);
  if (EFI_ERROR(status)) {
    SerialPrint("KEYS %s: %r\n", File, status);
    return FALSE;
  }
  UINTN errorAt = 0;
  BOOLEAN ok = platform::ParseKeyScript(&gS->Keys, (const CHAR8 *)text, size, &errorAt);
  PoolFree(text);
  if (!ok) SerialPrint("KEYS %s: bad word at offset %lu\n", File, errorAt);
  return ok;
}

// sendform-<form set> <key script> (a form set of ours by name, or any package list's GUID): SendForm on the form set's package list, driven by
// the script; the screens along the way and the browser's result are reported.
BOOLEAN StepSendForm(const CHAR16 *FormSet, const CHAR16 *KeyFile) {
  const EFI_GUID *guid = nullptr;
  for (const FormSetName &f : kFormSets) {
    if (SameText(f.Name, FormSet)) guid = &f.Guid;
  }
  EFI_GUID named;
  // A name of ours wins; only otherwise is the text tried as a GUID. named has to live outside the
  // if, because guid keeps pointing at it.
  if (guid == nullptr && ParseGuidText(FormSet, &named)) guid = &named;
  if (guid == nullptr) {
    SerialPrint("SENDFORM %s: unknown form set\n", FormSet);
    return FALSE;
  }
  EFI_HII_HANDLE handle = FindFormSet(*guid);
  if (handle == nullptr) {
    SerialPrint("SENDFORM %s: no package list with forms\n", FormSet);
    return FALSE;
  }
  EFI_FORM_BROWSER2_PROTOCOL *browser = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&EfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&browser);
  if (EFI_ERROR(status)) {
    SerialPrint("SENDFORM %s: form browser %r\n", FormSet, status);
    return FALSE;
  }
  // Loaded before the consoles are swapped, so a missing or bad script leaves the firmware's
  // consoles alone.
  if (!LoadKeys(KeyFile)) return FALSE;

  platform::InitTextScreen(&gS->Screen);
  gS->LastScreenHash = 0;
  SavedConsoles saved;
  status = SwapInConsoles(&saved);
  if (EFI_ERROR(status)) {
    SerialPrint("SENDFORM %s: consoles %r\n", FormSet, status);
    return FALSE;
  }
  EFI_BROWSER_ACTION_REQUEST action = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The form set named by GUID: with none, the browser shows only the platform-setup class.
  EFI_GUID formSet = *guid;
  // Returns when the browser closes; until then it reads its keys through our ConIn, and BeforeKey
  // reports the screens along the way. If the script runs out first, OnRunOut calls ExitQemu
  // instead.
  status = browser->SendForm(browser, &handle, 1, &formSet, 0, nullptr, &action);
  SwapOutConsoles(saved);
  // The screen object is ours, so it can be read after the firmware's consoles are back; it prints
  // only if it changed since the last report.
  ShowScreen("when the browser returned");
  SerialPrint("SENDFORM %s: %r, action request %lu, keys used %lu of %lu\n", FormSet, status, (UINTN)action,
              gS->Keys.Next, gS->Keys.Count);
  return !EFI_ERROR(status);
}

// The text of a string in one language, for a report line (cut to fit).
VOID ShowString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
  EFI_HII_STRING_PROTOCOL *strings = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EfiHiiStringProtocolGuid, nullptr, (VOID **)&strings))) return;
  CHAR16 text[96];
  UINTN size = sizeof(text);
  EFI_STATUS status = strings->GetString(strings, Language, Handle, Id, text, &size, nullptr);
  // Sizes are in bytes: the buffer takes 95 characters and the terminator, 192 bytes. A longer
  // text is reported as such and not printed in part.
  if (status == EFI_BUFFER_TOO_SMALL) {
    SerialPrint("STRING %u %a: longer than %lu bytes\n", (UINTN)Id, Language, (UINTN)sizeof(text));
  } else if (EFI_ERROR(status)) {
    SerialPrint("STRING %u %a: %r\n", (UINTN)Id, Language, status);
  } else {
    SerialPrint("STRING %u %a: \"%s\"\n", (UINTN)Id, Language, text);
  }
}

// Both lookup services, as another driver of the platform would use them.
BOOLEAN StepLocators() {
  SETUP_FORM_SET_LOCATOR_PROTOCOL *formSets = nullptr;
  SETUP_STRING_LOCATOR_PROTOCOL *strings = nullptr;
  EFI_STATUS a = gBS->LocateProtocol(&SetupFormSetLocatorProtocolGuid, nullptr, (VOID **)&formSets);
  EFI_STATUS b = gBS->LocateProtocol(&SetupStringLocatorProtocolGuid, nullptr, (VOID **)&strings);
  SerialPrint("LOCATORS: form sets %r, strings %r\n", a, b);
  if (EFI_ERROR(a) || EFI_ERROR(b)) return FALSE;
  for (const FormSetName &f : kFormSets) {
    EFI_HII_HANDLE h = formSets->GetFormSetHiiHandle(&f.Guid);
    // Compares the service's answer with this harness's own search of the database, so a handle
    // that exists but belongs to another list shows as "another handle".
    SerialPrint("FORM SET %s: %a\n", f.Name, h != nullptr && h == FindFormSet(f.Guid) ? "its package list" :
                                               h != nullptr ? "another handle" : "none");
  }
  const EFI_GUID unknown = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
  SerialPrint("FORM SET unknown: %a\n", formSets->GetFormSetHiiHandle(&unknown) ? "a handle" : "none");
  EFI_HII_HANDLE handle = nullptr;
  EFI_STRING_ID id = 0;
  EFI_STATUS status = strings->LocateSetupString(8, &handle, &id);
  SerialPrint("SETUP ITEM 8: %r, string %u, %a\n", status, (UINTN)id,
              handle != nullptr && handle == FindFormSet(kFormSets[3].Guid) ? "Main package list" : "other list");
  if (!EFI_ERROR(status)) {
    ShowString(handle, id, "en-US");
    ShowString(handle, id, "de-DE");
  }
  // An item of no form set reads from the driver's strings-only list.
  EFI_STATUS none = strings->LocateSetupString(23, &handle, &id);
  SerialPrint("SETUP ITEM 23: %r, string %u, %a\n", none, (UINTN)id,
              handle != nullptr && handle == FindList(kMessageStringsGuid) ? "message-string list" : "other list");
  SerialPrint("SETUP ITEM 133: %r\n", strings->LocateSetupString(133, &handle, &id));
  SerialPrint("SETUP ITEM 126: %r\n", strings->LocateSetupString(126, &handle, &id));
  // Only the two services and item 8 decide the result; the other answers are for the reader of
  // the log.
  return !EFI_ERROR(status);
}

// The flag variables as the firmware's variable service holds them.
BOOLEAN StepFlagVariables() {
  static const CHAR16 *const kNames[] = {u"PlatformSupport", u"SetupMiscMemFlags", u"SetupMemFlags",
                                         u"SecurityMemFlags", u"MudAndSysIdsDisplay", u"RestoreApplyDisplay",
                                         u"PwDisplay", u"SecurePlatformManagementDisplay"};
  // Goes on after a failure so that the log shows all the variables; one that is absent or cannot
  // be read is enough to fail the step.
  BOOLEAN all = TRUE;
  for (const CHAR16 *name : kNames) {
    if (EFI_ERROR(harness::ShowSetupVariable(name))) all = FALSE;
  }
  return all;
}

// Signals the end-of-DXE group again: the firmware signalled it before the boot manager,
// long before a driver loaded from the ESP could wait for it.
BOOLEAN StepEndOfDxe() {
  EFI_EVENT event = nullptr;
  // Signalling one event of a group signals the others in it, so this event only serves to reach
  // the group. Its own notification is empty, and it is closed at once.
  EFI_STATUS status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](EFI_EVENT, VOID *) EFIAPI {}, nullptr,
                                         &EfiEndOfDxeEventGroupGuid, &event);
  if (!EFI_ERROR(status)) {
    status = gBS->SignalEvent(event);
    gBS->CloseEvent(event);
  }
  SerialPrint("END OF DXE: %r\n", status);
  return !EFI_ERROR(status);
}

// language <tag>: "PlatformLang" as the firmware's own setup would store a choice.
BOOLEAN StepLanguage(const CHAR16 *Tag) {
  CHAR8 ascii[16];
  UINTN n = 0;
  // Leaves room for the terminator: 15 characters at most, the rest cut, each narrowed to a byte.
  for (; Tag[n] && n + 1 < sizeof(ascii); ++n) ascii[n] = (CHAR8)Tag[n];
  ascii[n] = 0;
  // The stored size counts the terminator, so "de-DE" takes 6 bytes.
  EFI_STATUS status = gRT->SetVariable(u"PlatformLang", &EfiGlobalVariableGuid,
                                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                           EFI_VARIABLE_RUNTIME_ACCESS,
                                       n + 1, ascii);
  SerialPrint("LANGUAGE %a: %r\n", ascii, status);
  return !EFI_ERROR(status);
}

// How often the diagnostics application of the harness volume ran since power-on.
BOOLEAN StepDiagnosticsRuns() {
  UINT32 runs = 0;
  UINTN size = sizeof(runs);
  EFI_STATUS status = gRT->GetVariable(kDiagnosticsRunsVariable, &DiagnosticsRecordVariableGuid, nullptr, &size,
                                       &runs);
  // No variable means that no run was recorded, which is an answer and not an error.
  if (status == EFI_NOT_FOUND) runs = 0, status = EFI_SUCCESS;
  SerialPrint("DIAGNOSTICS RUNS: %r, %u\n", status, (UINTN)runs);
  return !EFI_ERROR(status);
}

}  // namespace

// LoadImage of the setup driver from its bytes with its firmware-file path on the harness
// volume, so that its Loaded Image's device is a firmware volume.
EFI_STATUS harness::LoadSetupDriverImage(EFI_HANDLE *Image) {
  if (gS->SetupDriverImage == nullptr) return EFI_NOT_FOUND;
  // What a platform's variable defaults give at first boot: the setup stores, made from
  // the forms' defaults where they do not exist yet (the driver creates none).
  const UINT8 *const packages[] = {setup::UefiDriversFormPackage, setup::AdvancedFormPackage,
                                   setup::SecurityFormPackage, setup::MainFormPackage};
  platform::StoreDefaultsForms forms[4];
  for (UINTN i = 0; i < 4; ++i) {
    UINT32 total = (UINT32)packages[i][0] | (UINT32)packages[i][1] << 8 | (UINT32)packages[i][2] << 16 |
                   (UINT32)packages[i][3] << 24;
    forms[i] = {packages[i] + 4, total - 4, packages[i] != setup::SecurityFormPackage};
  }
  platform::CreateMissingStores(gST, forms, 4);
  EFI_DEVICE_PATH_PROTOCOL *path = platform::FvFileDevicePath(&gS->Fv, ZvSetupFileGuid);
  EFI_STATUS status = path ? gBS->LoadImage(FALSE, gS->ImageHandle, path, gS->SetupDriverImage,
                                            gS->SetupDriverSize, Image)
                           : EFI_OUT_OF_RESOURCES;
  PoolFree(path);
  return status;
}

namespace {

// LoadImage and StartImage of the setup driver.
BOOLEAN StepLoadSetupDriver() {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = harness::LoadSetupDriverImage(&image);
  if (status == EFI_NOT_FOUND) {
    SerialPrint("SETUP DRIVER LOAD: no ZvSetup.efi on the ESP\n");
    return FALSE;
  }
  SerialPrint("SETUP DRIVER LOAD: %r\n", status);
  if (EFI_ERROR(status)) return FALSE;
  EFI_LOADED_IMAGE_PROTOCOL *loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(image, &EfiLoadedImageProtocolGuid, (VOID **)&loaded))) {
    SerialPrint("SETUP DRIVER DEVICE: %a\n", loaded->DeviceHandle == gS->Fv.Handle ? "harness volume" : "other");
  }
  status = gBS->StartImage(image, nullptr, nullptr);
  SerialPrint("SETUP DRIVER START: %r\n", status);
  return !EFI_ERROR(status);
}

// The setup-item string service writes each accepted text into the HII strings too, so that
// the firmware's browser shows the system-information lines.
EFI_STATUS InstallItemStrings() {
  platform::ResetSetupItemStringService(gBS, TRUE);
  EFI_HANDLE handle = nullptr;
  return platform::InstallSetupItemStringService(&handle);
}

// password-flags: what the platform's setup entry writes into "SetupMiscMemFlags" before the
// browser runs (nothing of ZvSetup sets these bytes): byte 0, setup unlocked (no
// administrator password is set, or it was given at entry, as here); bytes 1 and 2, an
// administrator and a power-on password are set, from the password service's store.
BOOLEAN StepPasswordFlags() {
  UINT8 flags[6] = {};
  UINTN size = sizeof(flags);
  UINT32 attributes = 0;
  // Read first, for two reasons: bytes 3 to 5 must go back unchanged, and the write has to use the
  // variable's own attributes, as SetVariable refuses others for an existing variable.
  EFI_STATUS status = gRT->GetVariable(u"SetupMiscMemFlags", &SetupVariableGuid, &attributes, &size, flags);
  PasswordServiceProtocol *service = nullptr;
  if (!EFI_ERROR(status)) status = gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, (VOID **)&service);
  // Only a variable of exactly six bytes is changed: a larger one fails the read and a shorter one
  // is caught by size.
  if (EFI_ERROR(status) || size != sizeof(flags)) {
    SerialPrint("PASSWORD FLAGS: %r\n", status);
    return FALSE;
  }
  const CHAR16 *names[] = {u"AdminPW", u"PowerOnPW"};
  for (UINTN i = 0; i < 2; ++i) {
    PASSWORD_CREDENTIAL_INFO info = {};
    UINTN infoSize = sizeof(info);
    UINT64 state = kCredentialStateAbsent;
    EFI_STATUS s = service->GetCredentialInfo(names[i], u"", &infoSize, &info, &state);
    // names[0] sets byte 1 and names[1] byte 2. A look-up that fails counts as no password.
    flags[1 + i] = s == EFI_SUCCESS && state == kCredentialStateSet;
  }
  flags[0] = 1;
  status = gRT->SetVariable(u"SetupMiscMemFlags", &SetupVariableGuid, attributes, size, flags);
  SerialPrint("PASSWORD FLAGS: %r, administrator %a, power-on %a\n", status, flags[1] ? "set" : "none",
              flags[2] ? "set" : "none");
  return !EFI_ERROR(status);
}

// Whether the administrator password is the text in a file of the ESP (one line; the text
// stays out of the plan and the log, only the verdict is reported).
BOOLEAN StepAdminPasswordCheck(const CHAR16 *File) {
  constexpr UINTN kMaxFile = 64;
  CHAR8 *text = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(&gS->Esp, File, kMaxFile, (VOID **)&text, &size);
  PasswordServiceProtocol *service = nullptr;
  if (!EFI_ERROR(status)) status = gBS->LocateProtocol(&PasswordServiceProtocolGuid, nullptr, (VOID **)&service);
  PASSWORD_CREDENTIAL_INFO info = {};
  UINTN infoSize = sizeof(info);
  UINT64 state = kCredentialStateAbsent;
  if (!EFI_ERROR(status)) status = service->GetCredentialInfo(u"AdminPW", u"", &infoSize, &info, &state);
  if (EFI_ERROR(status) || state != kCredentialStateSet) {
    SerialPrint("ADMIN PASSWORD CHECK: %r, %a\n", status, state == kCredentialStateSet ? "set" : "not set");
    if (text != nullptr) PoolFree(text);
    return FALSE;
  }
  CHAR16 candidate[kMaxFile + 1] = {};
  UINTN n = 0;
  // Takes the first line only, so a line end added by an editor does not become part of the
  // password. Each byte is widened to one character.
  for (; n < size && n < kMaxFile && text[n] != '\n' && text[n] != '\r'; ++n) candidate[n] = (CHAR16)(UINT8)text[n];
  // The length is in bytes without the terminator: eight characters pass as 16.
  BOOLEAN accepted = service->VerifyPassword(info.CredentialId, kPasswordKindText, nullptr, candidate, n * sizeof(CHAR16));
  for (UINTN i = 0; i < n; ++i) candidate[i] = 0;
  // The volatile access keeps the compiler from dropping these writes, which it could otherwise
  // see as useless before the free.
  for (UINTN i = 0; i < size; ++i) ((volatile CHAR8 *)text)[i] = 0;
  PoolFree(text);
  SerialPrint("ADMIN PASSWORD CHECK %s: %a\n", File, accepted ? "accepted" : "refused");
  // TRUE says that the check was made, not that the password was right; a refusal is found in the
  // line above.
  return TRUE;
}

BOOLEAN EFIAPI RunStep(const CHAR16 *Verb, const CHAR16 *Argument) {
  const CHAR16 *rest = nullptr;
  if (SameText(Verb, u"hii")) return StepHii();
  if (SameText(Verb, u"load-setup-driver")) return StepLoadSetupDriver();
  if (SameText(Verb, u"boot-cost")) return harness::StepBootCost();
  if (SameText(Verb, u"locators")) return StepLocators();
  if (SameText(Verb, u"language")) return StepLanguage(Argument);
  if (SameText(Verb, u"flag-variables")) return StepFlagVariables();
  if (SameText(Verb, u"end-of-dxe")) return StepEndOfDxe();
  if (SameText(Verb, u"system-info-ready")) {
    EFI_STATUS status = platform::InstallSystemInfoReady(gBS);
    SerialPrint("SYSTEM INFO READY: %r\n", status);
    return !EFI_ERROR(status);
  }
  if (StartsWith(Verb, u"sendform-", &rest)) return StepSendForm(rest, Argument);
  if (SameText(Verb, u"routing-extract")) return harness::StepRoutingExtract(Argument);
  if (SameText(Verb, u"routing-route")) return harness::StepRoutingRoute(Argument);
  if (SameText(Verb, u"short-manufacturing")) return harness::StepShortManufacturing(Argument);
  if (SameText(Verb, u"routing-export")) return harness::StepRoutingExport();
  if (SameText(Verb, u"catalogue")) return harness::StepCatalogue(Argument);
  if (SameText(Verb, u"variable")) return harness::StepVariable(Argument);
  if (SameText(Verb, u"diagnostics-runs")) return StepDiagnosticsRuns();
  if (SameText(Verb, u"password-flags")) return StepPasswordFlags();
  if (SameText(Verb, u"admin-password-check")) return StepAdminPasswordCheck(Argument);
  if (SameText(Verb, u"record-callbacks")) return harness::StepRecordCallbacks();
  if (SameText(Verb, u"watch-reset")) return harness::StepWatchReset();
  if (SameText(Verb, u"exit-policy")) return harness::StepExitPolicy(Argument);
  if (SameText(Verb, u"handlers")) {
    const platform::QuestionRegistry &r = platform::QuestionRegistryInstance();
    SerialPrint("HANDLER REGISTRY: %lu registrations, %lu look-ups, last question 0x%lx\n", r.Registrations,
                r.Lookups, r.Lookups ? r.CursorId : 0);
    const harness::ConsoleServiceCounts &c = harness::ConsoleServices();
    SerialPrint("DIALOGS: %lu message boxes, %lu password prompts, %lu message lists\n", c.MessageBoxes, c.Prompts,
                c.MessageLists);
    return TRUE;
  }
  SerialPrint("SETUP %s: unknown step\n", Verb);
  return FALSE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessSetupEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Has to come first: the code from here on reaches the firmware through the global tables.
  BindSystemTable(SystemTable);
  gS = (SetupHarness *)PoolAllocZero(sizeof(SetupHarness));
  if (gS == nullptr) return EFI_OUT_OF_RESOURCES;
  gS->ImageHandle = ImageHandle;
  EFI_STATUS status = OpenOwnVolume(ImageHandle, &gS->Esp);
  if (EFI_ERROR(status)) {
    SerialPrint("SETUP HARNESS ESP: %r\n", status);
    return status;
  }
  // The setup driver is served from a volume of ours, as the platform's flash would.
  if (EFI_ERROR(ReadWholeFile(&gS->Esp, kSetupDriverFile, kMaxImageBytes, (VOID **)&gS->SetupDriverImage,
                              &gS->SetupDriverSize))) {
    // A missing setup driver is allowed: the harness still comes up, and the null pointer keeps
    // the file out of the volume and makes load-setup-driver report it.
    gS->SetupDriverImage = nullptr;
  }
  // The volume is initialized, filled and only then installed, so whoever finds it sees its files
  // complete.
  platform::FvInit(&gS->Fv, HarnessSetupVolumeGuid);
  if (gS->SetupDriverImage != nullptr) {
    platform::FvAddImageFile(&gS->Fv, ZvSetupFileGuid, EFI_FV_FILETYPE_DRIVER, gS->SetupDriverImage,
                             gS->SetupDriverSize, u"ZvSetup");
  }
  // The diagnostics application the setup driver launches from the same volume.
  if (!EFI_ERROR(ReadWholeFile(&gS->Esp, kDiagnosticsFile, kMaxImageBytes, (VOID **)&gS->DiagnosticsImage,
                               &gS->DiagnosticsSize))) {
    platform::FvAddImageFile(&gS->Fv, DiagnosticsApplicationFileGuid, EFI_FV_FILETYPE_APPLICATION,
                             gS->DiagnosticsImage, gS->DiagnosticsSize, u"Diagnostics");
  }
  if (EFI_ERROR(status = platform::FvInstall(&gS->Fv, gBS))) return status;
  // The services the setup driver asks at start, as the laptop's platform offers them.
  // The record counts up (byte i holds i + 1), so every copied byte shows where it landed.
  platform::BoardCapabilities board{};
  for (UINTN i = 0; i < kPlatformCapabilityRecordSize; ++i) board.Record[i] = (UINT8)(i + 1);
  platform::ResetCapabilityService(board);
  platform::ResetSecurityModeService(TRUE);
  platform::SmmPeerConfig smm = platform::DefaultSmmPeerConfig();
  smm.PlatformState = 0x5A;
  // The || chain installs in order and stops at the first failure, so status holds that service's
  // error when it is printed.
  if (EFI_ERROR(status = platform::InstallCapabilityService(gBS)) ||
      EFI_ERROR(status = platform::InstallSecurityModeService(gBS)) ||
      EFI_ERROR(status = platform::InstallStartupService(gBS)) ||
      EFI_ERROR(status = platform::InstallSmmPeer(gST, smm)) ||
      EFI_ERROR(status = platform::InstallQuestionRegistry(gBS)) ||
      EFI_ERROR(status = harness::InstallConsoleServices()) ||
      EFI_ERROR(status = platform::InstallPasswordService()) ||
      EFI_ERROR(status = platform::InstallPasswordChangeNotify()) ||
      EFI_ERROR(status = platform::InstallDefaultsService()) ||
      EFI_ERROR(status = platform::InstallExitPolicy()) ||
      EFI_ERROR(status = platform::InstallLocalMediaUpdate()) ||
      EFI_ERROR(status = InstallItemStrings())) {
    SerialPrint("SETUP HARNESS SERVICES: %r\n", status);
    return status;
  }
  status = platform::InitScriptedKeys(&gS->Keys, gBS);
  if (EFI_ERROR(status)) return status;
  gS->Keys.BeforeKey = BeforeKey;
  gS->Keys.OnRunOut = OnRunOut;
  platform::InitTextScreen(&gS->Screen);
  gS->Protocol.RunStep = RunStep;
  EFI_HANDLE handle = nullptr;
  // The control protocol goes in last: once it can be found, RunStep may be called, and by then
  // the volume, services, keys and screen are ready.
  return gBS->InstallMultipleProtocolInterfaces(&handle, &HarnessSetupProtocolGuid, &gS->Protocol, nullptr);
}
