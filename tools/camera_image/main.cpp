// camera_image: a plain camera firmware image ("CY" at 0x100, "VEKO" at 0x2000, the USB
// identity at 0x2088), as an update sub-image or as the flash contents a controller
// leaves the factory with (the image, then erased bytes up to the flash size).
//
//   camera_image --out FILE --vid V --pid P --release R --size N [--flash-size M]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "camera/flash/testing/update_images.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: camera_image --out FILE --vid V --pid P --release R --size N [--flash-size M]\n");
  return 2;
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
  if (size < 0x2090 || (flashSize != 0 && flashSize < size)) {
    std::fprintf(stderr, "camera_image: the image needs 0x2090 bytes at least and must fit the flash\n");
    return 1;
  }
  camera::testing::Bytes image =
      camera::testing::PlainImage(size, {uint16_t(vid), uint16_t(pid), uint16_t(release)});
  if (flashSize != 0) image.resize(flashSize, 0xFF);
  std::ofstream out(options["--out"], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  if (!out) {
    std::fprintf(stderr, "camera_image: cannot write %s\n", options["--out"].c_str());
    return 1;
  }
  return 0;
}
