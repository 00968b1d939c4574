// camsign: signature areas of staged camera images, and the project's test keys.
//
//   camsign sign   --key PRIVATE.pem --digest HEX64 --out AREA   160-byte signature area
//   camsign decode --key KEY.pem --in AREA                       prints the digest it carries
//   camsign genkey --bits N --out PRIVATE.pem                    a TEST key (any even size >= 64)
#include "camera/crypto/testing/signature_area.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

// Exit status 2 marks a command line that cannot be used; Fail returns 1 for errors found while
// carrying out a command.
int Usage() {
  std::fprintf(stderr,
               "usage: camsign sign --key PRIVATE.pem --digest HEX64 --out AREA\n"
               "       camsign decode --key KEY.pem --in AREA\n"
               "       camsign genkey --bits N --out PRIVATE.pem\n");
  return 2;
}

int Fail(const std::string &message) {
  std::fprintf(stderr, "camsign: %s\n", message.c_str());
  return 1;
}

// Accepts digits of either case. A false return may come after some bytes of digest were already
// written, so the caller must not use it then.
bool ParseDigest(const std::string &hex, camsign::Digest *digest) {
  // The exact length also keeps the index below within the string.
  if (hex.size() != 2 * digest->size()) return false;
  for (size_t i = 0; i < digest->size(); ++i) {
    unsigned value = 0;
    for (size_t j = 0; j < 2; ++j) {
      char c = hex[2 * i + j];
      unsigned nibble;
      if (c >= '0' && c <= '9') nibble = (unsigned)(c - '0');
      else if (c >= 'a' && c <= 'f') nibble = (unsigned)(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') nibble = (unsigned)(c - 'A' + 10);
      else return false;
      // The first digit ends up as the high half: "a5" gives 10, then 10 * 16 + 5 = 165.
      value = value * 16 + nibble;
    }
    (*digest)[i] = (uint8_t)value;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // After the command, arguments come in name and value pairs, so an odd remainder means a value
  // is missing.
  if (argc < 2 || (argc - 2) % 2 != 0) return Usage();
  std::string command = argv[1];
  std::map<std::string, std::string> options;
  for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  // Gives an empty string for an absent option, so one empty() test covers both a missing and an
  // empty value.
  auto option = [&](const char *name) { return options.count(name) ? options[name] : std::string(); };
  std::string error;

  if (command == "sign") {
    camsign::RsaKey key;
    camsign::Digest digest;
    if (option("--key").empty() || option("--out").empty()) return Usage();
    // A missing digest needs no check of its own: its empty string fails the length test.
    if (!ParseDigest(option("--digest"), &digest)) return Fail("--digest takes 64 hexadecimal digits");
    if (!camsign::LoadRsaKey(option("--key"), &key, &error)) return Fail(error);
    std::vector<uint8_t> area;
    if (!camsign::MakeSignatureArea(key, digest, &area, &error)) return Fail(error);
    // Opened only once the area exists, because opening truncates; a bad key or digest leaves an
    // earlier file as it was.
    std::ofstream out(option("--out"), std::ios::binary | std::ios::trunc);
    out.write((const char *)area.data(), (std::streamsize)area.size());
    // Pushes the buffered bytes out while an error can still change the exit status.
    if (!out.flush()) return Fail(option("--out") + ": cannot be written");
    return 0;
  }
  if (command == "decode") {
    camsign::RsaKey key;
    if (option("--key").empty() || option("--in").empty()) return Usage();
    if (!camsign::LoadRsaKey(option("--key"), &key, &error)) return Fail(error);
    std::ifstream in(option("--in"), std::ios::binary);
    if (!in) return Fail(option("--in") + ": cannot be read");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> area((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    camsign::Digest digest = camsign::DecodeSignatureArea(key, area.data(), area.size());
    // Prints two lowercase digits per byte, the form that sign takes as --digest.
    for (uint8_t byte : digest) std::printf("%02x", byte);
    std::printf("\n");
    return 0;
  }
  if (command == "genkey") {
    if (option("--bits").empty() || option("--out").empty()) return Usage();
    int bits = std::atoi(option("--bits").c_str());
    // Handed over together with the output path, separately from the key size.
    std::string banner = "TEST KEY - made by camsign genkey for the project's tests only.\n"
                         "Its private half is public knowledge: never sign a product image with it.\n";
    if (!camsign::GenerateRsaKey(bits, option("--out"), banner, &error)) return Fail(error);
    return 0;
  }
  // Reached when the command is none of the three.
  return Usage();
}
