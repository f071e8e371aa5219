// The memories meldotub-check writes out for other tools when asked:
// --dump-flash, --dump-eeprom and --dump-fuses.
#pragma once

#include <cstdint>
#include <vector>

#include "check/options.h"
#include "device/memories.h"
#include "device/serial_programming.h"

namespace meldotub {

/// The dump of `memory` asked for (--dump-flash, --dump-eeprom); none for a
/// memory without a dump option.
const Dump& dump_of(const CheckOptions& options, MemoryId memory);

/// A dump must not replace a file it is checked against, nor the other dump:
/// false, told, before anything is written, when FILE leads through any link
/// to one of them.
bool dumps_may_replace(const CheckOptions& options);

/// Writes `memory` as Intel HEX at `base` when the name ends in ".hex" (any
/// case), else the raw bytes; false, told, when it cannot. Nothing asked
/// for: nothing written.
bool write_dump(const Dump& dump, const std::vector<std::uint8_t>& memory, std::uint32_t base);

/// Writes the memory of `row` as the stream leaves it, as above, at the
/// row's place in avr-gcc's Intel HEX; of a memory of settings (the fuses,
/// the lock byte), only the bytes the stream writes there (a raw dump
/// holds every byte, at its place).
bool write_dump(const Dump& dump, const Memory& row, const MemoryCells& cells);

/// --dump-fuses: the fuse and lock bytes the stream writes, as Intel HEX at
/// 0x820000 and 0x830000 as avr-gcc lays them out, whatever FILE's name; a
/// byte not written is left out.
bool write_settings_dump(const Dump& dump, const DeviceModel& device);

}  // namespace meldotub
