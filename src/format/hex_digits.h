// How every program of the project spells a value in upper-case hexadecimal.
#pragma once

#include <cstdint>

namespace meldotub {

constexpr char kHexDigits[] = "0123456789ABCDEF";

/// The value of a hexadecimal digit of either case, 0 to 15; -1 for any
/// other character.
constexpr int hex_digit(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

/// Spells `byte` as two digits at `at` (no terminating zero).
inline void spell_two_digits(char* at, std::uint8_t byte) {
  at[0] = kHexDigits[byte >> 4];
  at[1] = kHexDigits[byte & 0xF];
}

/// Spells `value` as four digits at `at` (no terminating zero).
inline void spell_four_digits(char* at, std::uint16_t value) {
  spell_two_digits(at, static_cast<std::uint8_t>(value >> 8));
  spell_two_digits(at + 2, static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace meldotub
