// Time on the wire. Every byte of the bit stream is one bit clocked into the
// chip, so at a rate of N bits per second a stream of B bytes takes B / N
// seconds, and a wait is so many bits of it.
#pragma once

#include <cstdint>
#include <string>

#include "format/chip_clock.h"

namespace meldotub {

/// After reset the chip must settle before Programming Enable: 20 ms, as the
/// datasheets ask.
constexpr std::uint32_t kResetSettleUs = 20000;

/// The bits of one instruction: a Read Program Memory sent as a wait.
constexpr std::uint32_t kInstructionBits = 32;

/// How much faster than the rate it is made for a stream may be sent and
/// still keep every wait: a sender's clock is rarely exact (a 16 MHz UART
/// set to 115,200 baud runs at 117,647, 2.1 % fast).
constexpr std::uint32_t kRateMarginPercent = MELDOTUB_SENDER_CLOCK_MARGIN;

/// The rate a stream made for `bit_rate` waits for: kRateMarginPercent
/// faster, rounded up.
std::uint32_t rate_with_margin(std::uint32_t bit_rate);

/// The fastest bit rate a chip clocked at `chip_clock` hertz follows: sent
/// kRateMarginPercent fast, the rate stays below a quarter of the clock (a
/// sixth from kFastChipClock up, by the clock as given). A clock not
/// `clock_given` is a fresh chip's oscillator, which may run
/// kFactoryClockMarginPercent slow besides.
constexpr std::uint32_t fastest_bit_rate(std::uint32_t chip_clock, bool clock_given) {
  const std::uint64_t divisor = chip_clock >= kFastChipClock ? 6 : 4;
  // In hundredths of a hertz: rate * (100 + sender's margin) * divisor must
  // stay below it.
  const std::uint64_t slowest =
      std::uint64_t{chip_clock} * (100 - (clock_given ? 0 : kFactoryClockMarginPercent));
  return slowest == 0
             ? 0
             : static_cast<std::uint32_t>((slowest - 1) / (divisor * (100 + kRateMarginPercent)));
}

static_assert(fastest_bit_rate(1000000, false) == 214285 &&
                  fastest_bit_rate(1000000, true) == 238095 &&
                  fastest_bit_rate(16000000, true) == 2539682,
              "a quarter below 12 MHz, a sixth from there, with both margins");

/// The margins fastest_bit_rate allows, in words: "allowing a fresh chip's
/// clock 10 % slow and the sender 5 % fast", or the sender's alone.
std::string clock_allowance(bool clock_given);

/// What is wrong with sending at `bit_rate` to a chip clocked at
/// `chip_clock` hertz, given or the default, in the words both programs use;
/// empty when nothing is.
std::string rate_against_clock(std::uint32_t bit_rate, std::uint32_t chip_clock, bool clock_given);

/// The bits that pass in `microseconds` at `bit_rate`, rounded up.
std::uint64_t bits_lasting(std::uint64_t microseconds, std::uint32_t bit_rate);

/// The instructions that let at least `microseconds` pass at `bit_rate`.
std::uint64_t instructions_lasting(std::uint64_t microseconds, std::uint32_t bit_rate);

/// A rate no wait limits, where a highest rate is asked: any rate.
constexpr std::uint32_t kAnyRate = 0xFFFFFFFF;

/// The highest rate, in bits per second, at which `bits` last at least
/// `microseconds`; kAnyRate when none passes or past it.
std::uint32_t highest_rate(std::uint64_t bits, std::uint64_t microseconds);

/// `bits` at `bit_rate` as a duration people read: "850 ms", "27.9 s",
/// "3 min 27 s", "2 h 26 min".
std::string duration_text(std::uint64_t bits, std::uint32_t bit_rate);

}  // namespace meldotub
