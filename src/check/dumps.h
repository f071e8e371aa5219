// The memories meldotub-check writes out for other tools when asked:
// --dump-flash and --dump-eeprom.
#pragma once

#include <cstdint>
#include <vector>

#include "check/options.h"
#include "device/memories.h"

namespace meldotub {

/// The dump of `memory` asked for (--dump-flash, --dump-eeprom).
const Dump& dump_of(const CheckOptions& options, MemoryId memory);

/// A dump must not replace a file it is checked against, nor the other dump:
/// false, told, before anything is written, when FILE leads through any link
/// to one of them.
bool dumps_may_replace(const CheckOptions& options);

/// Writes `memory` as Intel HEX at `base` when the name ends in ".hex" (any
/// case), else the raw bytes; false, told, when it cannot. Nothing asked
/// for: nothing written.
bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base);

}  // namespace meldotub
