// The waits of the script for the rate at which its stream reaches the chip.
#pragma once

#include <cstdint>

#include "driver/options.h"
#include "stages/stages.h"

namespace meldotub {

/// Without a bit rate, the waits the script always had. With one, as many
/// Read Program Memory instructions as make the part's times pass at that
/// rate and up to kRateMarginPercent faster (the
/// generic device's, the largest of all, when no part is named): 20 ms from
/// the stream's start to the first Programming Enable, the erase time after
/// Chip Erase (never fewer than two) and the page-write time after each page
/// write.
ScriptWaits script_waits(const Options& options);

/// The reads after each write of a memory past the flash that keeps the part
/// busy for `write_us`: one without a bit rate, else as many as that time
/// takes at `bit_rate` with its margin.
std::uint32_t write_wait(std::uint32_t write_us, std::uint32_t bit_rate);

}  // namespace meldotub
