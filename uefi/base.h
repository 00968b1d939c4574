// Base types of the UEFI specification, written for a freestanding C++20 compiler.
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(void *) == 8, "x86-64 only");

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

// Every function that crosses a UEFI interface uses the Microsoft x64 convention, on the
// firmware target (where it is the default) and on the host (where it is not).
#define EFIAPI __attribute__((ms_abi))

// Variable arguments across a UEFI interface use the Microsoft va_list on both targets.
typedef __builtin_ms_va_list EFI_VA_LIST;
#define EFI_VA_START(ap, last) __builtin_ms_va_start(ap, last)
#define EFI_VA_ARG(ap, type) __builtin_va_arg(ap, type)
#define EFI_VA_END(ap) __builtin_ms_va_end(ap)
#define EFI_VA_COPY(dst, src) __builtin_ms_va_copy(dst, src)

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

inline bool GuidEquals(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

typedef UINT16 EFI_STRING_ID;
typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
