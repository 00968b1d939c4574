// Random bodies of random length through the image classifier and parsers. The input is
// copied to a buffer of exactly its size so any read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/flash/image_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Small inputs are stretched so the markers at 0x100 ... 0xB701 and the 64 KiB search
  // are reachable; the first two bytes pick the stretched length.
  std::vector<uint8_t> body;
  if (Size >= 2) {
    size_t length = ((size_t)Data[0] << 9 | (size_t)Data[1] << 1) % 0x11000;
    body.assign(length, 0);
    // The rest of the input is laid over the body at the offsets it names: pairs of a
    // 16-bit offset (scaled to the body) and a byte, so markers far in can be hit.
    for (size_t i = 2; length != 0 && i + 2 < Size; i += 3) {
      size_t at = ((size_t)Data[i] << 8 | Data[i + 1]) * 0x11 % length;
      body[at] = Data[i + 2];
    }
  }
  const UINT8 *p = body.empty() ? nullptr : body.data();
  camera::ClassifyCameraImage(p, body.size());
  camera::ImageInfo info{};
  camera::ParseCameraImage(p, body.size(), &info);
  UINT8 kind = 0;
  camera::GetImageKind(p, &kind, body.size());
  if (body.size() >= BANK_HEADER_SIZE) {
    std::vector<uint8_t> header(body.begin(), body.begin() + BANK_HEADER_SIZE);
    if (camera::NormalizeBankHeader(header.data()) == EFI_SUCCESS) {
      camera::NormalizeBankHeader(header.data());
      if (memcmp(header.data(), body.data(), BANK_HEADER_SIZE) != 0) __builtin_trap();
    }
  }
  return 0;
}
