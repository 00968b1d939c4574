// The variable-store file is read back from disk: any text must be rejected or decoded
// into records that encode and decode to the same records.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<sim::Variable> records;
  std::string error;
  if (!sim::NvStore::Decode(text, &records, &error)) return 0;
  std::vector<sim::Variable> again;
  if (!sim::NvStore::Decode(sim::NvStore::Encode(records), &again, &error)) std::abort();
  if (again.size() != records.size()) std::abort();
  for (size_t i = 0; i < records.size(); ++i) {
    if (again[i].name != records[i].name || again[i].data != records[i].data ||
        again[i].attributes != records[i].attributes || !GuidEquals(again[i].guid, records[i].guid))
      std::abort();
  }
  return 0;
}
