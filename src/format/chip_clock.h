// The clock the chip runs at while it is programmed. Serial programming
// shifts each bit in with a clock of the sender's, and the chip samples it
// with its own: each half of a bit must last more than two of the chip's
// cycles, three from 12 MHz up. A part fresh from the factory runs from its
// 8 MHz oscillator divided by 8, hence the default of 1 MHz.
#pragma once

#include <cstdint>

// Macros as well, so that the help texts, constants, spell the numbers.
#define MELDOTUB_DEFAULT_CHIP_CLOCK 1000000
// An AVR runs from a 32 kHz watch crystal up to 32 MHz.
#define MELDOTUB_LEAST_CHIP_CLOCK 32768
#define MELDOTUB_MOST_CHIP_CLOCK 32000000
// The margins of the rate limit, in percent: a fresh chip's oscillator may
// run slow by the first, any sender's clock fast by the second.
#define MELDOTUB_FACTORY_CLOCK_MARGIN 10
#define MELDOTUB_SENDER_CLOCK_MARGIN 5

namespace meldotub {

constexpr std::uint32_t kDefaultChipClock = MELDOTUB_DEFAULT_CHIP_CLOCK;

/// From this clock up, each half of a bit needs three of the chip's cycles.
constexpr std::uint32_t kFastChipClock = 12000000;

/// How slow a fresh chip's internal oscillator may run: the factory
/// calibrates it only to within 10 %. A clock the user gives is taken as
/// given: a crystal is far closer.
constexpr std::uint32_t kFactoryClockMarginPercent = MELDOTUB_FACTORY_CLOCK_MARGIN;

}  // namespace meldotub
