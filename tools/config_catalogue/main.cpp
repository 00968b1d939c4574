// config_catalogue: runs the catalogue of malformed configuration strings against the setup
// driver's "Advanced" stores on the simulated platform, straight to the driver's
// configuration access and through the simulated routing, and writes
//
//   ROWS     one row per string, for the setup harness to replay inside the firmware:
//            "<E|R> <store> <routing only 0|1> <text>\t<name>"
//   EXPECTED the line the harness is to print for each row, with the simulated results:
//            "CATALOGUE <n> <Extract|Route> <store> <name>: direct <status> at <progress>,
//             routed <status> at <progress>" (direct "-" for multi-request rows)
//
// The text is escaped so that each row stays one short line: "\uXXXX" is one character (NULs,
// '\', tabs and anything outside printable ASCII), "\*<count>*<unit>\." repeats the unit
// (itself plain characters and \u escapes) count times, so the long rows cost a few bytes.
//
//   config_catalogue ROWS EXPECTED
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "common/pool.h"
#include "common/setup_variables.h"
#include "setup/questions/testing/config_path_boot.h"
#include "sim/hii/testing/malformed_config.h"

namespace {

using setup::testing::ConfigPathBoot;

void AppendChar(std::string &out, char16_t c) {
  if (c >= 0x21 && c < 0x7f && c != u'\\') {
    out.push_back(static_cast<char>(c));
  } else {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
    out += buf;
  }
}

// Plain characters, with runs of a short unit repeated at least kMinRun characters long
// written once with their count.
std::string Escape(const std::u16string &text) {
  constexpr size_t kMaxUnit = 32, kMinRun = 64;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t bestUnit = 0, bestCount = 0;
    for (size_t unit = 1; unit <= kMaxUnit && i + 2 * unit <= text.size(); ++unit) {
      size_t count = 1;
      while (i + (count + 1) * unit <= text.size() &&
             text.compare(i + count * unit, unit, text, i, unit) == 0) {
        ++count;
      }
      if (count * unit >= kMinRun && count * unit > bestCount * bestUnit) bestUnit = unit, bestCount = count;
    }
    if (bestUnit == 0) {
      AppendChar(out, text[i++]);
      continue;
    }
    out += "\\*" + std::to_string(bestCount) + "*";
    for (size_t k = 0; k < bestUnit; ++k) AppendChar(out, text[i + k]);
    out += "\\.";
    i += bestUnit * bestCount;
  }
  return out;
}

std::string Status(EFI_STATUS s) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(s));
  return buf;
}

std::string Outcome(EFI_STATUS s, const CHAR16 *progress, const std::u16string &text) {
  if (progress == nullptr) return Status(s) + " at none";
  return Status(s) + " at " + std::to_string(progress - text.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: config_catalogue ROWS EXPECTED\n";
    return 2;
  }
  ConfigPathBoot cp;
  cp.Start();
  EFI_HII_CONFIG_ACCESS_PROTOCOL *access = cp.Access(setup::testing::kAdvanced);
  EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = cp.routing().Protocol();
  if (access == nullptr || routing == nullptr) {
    std::cerr << "config_catalogue: the setup driver did not start\n";
    return 1;
  }
  // A store that exists from the start and one the driver creates on its first write.
  struct Store {
    const char16_t *name;
    const char *ascii;
    uint16_t size;
  } stores[] = {{u"PlatformSupport", "PlatformSupport", 39}, {u"ZV_BootOptions", "ZV_BootOptions", 6}};
  std::u16string other = cp.PathText(setup::testing::kAdvanced);
  other.replace(other.size() - 10, 2, u"77");  // a device nobody has
  std::ofstream rows(argv[1]), expected(argv[2]);
  size_t n = 0;
  for (const Store &store : stores) {
    std::u16string header = cp.Header(setup::testing::kAdvanced, SetupVariableGuid, store.name);
    for (bool response : {false, true}) {
      for (const auto &row : sim::hiitest::MalformedConfigCatalogue(header, other, store.size, response)) {
        std::string direct = "-";
        CHAR16 *text = const_cast<CHAR16 *>(row.text.c_str());
        if (!row.routingOnly) {
          EFI_STRING progress = nullptr, results = nullptr;
          EFI_STATUS s = response ? access->RouteConfig(access, text, &progress)
                                  : access->ExtractConfig(access, text, &progress, &results);
          direct = Outcome(s, progress, row.text);
          if (results) PoolFree(results);
        }
        EFI_STRING progress = nullptr, results = nullptr;
        EFI_STATUS s = response ? routing->RouteConfig(routing, text, &progress)
                                : routing->ExtractConfig(routing, text, &progress, &results);
        std::string routed = Outcome(s, progress, row.text);
        if (results) PoolFree(results);
        ++n;
        rows << (response ? 'R' : 'E') << ' ' << store.ascii << ' ' << (row.routingOnly ? 1 : 0) << ' '
             << Escape(row.text) << '\t' << row.name << '\n';
        expected << "CATALOGUE " << n << ' ' << (response ? "Route" : "Extract") << ' ' << store.ascii << ' '
                 << row.name << ": direct " << direct << ", routed " << routed << '\n';
      }
    }
  }
  rows.close();
  expected.close();
  if (!rows || !expected) {
    std::cerr << "config_catalogue: cannot write the output files\n";
    return 1;
  }
  std::cerr << "config_catalogue: " << n << " rows\n";
  return 0;
}
