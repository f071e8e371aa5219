#include "device/timing.h"

#include <cstdio>

namespace meldotub {

std::uint32_t rate_with_margin(std::uint32_t bit_rate) {
  const std::uint64_t faster = (std::uint64_t{bit_rate} * (100 + kRateMarginPercent) + 99) / 100;
  return faster > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(faster);
}

std::string clock_allowance(bool clock_given) {
  char text[100];
  if (clock_given)
    std::snprintf(text, sizeof text, "allowing the sender %u %% fast", kRateMarginPercent);
  else
    std::snprintf(text, sizeof text,
                  "allowing a fresh chip's clock %u %% slow and the sender %u %% fast",
                  kFactoryClockMarginPercent, kRateMarginPercent);
  return text;
}

std::string rate_against_clock(std::uint32_t bit_rate, std::uint32_t chip_clock, bool clock_given) {
  const std::uint32_t fastest = fastest_bit_rate(chip_clock, clock_given);
  if (bit_rate <= fastest) return std::string();
  char text[300];
  std::snprintf(text, sizeof text,
                "--bit-rate %u is not below %s of the chip's clock of %u Hz (--chip-clock), %s: "
                "at most %u bits per second",
                bit_rate, chip_clock >= kFastChipClock ? "a sixth" : "a quarter", chip_clock,
                clock_allowance(clock_given).c_str(), fastest);
  return text;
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
  char text[64];
  const double seconds = static_cast<double>(bits) / static_cast<double>(bit_rate);
  if (seconds < 1)
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
  else if (seconds < 60)
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%u min %u s", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds) % 60);
  else
    std::snprintf(text, sizeof text, "%u h %u min", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60) % 60);
  return text;
}

}  // namespace meldotub
