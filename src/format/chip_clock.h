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

namespace meldotub {

constexpr std::uint32_t kDefaultChipClock = MELDOTUB_DEFAULT_CHIP_CLOCK;

/// From this clock up, each half of a bit needs three of the chip's cycles.
constexpr std::uint32_t kFastChipClock = 12000000;

/// The fastest bit rate a chip clocked at `chip_clock` hertz takes: below a
/// quarter of its clock, a sixth from kFastChipClock up.
constexpr std::uint32_t fastest_bit_rate(std::uint32_t chip_clock) {
  return chip_clock == 0 ? 0 : (chip_clock - 1) / (chip_clock >= kFastChipClock ? 6 : 4);
}

static_assert(fastest_bit_rate(1000000) == 249999 && fastest_bit_rate(16000000) == 2666666,
              "a quarter below 12 MHz, a sixth from there");

}  // namespace meldotub
