/*
 * Measures, validates, copies and joins UEFI device paths, which are runs of variable-length nodes
 * closed by an end-entire node. PathSize walks a path once PathIsValid has accepted it, and the
 * copying and joining routines take their byte counts from PathSize, so a malformed path becomes a
 * null result. New paths come from the pool and belong to the caller, whereas PathOfHandle hands
 * out the interface pointer that the firmware holds.
 */
#include "common/device_path.h"
#include "common/globals.h"
#include "common/pool.h"
#include "common/strings.h"
#include "uefi/format/device_path_nodes.h"

namespace {

const UINT8 *NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node) { return (const UINT8 *)Node; }

BOOLEAN IsEndEntire(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

void WriteEndNode(VOID *At) {
  UINT8 *End = (UINT8 *)At;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  // The length is stored low byte first, so the 4-byte header gives 4 and then 0. Writing single
  // bytes works at any address, which matters after a node of odd length.
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
}

EFI_DEVICE_PATH_PROTOCOL *NewEndPath() {
  VOID *Path = PoolAlloc(sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Path) WriteEndNode(Path);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}

// A copy of an invalid path would have size 0, which no reader could tell from a path.
EFI_DEVICE_PATH_PROTOCOL *CopyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = PathSize(Path);
  if (Size == 0) return nullptr;
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

}  // namespace

BOOLEAN PathIsValid(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!Path) return FALSE;
  // Leaves room for the closing node: this limit plus 4 is the largest 64-bit value.
  const UINT64 SizeLimit = 0xFFFFFFFFFFFFFFFBull;
  UINT64 Size = 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  // Only an end node or a failed check stops the walk, so Path must be readable up to its end
  // node.
  while (!IsEndEntire(Node)) {
    UINT16 Length = DevicePathNodeLength(Node);
    // A length of 0 would keep the walk on the same node forever, and 1 to 3 would step into the
    // middle of a header.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    if (Size > ~(UINT64)0 - Length) return FALSE;
    Size += Length;
    if (Size > SizeLimit) return FALSE;
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      // The name must end with a NUL character: an empty node has none.
      if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(CHAR16)) return FALSE;
      // In a 10-byte node the final character occupies bytes 8 and 9; comparing bytes avoids an
      // unaligned CHAR16 read.
      const UINT8 *Last = NodeBytes(Node) + Length - sizeof(CHAR16);
      if (Last[0] != 0 || Last[1] != 0) return FALSE;
    }
    Node = (const EFI_DEVICE_PATH_PROTOCOL *)(NodeBytes(Node) + Length);
  }
  return DevicePathNodeLength(Node) == sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!PathIsValid(Path)) return 0;
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsEndEntire(Node)) Node = (const EFI_DEVICE_PATH_PROTOCOL *)(NodeBytes(Node) + DevicePathNodeLength(Node));
  // A 12-byte node followed by the end node gives 12 + 4 = 16.
  return (UINTN)(NodeBytes(Node) - NodeBytes(Path)) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

EFI_DEVICE_PATH_PROTOCOL *PathAppend(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  // Two null paths give an empty path, a lone end node, and not a null result.
  if (!First) return Second ? CopyPath(Second) : NewEndPath();
  if (!Second) return CopyPath(First);
  UINTN FirstSize = PathSize(First);
  UINTN SecondSize = PathSize(Second);
  if (FirstSize == 0 || SecondSize == 0) return nullptr;
  // First loses its end node and Second's closes the result: sizes 16 and 24 give 12 + 24 = 36
  // bytes.
  UINTN Body = FirstSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  UINT8 *Joined = (UINT8 *)PoolAlloc(Body + SecondSize);
  if (!Joined) return nullptr;
  MemCopy(Joined, First, Body);
  MemCopy(Joined + Body, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

EFI_DEVICE_PATH_PROTOCOL *PathAppendNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (!Node) return Path ? CopyPath(Path) : NewEndPath();
  UINT16 Length = DevicePathNodeLength(Node);
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  // PathAppend takes whole paths, so the node is wrapped in a temporary path of its own. The
  // result is a copy, so the wrapper is freed whether or not the join succeeded.
  UINT8 *Single = (UINT8 *)PoolAlloc((UINTN)Length + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (!Single) return nullptr;
  MemCopy(Single, Node, Length);
  WriteEndNode(Single + Length);
  EFI_DEVICE_PATH_PROTOCOL *Joined = PathAppend(Path, (const EFI_DEVICE_PATH_PROTOCOL *)Single);
  PoolFree(Single);
  return Joined;
}

EFI_DEVICE_PATH_PROTOCOL *PathOfHandle(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EfiDevicePathProtocolGuid, &Interface))) return nullptr;
  return (EFI_DEVICE_PATH_PROTOCOL *)Interface;
}
