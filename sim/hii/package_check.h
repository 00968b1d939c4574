// Structural checks of HII package lists as the simulated database applies them before
// accepting a list: every package length, every IFR op-code length and scope, every
// string block. A refusal names the byte offset and what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// A whole list (header, packages, END package last and exactly at PackageLength).
bool CheckPackageList(const uint8_t *data, size_t size, std::string &error);
// One package starting with its header; `size` bytes are available.
bool CheckPackage(const uint8_t *data, size_t size, std::string &error);
bool CheckFormPackage(const uint8_t *data, size_t size, std::string &error);
bool CheckStringPackage(const uint8_t *data, size_t size, std::string &error);

}  // namespace sim
