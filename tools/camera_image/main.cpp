// camera_image: a camera firmware image, as an update sub-image or as the flash contents
// a controller leaves the factory with (then erased bytes up to the flash size).
// Layouts: plain ("CY" at 0x100, "VEKO" at 0x2000, the USB identity at 0x2088; the
// default), two-bank (a class-'W' image; as flash, the default configuration of a
// kind-'n' controller in sector 7 naming bank 1, which holds that image), staged (a signed kind-3 image with a bank of --size
// bytes; as flash, bank 0 holding that bank, active), signed-plain (a staged controller's
// signed image of kind 0, without a bank header).
//
//   camera_image --out FILE --vid V --pid P --release R --size N [--flash-size M]
//                [--layout plain|two-bank|staged|signed-plain]
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "camera/crypto/testing/signature_area.h"
#include "camera/flash/testing/update_images.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: camera_image --out FILE --vid V --pid P --release R --size N [--flash-size M]\n"
               "                    [--layout plain|two-bank|staged|signed-plain]\n");
  return 2;
}

// The staged image's signature area, with the project's 256-bit test key.
camera::testing::Bytes SignatureArea(const std::array<uint8_t, 32> &digest) {
  camsign::RsaKey key;
  std::vector<uint8_t> area;
  std::string error;
  if (!camsign::LoadRsaKey(camsign::TestKeyPath(camsign::kSignatureKeyBits), &key, &error) ||
      !camsign::MakeSignatureArea(key, digest, &area, &error)) {
    std::fprintf(stderr, "camera_image: %s\n", error.c_str());
    std::exit(1);
  }
  return area;
}

bool Number(const std::string &text, unsigned long max, unsigned long *value) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char *end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 0);
  return errno == 0 && *end == 0 && *value <= max;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) return Usage();
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  unsigned long vid, pid, release, size, flashSize = 0;
  if (!options.count("--out") || !Number(options["--vid"], 0xFFFF, &vid) || !Number(options["--pid"], 0xFFFF, &pid) ||
      !Number(options["--release"], 0xFFFF, &release) || !Number(options["--size"], 16ul << 20, &size))
    return Usage();
  if (options.count("--flash-size") && !Number(options["--flash-size"], 16ul << 20, &flashSize)) return Usage();
  const std::string layout = options.count("--layout") ? options["--layout"] : "plain";
  const camera::testing::Identity id = {uint16_t(vid), uint16_t(pid), uint16_t(release)};
  camera::testing::Bytes image;
  if (layout == "plain") {
    if (size < 0x2090 || (flashSize != 0 && flashSize < size)) {
      std::fprintf(stderr, "camera_image: the image needs 0x2090 bytes at least and must fit the flash\n");
      return 1;
    }
    image = camera::testing::PlainImage(size, id);
  } else if (layout == "two-bank") {
    if (size < 0x1000 || size > 0x20000) return Usage();
    image = camera::testing::TwoBankImage(size, id);
    if (flashSize) {
      // Bank 1 (at 0x8000) holds the image and the configuration presents its identity.
      if (flashSize < 0x8000 + size) return Usage();
      camera::testing::Bytes flash = camera::testing::TwoBankFlash(flashSize);
      std::copy(image.begin(), image.end(), flash.begin() + 0x8000);
      const uint16_t fields[3] = {id.vid, id.pid, id.version};
      for (int i = 0; i < 3; ++i) {
        flash[0x7028 + 2 * i] = uint8_t(fields[i]);
        flash[0x7029 + 2 * i] = uint8_t(fields[i] >> 8);
      }
      image = flash;
    }
  } else if (layout == "staged") {
    // The bank's version is its release; the bank header of an image is newer than the
    // factory flash's.
    if (size < 0x1400 || size > 0x6000 || (flashSize != 0 && flashSize < 0x10000)) return Usage();
    camera::testing::Bytes bank = camera::testing::BankImage(size, id, uint32_t(release));
    if (flashSize) {
      image = camera::testing::StagedFlash(flashSize, bank, uint32_t(release), 0);
    } else {
      // The bank's configuration block (field 0x128) opens with "VEKO", which makes the
      // identity at 0x88 the one the intake reads; the intake takes the image for a
      // camera image by the 95 27 marker at 0x100.
      std::memcpy(&bank[0x1000], "VEKO", 4);
      image = camera::testing::StagedImage(bank, SignatureArea, 8);
      image[0x100] = 0x95;
      image[0x101] = 0x27;
    }
  } else if (layout == "signed-plain") {
    // A staged controller's flash without a bank header: one signed image of kind 0
    // that it boots from address 0.
    if (size < 0x1000 || (flashSize != 0 && flashSize < size + 160)) return Usage();
    image = camera::testing::SignedPlainImage(size, id);
  } else {
    return Usage();
  }
  if (flashSize != 0) image.resize(flashSize, 0xFF);
  std::ofstream out(options["--out"], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  if (!out) {
    std::fprintf(stderr, "camera_image: cannot write %s\n", options["--out"].c_str());
    return 1;
  }
  return 0;
}
