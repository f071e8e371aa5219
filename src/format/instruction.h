// One AVR serial programming instruction: four bytes, sent first byte first,
// each most significant bit first. The script spells each as a line of eight
// hexadecimal digits; the bit stream as 32 bytes, one a bit.
#pragma once

#include <array>
#include <cstdint>

namespace meldotub {

using Instruction = std::array<std::uint8_t, 4>;

/// The instruction's 32 bits, its first byte the highest.
constexpr std::uint32_t bits_of(const Instruction& instruction) {
  return std::uint32_t{instruction[0]} << 24 | std::uint32_t{instruction[1]} << 16 |
         std::uint32_t{instruction[2]} << 8 | instruction[3];
}

constexpr Instruction instruction_of(std::uint32_t bits) {
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

/// An instruction's pattern as avrdude.conf writes one, 32 marks from the
/// first byte's most significant bit: 0 and 1 are fixed, `a` carries an
/// address bit, `i` a bit of the value written, `o` one of the value read,
/// `x` anything (sent as 0). An `a` carries the address bit of its place in
/// the second and third bytes (bit 15 at the second byte's top, bit 0 at the
/// third byte's bottom), of whatever address the instruction takes: a byte
/// address of the EEPROM, a word address of the flash, the bits above 16 of
/// one for Load Extended Address Byte. Dots and spaces between the marks are
/// for the eye. Marks that are not 32 make no pattern: all zero, none known.
struct InstructionPattern {
  std::uint32_t fixed = 0;    // the 0 and 1 bits
  std::uint32_t ones = 0;     // the fixed bits that are 1
  std::uint32_t address = 0;  // `a`
  std::uint32_t input = 0;    // `i`

  constexpr InstructionPattern() = default;
  // Not explicit: the parts table spells each pattern as avrdude.conf does.
  constexpr InstructionPattern(const char* marks) {
    unsigned count = 0;
    for (; *marks != '\0'; ++marks) {
      if (*marks == '.' || *marks == ' ') continue;
      if (count++ == 32) break;
      fixed <<= 1;
      ones <<= 1;
      address <<= 1;
      input <<= 1;
      fixed |= *marks == '0' || *marks == '1' ? 1u : 0u;
      ones |= *marks == '1' ? 1u : 0u;
      address |= *marks == 'a' ? 1u : 0u;
      input |= *marks == 'i' ? 1u : 0u;
    }
    if (count != 32) fixed = ones = address = input = 0;
  }
};

/// Whether the pattern is one: every instruction has fixed bits.
constexpr bool is_known(const InstructionPattern& pattern) {
  return pattern.fixed != 0;
}

/// The instruction of `pattern` for `address` and the value `data`: its
/// fixed bits, the address's bits where it has `a`, the value's where the
/// fourth byte has `i`, and every other bit 0.
constexpr std::uint32_t compose(const InstructionPattern& pattern, std::uint32_t address,
                                std::uint8_t data = 0) {
  return pattern.ones | (address << 8 & pattern.address) | (data & pattern.input);
}

/// Whether `instruction` holds the pattern's fixed bits.
constexpr bool holds_fixed_bits(const InstructionPattern& pattern, const Instruction& instruction) {
  return (bits_of(instruction) & pattern.fixed) == pattern.ones;
}

}  // namespace meldotub
