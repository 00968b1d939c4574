// The capsule tool's inspector on arbitrary bytes, read as a capsule (with a key, so a
// detected head goes through verification), as a camera image and by auto-detection.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "sim/crypto/rsa_keys.h"
#include "tools/capsule/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<uint8_t> keyData = sim::RsaKey::Generate(2048)->KeyData();
  for (capsule_tool::InputKind kind :
       {capsule_tool::InputKind::Capsule, capsule_tool::InputKind::Camera, capsule_tool::InputKind::Auto}) {
    capsule_tool::InspectOptions options;
    options.kind = kind;
    if (kind == capsule_tool::InputKind::Capsule) {
      options.keyData = keyData;
      options.keyName = "fuzz key";
    }
    std::ostringstream out;
    capsule_tool::InspectResult r = capsule_tool::Inspect(data, size, options, out);
    if (r.exitCode == capsule_tool::kExitOk && !r.message.empty()) __builtin_trap();
    if (r.exitCode != capsule_tool::kExitOk && r.message.empty()) __builtin_trap();
  }
  return 0;
}
