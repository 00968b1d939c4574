// What the simulated browser and routing need to know of a question read from compiled
// forms (tools/formsdump's model): how many bytes it stores, its value type as callbacks
// see it, and its default.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/formsdump/ifr_reader.h"

namespace sim {

// Bytes the question keeps in its varstore; 0 for questions without storage (actions,
// links, the browser's own date and time, and kinds the browser does not edit).
int QuestionWidth(const formsdump::Item &q);

// EFI_IFR_TYPE_* of the question's value in Callback.
uint8_t QuestionValueType(const formsdump::Item &q);

// The default of a default store (the standard store is 0), or none.
std::optional<uint64_t> QuestionDefault(const formsdump::Item &q, uint16_t defaultStore);

// True when the question's stored value is the browser's clock (date and time).
bool QuestionIsClock(const formsdump::Item &q);

}  // namespace sim
