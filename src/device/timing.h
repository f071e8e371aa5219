// Time on the wire. Every byte of the bit stream is one bit clocked into the
// chip, so at a rate of N bits per second a stream of B bytes takes B / N
// seconds, and a wait is so many bits of it.
#pragma once

#include <cstdint>
#include <string>

namespace meldotub {

/// After reset the chip must settle before Programming Enable: 20 ms, as the
/// datasheets ask.
constexpr std::uint32_t kResetSettleUs = 20000;

/// The bits of one instruction: a Read Program Memory sent as a wait.
constexpr std::uint32_t kInstructionBits = 32;

/// How much faster than the rate it is made for a stream may be sent and
/// still keep every wait: a sender's clock is rarely exact (a 16 MHz UART
/// set to 115,200 baud runs at 117,647, 2.1 % fast).
constexpr std::uint32_t kRateMarginPercent = 5;

/// The rate a stream made for `bit_rate` waits for: kRateMarginPercent
/// faster, rounded up.
std::uint32_t rate_with_margin(std::uint32_t bit_rate);

/// What is wrong with sending at `bit_rate` to a chip clocked at
/// `chip_clock` hertz (format/chip_clock.h), in the words both programs use;
/// empty when nothing is.
std::string rate_against_clock(std::uint32_t bit_rate, std::uint32_t chip_clock);

/// The bits that pass in `microseconds` at `bit_rate`, rounded up.
std::uint64_t bits_lasting(std::uint64_t microseconds, std::uint32_t bit_rate);

/// The instructions that let at least `microseconds` pass at `bit_rate`.
std::uint64_t instructions_lasting(std::uint64_t microseconds, std::uint32_t bit_rate);

/// The highest rate, in bits per second, at which `bits` last at least
/// `microseconds` (capped at 2^32 - 1).
std::uint32_t highest_rate(std::uint64_t bits, std::uint64_t microseconds);

/// `bits` at `bit_rate` as a duration people read: "850 ms", "27.9 s",
/// "3 min 27 s", "2 h 26 min".
std::string duration_text(std::uint64_t bits, std::uint32_t bit_rate);

}  // namespace meldotub
