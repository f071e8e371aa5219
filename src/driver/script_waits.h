// The waits of the script for the rate at which its stream reaches the chip.
#pragma once

#include "driver/options.h"
#include "stages/stages.h"

namespace meldotub {

/// Without a bit rate, the waits the script always had. With one, as many
/// Read Program Memory instructions as make the part's times pass (the
/// generic device's, the largest of all, when no part is named): 20 ms from
/// the stream's start to the first Programming Enable, the erase time after
/// Chip Erase (never fewer than two), the page-write time after each page
/// write, and the EEPROM write time after each EEPROM write.
ScriptWaits script_waits(const Options& options);

}  // namespace meldotub
