#pragma once

#include <array>

namespace meldotub {

namespace detail {

// Every byte's digit value, looked up rather than worked out: the two ranges
// would cost a branch per character, and in random data digits and letters
// come in no order a branch predictor could learn.
constexpr std::array<unsigned char, 256> tabulate_hex_digits() {
  std::array<unsigned char, 256> values{};
  for (unsigned char digit = 0; digit < 10; ++digit) values['0' + digit] = digit;
  for (unsigned char letter = 0; letter < 6; ++letter) values['A' + letter] = 10 + letter;
  return values;
}
inline constexpr std::array<unsigned char, 256> kHexDigitValues = tabulate_hex_digits();

}  // namespace detail

/// The value of an upper-case hexadecimal digit (a character 0 to 255): "0"
/// to "9" give 0 to 9, "A" to "F" give 10 to 15. Every other character,
/// lower-case "a" to "f" included, gives 0: the converter decodes only the
/// digits its own tools write, and stored bit streams depend on exactly that.
constexpr int hex_digit_value(int character) {
  return detail::kHexDigitValues[static_cast<unsigned char>(character)];
}

}  // namespace meldotub
