// The variable-store file is read back from disk: any text must be refused or decoded into
// records the store can hold (Check) that encode and decode to the same records. Most
// random texts fail the checksum, so each input is also tried with its correct checksum
// line appended, which takes the records' parsing and checks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/variables.h"

namespace {

void DecodeAndCheck(const std::string &text) {
  std::vector<sim::Variable> records;
  std::string error;
  if (!sim::NvStore::Decode(text, &records, &error)) return;
  if (!sim::NvStore::Check(records, &error)) std::abort();
  std::vector<sim::Variable> again;
  if (!sim::NvStore::Decode(sim::NvStore::Encode(records), &again, &error)) std::abort();
  if (again.size() != records.size()) std::abort();
  for (size_t i = 0; i < records.size(); ++i) {
    if (again[i].name != records[i].name || again[i].data != records[i].data ||
        again[i].attributes != records[i].attributes || !GuidEquals(again[i].guid, records[i].guid))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  DecodeAndCheck(text);
  char line[24];
  std::snprintf(line, sizeof(line), "checksum %08x\n", sim::NvStore::Crc32(text));
  DecodeAndCheck(text + line);
  return 0;
}
