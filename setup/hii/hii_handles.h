// Queries of the HII database bound at start: which package lists exist and under which
// GUID.
#pragma once

#include "uefi/uefi.h"

namespace setup {

// The GUID of the package list HiiHandle names: the status of the size query when it is
// not EFI_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES, or the export's status. One of this
// driver's own lists is answered from what the driver published, without an export.
EFI_STATUS GetPackageListGuid(EFI_HII_HANDLE HiiHandle, EFI_GUID *Guid);

// The handle of this driver's own package list of that GUID (a form set's or the
// strings-only list), as published at start; NULL for any other GUID or a list that was
// not published.
EFI_HII_HANDLE OwnPackageList(const EFI_GUID &Guid);

// A NULL-terminated pool array of the handles of every package list (Guid NULL) or of
// those whose package-list GUID is Guid, in database order; NULL when there are none or a
// call fails. The caller frees it.
EFI_HII_HANDLE *GetHiiHandlesByGuid(const EFI_GUID *Guid);

}  // namespace setup
