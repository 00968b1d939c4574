/*
 * Maps a status to constant text through two tables: small values index the warnings directly,
 * while values with the error bit set index the errors by their remaining bits minus one. The
 * strings are static, so a caller has nothing to free.
 */
#include "qemu/lib/status_text.h"

#include "uefi/status.h"

namespace {

const CHAR8 *const kWarnings[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

// Index n-1 names the error with low bits n.
const CHAR8 *const kErrors[] = {
    "Load Error",         "Invalid Parameter",    "Unsupported",        "Bad Buffer Size",
    "Buffer Too Small",   "Not Ready",            "Device Error",       "Write Protected",
    "Out of Resources",   "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",      "Not Found",            "Access Denied",      "No Response",
    "No mapping",         "Time out",             "Not started",        "Already started",
    "Aborted",            "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",          "End of Media",
    "Reserved (29)",      "Reserved (30)",        "End of File",        "Invalid Language",
    "Compromised Data",
};

}  // namespace

const CHAR8 *StatusName(EFI_STATUS Status) {
  constexpr UINTN warnings = sizeof(kWarnings) / sizeof(kWarnings[0]);
  constexpr UINTN errors = sizeof(kErrors) / sizeof(kErrors[0]);
  static_assert(errors == 33);
  if (Status < warnings) return kWarnings[Status];
  UINT64 code = Status & ~EFI_ERROR_BIT;
  // EFI_NOT_FOUND is the error bit plus 14, so it picks kErrors[13], "Not Found". The error bit
  // alone gives code 0, which would index before the table, and so ends in the null return.
  if (EFI_ERROR(Status) && code >= 1 && code <= errors) return kErrors[code - 1];
  return nullptr;
}
