// Feature-byte texts for tests: what the SMM peer accepts for command 0.
#pragma once

#include <string>

#include "platform/smm/smm_peer.h"

namespace platform {

// The body, '.', and the body's CRC in four upper-case hex digits.
inline std::u16string FeatureByteText(const std::u16string &body) {
  UINT16 crc = FeatureByteCrc(reinterpret_cast<const CHAR16 *>(body.data()), body.size());
  std::u16string text = body + u".";
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(u"0123456789ABCDEF"[(crc >> shift) & 0xF]);
  return text;
}

}  // namespace platform
