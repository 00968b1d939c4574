// capsule: builds and inspects camera update images.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "camera/core/guids.h"
#include "camera/core/testing/capsule_builder.h"
#include "platform/companion_updater/companion_updater.h"
#include "platform/companion_updater/testing/companion_image.h"
#include "sim/crypto/rsa_keys.h"
#include "tools/capsule/examine.h"
#include "uefi/platform/companion_updater.h"

namespace {

using capsule_tool::kExitOk;
using capsule_tool::kExitUsage;

// main prints this to stdout for --help and to stderr when no command is given. The limits and
// defaults quoted here are enforced by the option parsing below, so change both together.
const char kUsage[] =
    "usage:\n"
    "  capsule build --out FILE [--sign PRIVATE.pem] [--guid GUID] [--flags N] [--header-size N]\n"
    "                [--camera IMAGE] [--companion IMAGE [--companion-version V]]\n"
    "                [--sub-image GUID FILE [--version V]] [--sub-header-size N] ...\n"
    "      sub-images are written in the order given; --sign adds the 1024-byte signed head\n"
    "      (RSASSA-PKCS1-v1_5 / SHA-256, 2048-bit key); a companion sub-image takes the version\n"
    "      of its image unless --companion-version says otherwise; --sub-header-size sets the\n"
    "      header size of the sub-images after it (default 32; more is zero-padded)\n"
    "  capsule inspect FILE [--key KEY] [--capsule | --camera]\n"
    "      prints a capsule or camera image layer by layer; KEY (PEM or RSAK key data) checks\n"
    "      the signed head; exit 0 ok, 1 usage or I/O, 2 malformed, 3 signature not verified\n"
    "  capsule keydata --key KEY.pem --out FILE\n"
    "      writes the public half of KEY as the platform's RSAK signing-key data\n"
    "  capsule companion-image --out FILE --version V [--payload FILE | --size N]\n"
    "      writes a companion image (\"CMPN\", version, length, CRC-32, payload)\n";

// Returns the exit code as well as printing, so a command can stop with "return Fail(...)". Bad
// arguments, unreadable files and failed writes in this file all end with the same code.
int Fail(const std::string &message) {
  std::cerr << "capsule: " << message << '\n';
  return kExitUsage;
}

// Base 0 lets the text choose its radix: "16", "0x10" and "020" all give 16. *value is written
// only on success.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t *value) {
  // strtoull accepts a leading minus and negates in unsigned arithmetic, so "-1" would come back
  // as a huge positive number.
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for this call's.
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // In order: overflow past 64 bits, no digits at all, characters left after the number (as in
  // "12k"), and a value above the caller's limit.
  if (errno != 0 || end == text.c_str() || *end != 0 || v > max) return false;
  *value = v;
  return true;
}

// The length must be 36: 32 hex digits and four hyphens. sscanf must then make exactly 11
// conversions; a character left over would fill tail and make it 12. *guid is untouched on
// failure.
bool ParseGuid(const std::string &text, EFI_GUID *guid) {
  unsigned d1, d2, d3, b[8];
  char tail;
  if (text.size() != 36 ||
      std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &tail) != 11)
    return false;
  // The first three groups are stored as integers, the last two byte by byte in written order.
  // "00112233-4455-6677-8899-aabbccddeeff" gives Data1 0x00112233, Data4[0] 0x88 and Data4[7]
  // 0xff.
  guid->Data1 = d1;
  guid->Data2 = uint16_t(d2);
  guid->Data3 = uint16_t(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = uint8_t(b[i]);
  return true;
}

// Replaces whatever the file held. A failed open leaves the stream in a failed state, so the write
// does nothing and the returned test reports it.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Walks argv: Next() gives the value that an option needs.
class Args {
 public:
  // start must not exceed argc. main passes 2 after checking that a command is present, so a
  // command without options gives an empty list.
  Args(int argc, char **argv, int start) : argv_(argv + start, argv + argc) {}
  bool Done() const { return i_ >= argv_.size(); }
  // Has no bounds check: call it only while Done() is false.
  std::string Take() { return argv_[i_++]; }
  // Takes the following argument whatever it looks like, so "--out --sign" names a file "--sign".
  // At the end of the list it leaves *value alone and sets the text for Error().
  bool Next(const std::string &option, std::string *value) {
    if (Done()) {
      error_ = option + " needs a value";
      return false;
    }
    *value = Take();
    return true;
  }
  const std::string &Error() const { return error_; }

 private:
  std::vector<std::string> argv_;
  size_t i_ = 0;
  std::string error_;
};

int Build(Args &args) {
  camera::testing::CapsuleBuilder builder;
  std::string out, value;
  bool signedHead = false;
  std::vector<camera::testing::SubImage> subs;
  std::vector<std::string> lastKinds;
  std::optional<sim::RsaKey> key;
  std::optional<uint32_t> subHeaderSize;

  while (!args.Done()) {
    std::string option = args.Take();
    uint64_t n = 0;
    if (option == "--out") {
      if (!args.Next(option, &out)) return Fail(args.Error());
    } else if (option == "--sign") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      key = sim::RsaKey::FromPemFile(value);
      if (!key || !key->IsPrivate() || key->ModulusBytes() != camera::testing::kSignedHeadSignatureSize)
        return Fail(value + ": not a 2048-bit RSA private key in PEM form");
      signedHead = true;
    } else if (option == "--guid") {
      EFI_GUID guid;
      if (!args.Next(option, &value)) return Fail(args.Error());
      if (!ParseGuid(value, &guid)) return Fail("--guid " + value + ": not a GUID (8-4-4-4-12 hex digits)");
      builder.CapsuleGuid(guid);
    } else if (option == "--flags" || option == "--header-size") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      if (!ParseNumber(value, 0xFFFFFFFFu, &n)) return Fail(option + " " + value + ": not a 32-bit number");
      if (option == "--flags") builder.Flags(uint32_t(n));
      else builder.HeaderSize(uint32_t(n));
    } else if (option == "--sub-header-size") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      if (!ParseNumber(value, 1u << 20, &n) || n < camera::testing::kSubImageHeaderSize)
        return Fail("--sub-header-size " + value + ": not a size from 32 to 1 MiB");
      subHeaderSize = uint32_t(n);
    } else if (option == "--camera" || option == "--companion" || option == "--sub-image") {
      camera::testing::SubImage sub;
      sub.HeaderSize = subHeaderSize;
      if (option == "--sub-image") {
        if (!args.Next(option, &value)) return Fail(args.Error());
        if (!ParseGuid(value, &sub.TypeGuid)) return Fail("--sub-image " + value + ": not a GUID");
      } else {
        sub.TypeGuid = option == "--camera" ? camera::CameraImageTypeGuid : CompanionImageTypeGuid;
      }
      if (!args.Next(option, &value)) return Fail(args.Error());
      auto bytes = sim::ReadFileBytes(value);
      if (!bytes) return Fail(value + ": cannot read");
      sub.Body = std::move(*bytes);
      if (option == "--companion" &&
          (platform::CheckCompanionImage(sub.Body.data(), sub.Body.size()) & IMAGE_UPDATABLE_VALID) != 0) {
        platform::CompanionImageHeader h;
        std::memcpy(&h, sub.Body.data(), sizeof(h));
        sub.Version = h.Version;
      }
      subs.push_back(std::move(sub));
      lastKinds.push_back(option);
    } else if (option == "--companion-version" || option == "--version") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      if (!ParseNumber(value, 0xFFFFFFFFu, &n)) return Fail(option + " " + value + ": not a 32-bit number");
      const char *needs = option == "--companion-version" ? "--companion" : "--sub-image";
      if (subs.empty() || lastKinds.back() != needs) return Fail(option + " must follow " + needs);
      subs.back().Version = uint32_t(n);
    } else {
      return Fail("build: unknown option " + option);
    }
  }
  if (out.empty()) return Fail("build: --out is required");
  if (subs.empty()) return Fail("build: give at least one sub-image");
  for (auto &sub : subs) builder.Add(std::move(sub));
  size_t subImages = lastKinds.size();
  if (key) builder.SignWith(*key);
  std::vector<uint8_t> image = builder.Build();
  if (image.empty()) return Fail("signing failed");
  if (!WriteFile(out, image)) return Fail(out + ": cannot write");
  std::cout << "wrote " << out << ": " << image.size() << " bytes, " << subImages << " sub-image"
            << (subImages == 1 ? "" : "s") << ", " << (signedHead ? "signed head" : "no signed head") << '\n';
  return kExitOk;
}

// Takes one file name and the options in any order. The report goes to stdout and the reason for a
// failure to stderr, and the exit code of capsule_tool::Inspect is passed on unchanged.
int Inspect(Args &args) {
  capsule_tool::InspectOptions options;
  std::string file, value;
  while (!args.Done()) {
    std::string option = args.Take();
    if (option == "--key") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      options.keyData = capsule_tool::LoadVerificationKey(value);
      if (!options.keyData) return Fail(value + ": not an RSA key (PEM) nor RSAK key data");
      options.keyName = value;
    } else if (option == "--capsule") {
      // --capsule and --camera set the same field, so the last one given wins; with neither, the
      // default of InspectOptions stays.
      options.kind = capsule_tool::InputKind::Capsule;
    } else if (option == "--camera") {
      options.kind = capsule_tool::InputKind::Camera;
    } else if (option.rfind("--", 0) == 0 || !file.empty()) {
      // Reached by an unknown "--" option and also by a second file name. An argument with a
      // single dash counts as a file name.
      return Fail("inspect: unexpected " + option);
    } else {
      file = option;
    }
  }
  if (file.empty()) return Fail("inspect: name a file");
  auto bytes = sim::ReadFileBytes(file);
  if (!bytes) return Fail(file + ": cannot read");
  capsule_tool::InspectResult r = capsule_tool::Inspect(bytes->data(), bytes->size(), options, std::cout);
  if (r.exitCode != kExitOk) std::cerr << "capsule: " << file << ": " << r.message << '\n';
  return r.exitCode;
}

// Unlike Build, this asks neither for a private key nor for a certain modulus size; the size is
// only reported.
int KeyData(Args &args) {
  std::string keyPath, out;
  while (!args.Done()) {
    std::string option = args.Take();
    if (option == "--key") {
      if (!args.Next(option, &keyPath)) return Fail(args.Error());
    } else if (option == "--out") {
      if (!args.Next(option, &out)) return Fail(args.Error());
    } else {
      return Fail("keydata: unknown option " + option);
    }
  }
  if (keyPath.empty() || out.empty()) return Fail("keydata: --key and --out are required");
  auto key = sim::RsaKey::FromPemFile(keyPath);
  if (!key) return Fail(keyPath + ": not an RSA key in PEM form");
  std::vector<uint8_t> data = key->KeyData();
  if (!WriteFile(out, data)) return Fail(out + ": cannot write");
  std::cout << "wrote " << out << ": " << data.size() << " bytes of key data, " << key->ModulusBytes() * 8
            << "-bit modulus\n";
  return kExitOk;
}

int CompanionImage(Args &args) {
  std::string out, value;
  // Optional rather than zero by default, so that "--version 0" is told apart from a missing
  // option.
  std::optional<uint64_t> version;
  // Used when neither --payload nor --size is given. Both options replace it, so the last one
  // wins.
  std::vector<uint8_t> payload = platform::testing::CompanionPayload(4096);
  while (!args.Done()) {
    std::string option = args.Take();
    uint64_t n = 0;
    if (option == "--out") {
      if (!args.Next(option, &out)) return Fail(args.Error());
    } else if (option == "--version") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      if (!ParseNumber(value, 0xFFFFFFFFu, &n)) return Fail("--version " + value + ": not a 32-bit number");
      version = n;
    } else if (option == "--payload") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      auto bytes = sim::ReadFileBytes(value);
      if (!bytes) return Fail(value + ": cannot read");
      payload = std::move(*bytes);
    } else if (option == "--size") {
      if (!args.Next(option, &value)) return Fail(args.Error());
      // The limit is 64 << 20 = 67108864 bytes. A size of 0 passes here and is refused after the
      // loop.
      if (!ParseNumber(value, 64u << 20, &n)) return Fail("--size " + value + ": not a size up to 64 MiB");
      payload = platform::testing::CompanionPayload(size_t(n));
    } else {
      return Fail("companion-image: unknown option " + option);
    }
  }
  if (out.empty() || !version) return Fail("companion-image: --out and --version are required");
  // Checked once for every source of the payload, so an empty --payload file and "--size 0" both
  // end here.
  if (payload.empty() || payload.size() > 0xFFFFFFFFu) return Fail("companion-image: the payload must not be empty");
  std::vector<uint8_t> image = platform::testing::MakeCompanionImage(uint32_t(*version), payload);
  if (!WriteFile(out, image)) return Fail(out + ": cannot write");
  // std::hex stays in force on the stream, so the size must be printed before it: version 519
  // shows as 0x207 while the byte count stays decimal.
  std::cout << "wrote " << out << ": " << image.size() << " bytes, version 0x" << std::hex << std::uppercase
            << *version << '\n';
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  // The argc test must come first, as argv[1] is no usable string without a command. Asking for
  // help succeeds; giving no command prints the same text but returns the usage code.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? kExitUsage : kExitOk;
  }
  std::string command = argv[1];
  // Skips the program name and the command, so each command sees only its own options.
  Args args(argc, argv, 2);
  if (command == "build") return Build(args);
  if (command == "inspect") return Inspect(args);
  if (command == "keydata") return KeyData(args);
  if (command == "companion-image") return CompanionImage(args);
  return Fail("unknown command " + command + " (build, inspect, keydata, companion-image)");
}
