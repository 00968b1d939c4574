// The inspector of the capsule tool: prints an update image (or a bare camera image)
// layer by layer and judges it by the rules the camera driver applies. Every read is
// bounded by the size handed in; any input is safe.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace capsule_tool {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,      // bad command line, unreadable file or key
  kExitMalformed = 2,  // a layer breaks the format, or the driver would refuse what it holds
  kExitUnverified = 3, // a key was given and the signed head does not verify (or is absent)
};

enum class InputKind { Auto, Capsule, Camera };

struct InspectOptions {
  InputKind kind = InputKind::Auto;
  // Public-key data in the platform's "RSAK" format: verify the signed head with it.
  std::optional<std::vector<uint8_t>> keyData;
  std::string keyName;
};

struct InspectResult {
  int exitCode = kExitOk;
  std::string message;  // one line, empty when all is well
};

// Auto takes the input for a capsule when its header's sizes hold together or it is no
// camera image (family 'o'), else for a camera image.
InspectResult Inspect(const uint8_t *data, size_t size, const InspectOptions &options, std::ostream &out);

// Key data from a file holding either "RSAK" key data or a PEM RSA key (public or private,
// of which only the public half is used); nullopt when it is neither.
std::optional<std::vector<uint8_t>> LoadVerificationKey(const std::string &path);

}  // namespace capsule_tool
