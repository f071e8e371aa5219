#include "device/timing.h"

#include "io/voice.h"

namespace meldotub {

std::uint32_t rate_with_margin(std::uint32_t bit_rate) {
  const std::uint64_t faster = (std::uint64_t{bit_rate} * (100 + kRateMarginPercent) + 99) / 100;
  return faster > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(faster);
}

std::string clock_allowance(bool clock_given) {
  if (clock_given) return text_of("allowing the sender %u %% fast", kRateMarginPercent);
  return text_of("allowing a fresh chip's clock %u %% slow and the sender %u %% fast",
                 kFactoryClockMarginPercent, kRateMarginPercent);
}

std::string rate_against_clock(std::uint32_t bit_rate, std::uint32_t chip_clock, bool clock_given) {
  const std::uint32_t fastest = fastest_bit_rate(chip_clock, clock_given);
  if (bit_rate <= fastest) return std::string();
  return text_of(
      "--bit-rate %u is not below %s of the chip's clock of %u Hz (--chip-clock), %s: at most %u "
      "bits per second",
      bit_rate, chip_clock >= kFastChipClock ? "a sixth" : "a quarter", chip_clock,
      clock_allowance(clock_given).c_str(), fastest);
}

std::uint64_t bits_lasting(std::uint64_t microseconds, std::uint32_t bit_rate) {
  return (microseconds * bit_rate + 999999) / 1000000;
}

std::uint64_t instructions_lasting(std::uint64_t microseconds, std::uint32_t bit_rate) {
  return (bits_lasting(microseconds, bit_rate) + kInstructionBits - 1) / kInstructionBits;
}

std::uint32_t highest_rate(std::uint64_t bits, std::uint64_t microseconds) {
  if (microseconds == 0) return kAnyRate;
  const std::uint64_t rate = bits * 1000000 / microseconds;
  return rate > kAnyRate ? kAnyRate : static_cast<std::uint32_t>(rate);
}

std::string duration_text(std::uint64_t bits, std::uint32_t bit_rate) {
  const double seconds = static_cast<double>(bits) / static_cast<double>(bit_rate);
  if (seconds < 1) return text_of("%.0f ms", seconds * 1000);
  if (seconds < 60) return text_of("%.1f s", seconds);
  if (seconds < 3600)
    return text_of("%u min %u s", static_cast<unsigned>(seconds / 60),
                   static_cast<unsigned>(seconds) % 60);
  return text_of("%u h %u min", static_cast<unsigned>(seconds / 3600),
                 static_cast<unsigned>(seconds / 60) % 60);
}

}  // namespace meldotub
