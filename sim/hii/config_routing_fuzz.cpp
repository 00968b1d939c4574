// Configuration strings from outside through the simulated routing's parsers: ExtractConfig,
// RouteConfig, BlockToConfig, ConfigToBlock and GetAltConfig over the setup form sets, and
// the firmware-lax reading of the same text (which reaches outside a block by design, so
// only its parsing runs here: it reads nothing past the text). Byte 0 picks the entry
// point and whether a real store's header goes first; the rest is UCS-2 text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/hii/config_routing.h"
#include "sim/hii/testing/setup_form_sets.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static sim::Platform *platform = [] {
    sim::PlatformOptions o;
    o.quietFaults = true;
    auto *p = new sim::Platform(o);
    p->memory().SetQuarantineLimit(0);  // freed blocks' copies would outlive the input too
    return p;
  }();
  static sim::hiitest::SetupFormSets *sets = new sim::hiitest::SetupFormSets(*platform);
  static EFI_HII_CONFIG_ROUTING_PROTOCOL *routing = platform->Get<sim::ConfigRouting>()->Protocol();
  if (size < 1) return 0;
  std::u16string text;
  if (data[0] & 0x10) text = sets->advanced().Header("ZV_BootOptions");
  for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  EFI_STRING progress = nullptr, out = nullptr;
  uint8_t block[8] = {};
  UINTN blockSize = sizeof block;
  switch (data[0] & 7) {
    case 0: routing->ExtractConfig(routing, text.data(), &progress, &out); break;
    case 1: routing->RouteConfig(routing, text.data(), &progress); break;
    case 2: routing->BlockToConfig(routing, text.data(), block, blockSize, &out, &progress); break;
    case 3: routing->ConfigToBlock(routing, text.data(), block, &blockSize, &progress); break;
    default: routing->GetAltConfig(routing, text.data(), nullptr, nullptr, nullptr, nullptr, &out); break;
  }
  if (out) platform->BootServices()->FreePool(out);
  {
    std::vector<sim::ConfigRequestText> parsed;
    size_t errorAt = 0;
    sim::ParseMultiConfig(text.data(), text.size(), data[0] & 8 ? sim::ConfigBody::Response : sim::ConfigBody::Request,
                          parsed, errorAt, sim::BlockNumbers::Lax);
    if (errorAt > text.size()) __builtin_trap();
  }
  // The drivers log every call for tests; one platform serves every input, so the logs
  // go with the input (libFuzzer takes memory an input keeps for a leak to look for, and
  // that search would cost the target most of its time).
  for (auto &driver : sets->drivers) {
    driver->extracts.clear();
    driver->routes.clear();
    driver->written.clear();
    driver->callbacks.clear();
  }
  // Progress stays inside what was handed in.
  if (progress && (progress < text.data() || progress > text.data() + text.size())) __builtin_trap();
  return 0;
}
