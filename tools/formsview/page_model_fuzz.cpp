// Any bytes the package reader accepts become a viewer document that no text can break
// out of: no '<' anywhere (it sits in a <script> element) and valid UTF-8 throughout,
// whatever UCS-2 the strings carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/formsdump/ifr_reader.h"
#include "tools/formsview/page_model.h"

namespace {

bool ValidUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  formsdump::Packages packages;
  std::string error;
  if (!formsdump::ReadPackages(data, size, packages, error)) return 0;
  formsview::PageInput in;
  in.packages = &packages;
  std::string doc = formsview::PageData(in);
  if (doc.find('<') != std::string::npos || !ValidUtf8(doc)) std::abort();
  return 0;
}
