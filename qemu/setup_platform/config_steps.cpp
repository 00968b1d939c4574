// The firmware's own configuration routing over the setup driver's stores: requests and
// changes with the "Advanced" form set's PATH, the export, and the replay of the malformed
// catalogue that tools/config_catalogue ran on the simulated platform (rows in a file on
// the ESP; the host compares the lines printed here with the simulated ones).
#include "common/device_path.h"
#include "common/globals.h"
#include "common/print.h"
#include "common/pool.h"
#include "common/setup_variables.h"
#include "qemu/lib/serial.h"
#include "qemu/setup_platform/harness_steps.h"
#include "setup/core/setup_guids.h"
#include "uefi/protocol/hii_config_access.h"
#include "uefi/protocol/hii_config_routing.h"

namespace harness {
namespace {

// The same value stands in the "advanced" row of kFormSets in setup_platform.cpp; a change here
// must be made there too, or sendform-advanced and the routing steps work on different form sets.
const EFI_GUID kAdvancedGuid = {0x61f90f18, 0x922d, 0x4f5a, {0xba, 0x21, 0x5d, 0x11, 0xed, 0x8d, 0xd1, 0xd5}};
constexpr UINTN kMaxRowsBytes = 1u << 20;
constexpr UINTN kMaxRowChars = 4u << 20;  // what a row may expand to
constexpr UINTN kMaxNameChars = 64;
// Lower case matters: the extract and export steps compare text built from these digits with the
// firmware's answer character by character, without folding case.
const CHAR8 kHex[] = "0123456789abcdef";

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *r = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EfiHiiConfigRoutingProtocolGuid, nullptr, (VOID **)&r))) return nullptr;
  return r;
}

// The driver handle behind a form set's package list.
EFI_HANDLE FormSetDriverHandle(const EFI_GUID &FormSet) {
  EFI_HII_HANDLE hii = FindPackageList(FormSet, TRUE);
  EFI_HII_DATABASE_PROTOCOL *db = nullptr;
  if (hii == nullptr || EFI_ERROR(gBS->LocateProtocol(&EfiHiiDatabaseProtocolGuid, nullptr, (VOID **)&db))) {
    return nullptr;
  }
  EFI_HANDLE driver = nullptr;
  return EFI_ERROR(db->GetPackageListHandle(db, hii, &driver)) ? nullptr : driver;
}

// A growing pool text.
struct Text {
  // A Text starts zeroed: Chars stays null until the first Put allocates it, and from then on the
  // text ends in a zero. The owner frees it with PoolFree, on failure paths too.
  CHAR16 *Chars;
  UINTN Length;
  UINTN Capacity;
  // Once set, Put drops further characters, so a caller can append a whole text and test this flag
  // once at the end.
  BOOLEAN Failed;
};

// Appends one character and keeps the text terminated, growing the buffer when character and
// terminator no longer fit. The first buffer holds 256, so the 256th character, with Length at
// 255, moves the text to one of 512.
VOID Put(Text *t, CHAR16 c) {
  if (t->Failed) return;
  if (t->Length + 1 >= t->Capacity) {
    UINTN capacity = t->Capacity ? 2 * t->Capacity : 256;
    // The cap leaves room for kMaxRowChars characters and the terminator. With a buffer of that
    // size full, the next character finds no larger capacity and sets Failed; the text gathered so
    // far stays valid and owned.
    if (capacity > kMaxRowChars + 1) capacity = kMaxRowChars + 1;
    if (t->Length + 1 >= capacity) {
      t->Failed = TRUE;
      return;
    }
    CHAR16 *bigger = (CHAR16 *)PoolAlloc(capacity * sizeof(CHAR16));
    if (bigger == nullptr) {
      t->Failed = TRUE;
      return;
    }
    for (UINTN i = 0; i < t->Length; ++i) bigger[i] = t->Chars[i];
    PoolFree(t->Chars);
    t->Chars = bigger;
    t->Capacity = capacity;
  }
  t->Chars[t->Length++] = c;
  t->Chars[t->Length] = 0;
}

VOID PutAscii(Text *t, const CHAR8 *s) {
  for (; *s; ++s) Put(t, (CHAR16)*s);
}

// Writes bytes in memory order, high digit first. A GUID is stored little-endian, so one whose
// Data1 is 0x61f90f18 starts as "180ff961", unlike its registry form.
VOID PutHexBytes(Text *t, const UINT8 *Bytes, UINTN Size) {
  for (UINTN i = 0; i < Size; ++i) {
    Put(t, (CHAR16)kHex[Bytes[i] >> 4]);
    Put(t, (CHAR16)kHex[Bytes[i] & 15]);
  }
}

EFI_HANDLE AdvancedDriverHandle() { return FormSetDriverHandle(kAdvancedGuid); }

// GUID=<variable GUID>&NAME=<store>&PATH=<the form set handle's device path>, as the
// browser writes it.
BOOLEAN PutHeader(Text *t, const EFI_GUID &FormSet, const EFI_GUID &VariableGuid, const CHAR16 *Store) {
  EFI_HANDLE driver = FormSetDriverHandle(FormSet);
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  if (driver == nullptr || EFI_ERROR(gBS->HandleProtocol(driver, &EfiDevicePathProtocolGuid, (VOID **)&path))) {
    return FALSE;
  }
  PutAscii(t, "GUID=");
  PutHexBytes(t, (const UINT8 *)&VariableGuid, sizeof(EFI_GUID));
  PutAscii(t, "&NAME=");
  for (UINTN i = 0; Store[i] && i < kMaxNameChars; ++i) {
    for (INT32 s = 12; s >= 0; s -= 4) Put(t, (CHAR16)kHex[(Store[i] >> s) & 15]);
  }
  PutAscii(t, "&PATH=");
  PutHexBytes(t, (const UINT8 *)path, PathSize(path));
  return !t->Failed;
}

BOOLEAN PutAdvancedHeader(Text *t, const CHAR16 *Store) { return PutHeader(t, kAdvancedGuid, SetupVariableGuid, Store); }

UINTN Length(const CHAR16 *s) {
  UINTN n = 0;
  while (s[n]) ++n;
  return n;
}

// Where Progress stands: "end", an index into the text, or "none".
VOID ProgressText(const CHAR16 *Base, UINTN Length, const CHAR16 *Progress, CHAR8 Out[24]) {
  if (Progress == nullptr) {
    FormatAsciiValue(Out, 24, 0, "none");
  } else if (Progress == Base + Length) {
    FormatAsciiValue(Out, 24, 0, "end");
  } else if (Progress >= Base && Progress < Base + Length) {
    FormatAsciiValue(Out, 24, 0, "%lu", (UINTN)(Progress - Base));
  } else {
    FormatAsciiValue(Out, 24, 0, "outside");
  }
}

// The blocks of a result after its header, up to the defaults the firmware appends
// ("&GUID=...&ALTCFG=..." sections, counted), cut to fit one report line.
VOID ShowBlocks(const CHAR16 *Results, UINTN HeaderChars) {
  constexpr UINTN kShown = 120;
  // HeaderChars must not exceed the result's length; StepRoutingExtract ensures it by matching the
  // whole header before it calls. The search stops at "&G", the start of an appended section, and
  // may look at the terminator but not past it.
  UINTN n = Length(Results), end = HeaderChars, alternatives = 0;
  while (end < n && !(Results[end] == u'&' && Results[end + 1] == u'G')) ++end;
  for (UINTN i = end; i + 8 <= n; ++i) {
    if (Results[i] == u'&' && Results[i + 1] == u'A' && Results[i + 2] == u'L' && Results[i + 3] == u'T') ++alternatives;
  }
  CHAR16 shown[kShown + 1];
  UINTN k = 0;
  for (UINTN i = HeaderChars; i < end && k < kShown; ++i) shown[k++] = Results[i];
  shown[k] = 0;
  SerialPrint("ROUTING RESULTS: %lu characters, header ours, %lu default sections, blocks %s%a\n", n, alternatives,
              shown, end - HeaderChars > kShown ? "..." : "");
}

}  // namespace

EFI_STATUS ShowSetupVariable(const CHAR16 *Name) {
  UINT8 data[256];
  UINTN size = sizeof(data);
  UINT32 attributes = 0;
  // A variable over 256 bytes makes GetVariable fail with EFI_BUFFER_TOO_SMALL, and then only the
  // status is printed. On success size holds the real byte count, which bounds the dump below.
  EFI_STATUS status = gRT->GetVariable(Name, &SetupVariableGuid, &attributes, &size, data);
  if (EFI_ERROR(status)) {
    SerialPrint("VARIABLE %s: %r\n", Name, status);
    return status;
  }
  CHAR8 hex[2 * sizeof(data) + 1];
  for (UINTN i = 0; i < size; ++i) {
    hex[2 * i] = "0123456789ABCDEF"[data[i] >> 4];
    hex[2 * i + 1] = "0123456789ABCDEF"[data[i] & 15];
  }
  hex[2 * size] = 0;
  SerialPrint("VARIABLE %s: %lu bytes, attributes 0x%x, %a\n", Name, size, (UINTN)attributes, hex);
  return EFI_SUCCESS;
}

BOOLEAN StepVariable(const CHAR16 *Name) {
  EFI_STATUS status = ShowSetupVariable(Name);
  // An absent variable is a valid answer for this step, so EFI_NOT_FOUND passes; StepFlagVariables
  // counts it as a failure.
  return !EFI_ERROR(status) || status == EFI_NOT_FOUND;
}

BOOLEAN StepRoutingExtract(const CHAR16 *Store) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  Text request{};
  if (routing == nullptr || !PutAdvancedHeader(&request, Store)) {
    SerialPrint("ROUTING EXTRACT %s: no routing or no \"Advanced\" handle\n", Store);
    PoolFree(request.Chars);
    return FALSE;
  }
  // The request is the header alone, with no OFFSET or WIDTH after the PATH, so its length is also
  // where the blocks of a matching answer begin.
  UINTN header = request.Length;
  EFI_STRING progress = nullptr, results = nullptr;
  EFI_STATUS status = routing->ExtractConfig(routing, request.Chars, &progress, &results);
  CHAR8 at[24];
  ProgressText(request.Chars, request.Length, progress, at);
  SerialPrint("ROUTING EXTRACT %s: %r, progress %a\n", Store, status, at);
  BOOLEAN ours = results != nullptr;
  // Stops at the first difference. A shorter answer differs at its terminator, so the loop does
  // not read past its end.
  for (UINTN i = 0; ours && i < header; ++i) ours = results[i] == request.Chars[i];
  if (results != nullptr) {
    if (ours) {
      ShowBlocks(results, header);
    } else {
      SerialPrint("ROUTING RESULTS: another header\n");
    }
    gBS->FreePool(results);
  }
  PoolFree(request.Chars);
  return !EFI_ERROR(status) && ours;
}

// <store>-<offset>-<two hex digits>: one byte routed to the store.
BOOLEAN StepRoutingRoute(const CHAR16 *Argument) {
  CHAR16 store[kMaxNameChars + 1];
  UINTN n = 0;
  // The first '-' ends the name, so a store with '-' in its name cannot be given; a name over the
  // limit leaves rest null and the step refuses it.
  for (; Argument[n] && Argument[n] != u'-' && n < kMaxNameChars; ++n) store[n] = Argument[n];
  store[n] = 0;
  const CHAR16 *rest = Argument[n] == u'-' ? Argument + n + 1 : nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  Text config{};
  if (rest == nullptr || routing == nullptr || !PutAdvancedHeader(&config, store)) {
    SerialPrint("ROUTING ROUTE %s: bad argument, no routing or no \"Advanced\" handle\n", Argument);
    PoolFree(config.Chars);
    return FALSE;
  }
  // The digits are copied as typed and left to the firmware to judge: after the store name,
  // "-1a-01" becomes "&OFFSET=1a&WIDTH=1&VALUE=01".
  PutAscii(&config, "&OFFSET=");
  for (; *rest && *rest != u'-'; ++rest) Put(&config, *rest);
  PutAscii(&config, "&WIDTH=1&VALUE=");
  if (*rest == u'-') ++rest;
  for (; *rest; ++rest) Put(&config, *rest);
  EFI_STRING progress = nullptr;
  EFI_STATUS status = routing->RouteConfig(routing, config.Chars, &progress);
  CHAR8 at[24];
  ProgressText(config.Chars, config.Length, progress, at);
  SerialPrint("ROUTING ROUTE %s: %r, progress %a\n", Argument, status, at);
  PoolFree(config.Chars);
  return !EFI_ERROR(status);
}

// short-manufacturing <name>: the manufacturing variable made 2 bytes ("A"), then "B"
// routed into it, once straight to "Main"'s configuration access and once (the variable
// made 2 bytes again) through the firmware's routing. After each: the status, and the
// variable's size, first bytes and how many non-zero bytes it holds past the text's 2.
BOOLEAN StepShortManufacturing(const CHAR16 *Name) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  EFI_HANDLE driver = FormSetDriverHandle(setup::MainFormSetGuid);
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
  if (routing == nullptr || driver == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(driver, &EfiHiiConfigAccessProtocolGuid, (VOID **)&access))) {
    SerialPrint("SHORT %s: no routing or no \"Main\" access\n", Name);
    return FALSE;
  }
  BOOLEAN ok = TRUE;
  for (UINTN routed = 0; routed < 2; ++routed) {
    UINT8 two[2] = {0x41, 0};
    EFI_GUID guid = ManufacturingVariableGuid;
    gRT->SetVariable(const_cast<CHAR16 *>(Name), &guid, 0, 0, nullptr);
    EFI_STATUS set = gRT->SetVariable(const_cast<CHAR16 *>(Name), &guid,
                                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS,
                                      sizeof two, two);
    Text config{};
    if (EFI_ERROR(set) || !PutHeader(&config, setup::MainFormSetGuid, ManufacturingVariableGuid, Name)) {
      SerialPrint("SHORT %s: the 2-byte variable could not be made: %r\n", Name, set);
      PoolFree(config.Chars);
      return FALSE;
    }
    PutAscii(&config, "&OFFSET=0&WIDTH=2&VALUE=0042");
    EFI_STRING progress = nullptr;
    EFI_STATUS status = routed ? routing->RouteConfig(routing, config.Chars, &progress)
                               : access->RouteConfig(access, config.Chars, &progress);
    PoolFree(config.Chars);
    UINT8 data[600];
    UINTN size = sizeof data;
    EFI_STATUS read = gRT->GetVariable(const_cast<CHAR16 *>(Name), &guid, nullptr, &size, data);
    UINTN behind = 0;
    for (UINTN i = 2; !EFI_ERROR(read) && i < size; ++i) behind += data[i] != 0;
    if (EFI_ERROR(read)) {
      SerialPrint("SHORT %s %a: %r, variable %r\n", Name, routed ? "routed" : "direct", status, read);
      ok = FALSE;
    } else {
      SerialPrint("SHORT %s %a: %r, variable %lu bytes, %02x%02x, %lu non-zero bytes behind the text\n", Name,
                  routed ? "routed" : "direct", status, size, (UINTN)data[0], (UINTN)data[1], behind);
    }
  }
  return ok;
}

// Every store the export holds under the "Advanced" handle's PATH, by name and size.
BOOLEAN StepRoutingExport() {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  Text header{};
  if (routing == nullptr || !PutAdvancedHeader(&header, u"")) {
    SerialPrint("ROUTING EXPORT: no routing or no \"Advanced\" handle\n");
    PoolFree(header.Chars);
    return FALSE;
  }
  // The PATH text of "Advanced", to tell its stores from those of other drivers.
  const CHAR16 *path = header.Chars;
  // The rest of this header is "GUID=", "&NAME=" and lower-case digits, so "&P" can only start the
  // PATH.
  for (UINTN i = 0; header.Chars[i]; ++i) {
    if (header.Chars[i] == u'&' && header.Chars[i + 1] == u'P') path = header.Chars + i;
  }
  UINTN pathLength = Length(path);
  EFI_STRING results = nullptr;
  EFI_STATUS status = routing->ExportConfig(routing, &results);
  UINTN total = 0, ours = 0, headers = 0;
  if (!EFI_ERROR(status) && results != nullptr) {
    total = Length(results);
    for (UINTN at = 0; at < total; ++at) {
      BOOLEAN start = (at == 0 || results[at - 1] == u'&') && results[at] == u'G' && results[at + 1] == u'U' &&
                      results[at + 2] == u'I' && results[at + 3] == u'D' && results[at + 4] == u'=';
      if (!start) continue;
      ++headers;
      // NAME= follows the 32 GUID digits; PATH after the name.
      UINTN nameAt = at + 5 + 32 + 6, end = nameAt;
      while (end < total && results[end] != u'&') ++end;
      BOOLEAN match = end + pathLength <= total;
      for (UINTN i = 0; match && i < pathLength; ++i) match = results[end + i] == path[i];
      if (!match) continue;
      ++ours;
      CHAR16 name[kMaxNameChars + 1];
      UINTN k = 0;
      for (UINTN i = nameAt; i + 4 <= end && k < kMaxNameChars; i += 4) {
        UINT16 c = 0;
        for (UINTN d = 0; d < 4; ++d) {
          CHAR16 h = results[i + d];
          // Setting bit 0x20 folds 'A' to 'F' into lower case, so 'C' becomes 'c' and yields 12.
          c = (UINT16)(c << 4 | (h <= u'9' ? h - u'0' : (h | 0x20) - u'a' + 10));
        }
        name[k++] = c;
      }
      name[k] = 0;
      // The block's WIDTH: the store's size as the driver answered.
      UINTN width = 0;
      // Takes the first "WIDTH=" after the PATH: "00f4" gives 244. Stopping at 'G' keeps the
      // search within this section, so a store without a block reports 0 and not its neighbour's
      // size.
      for (UINTN i = end + pathLength; i + 7 < total && results[i] != u'G'; ++i) {
        if (results[i] == u'W' && results[i + 5] == u'=') {
          for (UINTN j = i + 6; j < total && results[j] != u'&'; ++j) {
            CHAR16 h = results[j];
            width = width << 4 | (UINTN)(h <= u'9' ? h - u'0' : (h | 0x20) - u'a' + 10);
          }
          break;
        }
      }
      SerialPrint("EXPORT STORE %s: %lu bytes\n", name, width);
    }
  }
  SerialPrint("ROUTING EXPORT: %r, %lu stores, %lu of \"Advanced\"\n", status, headers, ours);
  if (results != nullptr) gBS->FreePool(results);
  PoolFree(header.Chars);
  return !EFI_ERROR(status) && ours > 0;
}

namespace {

INT32 HexValue(CHAR8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One escaped character at *At (plain, or \uXXXX) into *Out; FALSE at a malformed escape.
BOOLEAN ReadChar(const CHAR8 *Line, UINTN End, UINTN *At, CHAR16 *Out) {
  // The caller has checked that *At is below End. A plain byte goes through UINT8 so that values
  // from 0x80 up do not turn into sign-extended characters.
  if (Line[*At] != '\\') {
    *Out = (CHAR16)(UINT8)Line[(*At)++];
    return TRUE;
  }
  if (*At + 6 > End || Line[*At + 1] != 'u') return FALSE;
  UINT32 v = 0;
  for (UINTN i = 2; i < 6; ++i) {
    INT32 d = HexValue(Line[*At + i]);
    if (d < 0) return FALSE;
    v = v << 4 | (UINT32)d;
  }
  *At += 6;
  *Out = (CHAR16)v;
  return TRUE;
}

// The escaped text of a row (see tools/config_catalogue) into T.
BOOLEAN Unescape(const CHAR8 *Line, UINTN End, Text *T) {
  for (UINTN at = 0; at < End;) {
    // A repeat is "\*", a count, "*", a unit and "\.": for "\*3*ab\." the code reads count 3 and a
    // unit of two characters, then puts "ababab".
    if (Line[at] == '\\' && at + 1 < End && Line[at + 1] == '*') {
      UINTN count = 0;
      at += 2;
      while (at < End && Line[at] >= '0' && Line[at] <= '9' && count <= kMaxRowChars) count = count * 10 + (UINTN)(Line[at++] - '0');
      // Digits stop being read once count passes kMaxRowChars, so it cannot overflow; a further
      // digit then stands where '*' must be, and the row is refused.
      if (at >= End || Line[at] != '*') return FALSE;
      ++at;
      CHAR16 unit[32];
      UINTN n = 0;
      while (at < End && !(Line[at] == '\\' && at + 1 < End && Line[at + 1] == '.')) {
        if (n == 32 || !ReadChar(Line, End, &at, &unit[n])) return FALSE;
        ++n;
      }
      // Bounds one repeat before any of it is written; Put's own cap covers the sum over the row.
      if (at >= End || n == 0 || count * n > kMaxRowChars) return FALSE;
      at += 2;
      for (UINTN k = 0; k < count; ++k) {
        for (UINTN i = 0; i < n; ++i) Put(T, unit[i]);
      }
    } else {
      CHAR16 c;
      if (!ReadChar(Line, End, &at, &c)) return FALSE;
      Put(T, c);
    }
    if (T->Failed) return FALSE;
  }
  return TRUE;
}

VOID Outcome(EFI_STATUS Status, const CHAR16 *Base, const CHAR16 *Progress, CHAR8 Out[48]) {
  if (Progress == nullptr) {
    FormatAsciiValue(Out, 48, 0, "0x%lX at none", (UINTN)Status);
  } else {
    FormatAsciiValue(Out, 48, 0, "0x%lX at %ld", (UINTN)Status, (INTN)(Progress - Base));
  }
}

}  // namespace

// Rows "<E|R> <store> <routing only> <escaped text>\t<name>": each sent straight to the
// "Advanced" handle's configuration access (unless routing only) and through the firmware's
// routing; one line per row in the form the host tool wrote from the simulation.
BOOLEAN StepCatalogue(const CHAR16 *File) {
  CHAR16 path[72];
  path[0] = u'\\';
  UINTN k = 0;
  for (; File[k] && k < 70; ++k) path[k + 1] = File[k];
  path[k + 1] = 0;
  CHAR8 *rows = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadWholeFile(HarnessEsp(), path, kMaxRowsBytes, (VOID **)&rows, &size);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = Routing();
  EFI_HANDLE driver = AdvancedDriverHandle();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = nullptr;
  if (EFI_ERROR(status) || routing == nullptr || driver == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(driver, &EfiHiiConfigAccessProtocolGuid, (VOID **)&access))) {
    SerialPrint("CATALOGUE %s: %r, or no routing or no \"Advanced\" access\n", File, status);
    PoolFree(rows);
    return FALSE;
  }
  UINTN number = 0, bad = 0;
  for (UINTN at = 0; at < size;) {
    UINTN end = at;
    while (end < size && rows[end] != '\n') ++end;
    UINTN tab = at;
    while (tab < end && rows[tab] != '\t') ++tab;
    // Kind, store, routing-only flag, text.
    UINTN p = at, fields[3][2];
    // Each field is a start and an end index, with single spaces between fields. In "E Store 0
    // abc" the fields are 0 to 1, 2 to 7 and 8 to 9, and p ends at 10, where the escaped text
    // begins.
    BOOLEAN ok = tab < end;
    for (UINTN f = 0; f < 3 && ok; ++f) {
      fields[f][0] = p;
      while (p < tab && rows[p] != ' ') ++p;
      fields[f][1] = p;
      ok = p < tab || (f == 2 && p == tab);
      if (p < tab) ++p;
    }
    if (!ok) {
      ++bad;
      at = end + 1;
      continue;
    }
    BOOLEAN response = rows[fields[0][0]] == 'R';
    BOOLEAN routingOnly = rows[fields[2][0]] == '1';
    Text text{};
    Put(&text, 0);  // an empty row still gets a buffer
    text.Length = 0;
    if (!Unescape(rows + p, tab - p, &text)) {
      SerialPrint("CATALOGUE row %lu: malformed\n", number + 1);
      PoolFree(text.Chars);
      ++bad;
      at = end + 1;
      continue;
    }
    ++number;
    CHAR8 direct[48] = "-", routed[48];
    if (!routingOnly) {
      // Both paths receive the same buffer, the driver first; direct keeps "-" when the row is for
      // the routing alone.
      EFI_STRING progress = nullptr, results = nullptr;
      EFI_STATUS s = response ? access->RouteConfig(access, text.Chars, &progress)
                              : access->ExtractConfig(access, text.Chars, &progress, &results);
      Outcome(s, text.Chars, progress, direct);
      if (results != nullptr) gBS->FreePool(results);
    }
    EFI_STRING progress = nullptr, results = nullptr;
    EFI_STATUS s = response ? routing->RouteConfig(routing, text.Chars, &progress)
                            : routing->ExtractConfig(routing, text.Chars, &progress, &results);
    Outcome(s, text.Chars, progress, routed);
    if (results != nullptr) gBS->FreePool(results);
    PoolFree(text.Chars);
    rows[fields[1][1]] = 0;
    rows[end] = 0;
    SerialPrint("CATALOGUE %lu %a %a %a: direct %a, routed %a\n", number, response ? "Route" : "Extract",
                rows + fields[1][0], rows + tab + 1, direct, routed);
    at = end + 1;
  }
  PoolFree(rows);
  SerialPrint("CATALOGUE: %lu rows, %lu malformed\n", number, bad);
  // The statuses of the single rows do not decide the step; a malformed row or a file without good
  // rows fails it.
  return bad == 0 && number > 0;
}

}  // namespace harness
