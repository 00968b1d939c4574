// Stand-in for the platform's SMM side of the setup driver's messages: an
// EFI_SMM_COMMUNICATION_PROTOCOL, the PI SMM communication region table it publishes in
// the configuration table (regions of real page memory), and the two SMM handlers as a
// peer that checks what it is handed before it acts. Freestanding: the same code runs in
// the simulation and inside real firmware.
//
// What the peer refuses (Communicate's status; nothing in the buffer changes):
// - another This, or no CommBuffer: EFI_INVALID_PARAMETER;
// - a header that does not lie in one region it published, or a CommSize that runs out
//   of that region: EFI_ACCESS_DENIED;
// - a MessageLength that runs out of the region, or a CommSize below the header +
//   MessageLength: EFI_BAD_BUFFER_SIZE (without CommSize the header gives the size);
// - a handler GUID it does not serve: EFI_NOT_FOUND.
// Platform-state handler (MessageLength at least 2): sub-function 0 answers the
// platform-state byte, 1 the clear-password jumper byte (non-zero: removed); any other
// sub-function is EFI_UNSUPPORTED and leaves the reply as sent.
// Manufacturing-data handler (MessageLength at least 24) answers in the Status field:
// - Text 0 or odd: EFI_INVALID_PARAMETER;
// - Text outside a claimed region (Type 0, Attribute low half 1, claimed size in the high
//   half) other than the buffer's own, or no terminator within the claimed size:
//   EFI_ACCESS_DENIED / EFI_BAD_BUFFER_SIZE;
// - command 0: EFI_SUCCESS when the text passes the feature-byte rule below, else
//   EFI_CRC_ERROR;
// - commands 1 and 2: a text longer than its store's capacity - 1 is EFI_BAD_BUFFER_SIZE;
//   otherwise it is stored, zero-filled behind, as the whole "FactoryConfig" (500 bytes)
//   or "BuildId" (112 bytes; its last 2 bytes kept from the stored value) variable under
//   ManufacturingVariableGuid, non-volatile, and the status is SetVariable's;
// - any other command: EFI_UNSUPPORTED.
//
// Feature-byte rule: the text ends in '.' and four upper-case hexadecimal digits, which
// are the CRC-16/CCITT (polynomial 0x1021, initial value 0xFFFF, unreflected, no final
// XOR) of the UCS-2 code units before the '.', each fed low byte first.
#pragma once

#include "uefi/uefi.h"
#include "uefi/protocol/smm_communication.h"

namespace platform {

struct SmmPeerConfig {
  BOOLEAN InstallProtocol;   // FALSE: EFI_SMM_COMMUNICATION_PROTOCOL is absent
  BOOLEAN InstallTable;      // FALSE: no region table in the configuration table
  UINT32 NumberOfEntries;    // descriptors, descriptor 0 included; at most kMaxRegions
  UINT32 DescriptorSize;     // the value in the table's DescriptorSize field (0 allowed); the
                             // descriptors follow each other every 40 bytes whatever it says
  UINT64 PagesPerRegion;     // for every region whose Pages entry is 0
  UINT64 Pages[16];          // per descriptor, 0: PagesPerRegion
  UINT64 Attribute;          // Attribute every descriptor is published with
  UINT8 PlatformState;       // answer to sub-function 0
  UINT8 ClearPwJumper;       // answer to sub-function 1
};

// The laptop's layout: three one-page regions of conventional memory, DescriptorSize 40.
SmmPeerConfig DefaultSmmPeerConfig();

// What a scan of the published regions finds.
struct SmmRegionAudit {
  UINT32 ChangedDescriptors;  // descriptors whose bytes differ from what was published
  UINT32 DirtyRegions;        // regions holding a non-zero byte
  UINT32 FirstChanged;        // index of the first of each, NumberOfEntries when none
  UINT32 FirstDirty;
  BOOLEAN Clean() const { return ChangedDescriptors == 0 && DirtyRegions == 0; }
};

struct SmmPeerStats {
  UINTN Messages;          // Communicate calls
  UINTN Refused;           // refused before a handler ran
  UINTN Handled;           // handed to a handler
  EFI_STATUS LastStatus;   // Communicate's last status
  EFI_STATUS LastHandlerStatus;  // last Status answered by the manufacturing-data handler
  UINTN Stores;            // variables written by commands 1 and 2
  // Residue left by an earlier message, found when a message arrives: regions, other
  // than the ones the message uses, still claimed or holding a non-zero byte.
  UINTN MessagesWithResidue;
};

struct SmmPeer {
  static constexpr UINT32 kMaxRegions = 16;
  static constexpr UINT32 kDescriptorStride = 40;

  EFI_SMM_COMMUNICATION_PROTOCOL Protocol;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE Handle;
  SmmPeerConfig Config;
  UINT8 *Table;                  // pages holding the region table, or NULL
  UINTN TablePages;
  UINTN TableSize;               // header + NumberOfEntries * 40
  UINT8 *Published;              // pool copy of the table as published
  EFI_PHYSICAL_ADDRESS RegionStart[kMaxRegions];
  UINT64 RegionPages[kMaxRegions];
  SmmPeerStats Stats;
};

// The one instance: Communicate's This is checked against it.
SmmPeer &SmmPeerInstance();

// Publishes the regions and the table, installs the protocol, as the configuration asks.
// Regions are zeroed pages of EfiRuntimeServicesData. Resets the instance first.
EFI_STATUS InstallSmmPeer(EFI_SYSTEM_TABLE *SystemTable, const SmmPeerConfig &Config);

// Takes the protocol and the table away again and frees their memory.
VOID RemoveSmmPeer();

// Scans every published region and descriptor now.
SmmRegionAudit AuditSmmRegions();

// The feature-byte rule of command 0, and the CRC it is made of.
UINT16 FeatureByteCrc(const CHAR16 *Text, UINTN Length);
BOOLEAN FeatureByteValid(const CHAR16 *Text, UINTN Length);

}  // namespace platform
