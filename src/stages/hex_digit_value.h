#pragma once

#include "format/hex_digits.h"

namespace meldotub {

/// The value of an upper-case hexadecimal digit (a character 0 to 255): "0"
/// to "9" give 0 to 9, "A" to "F" give 10 to 15. Every other character,
/// lower-case "a" to "f" included, gives 0: the converter decodes only the
/// digits its own tools write, and stored bit streams depend on exactly that.
constexpr int hex_digit_value(int character) {
  const int value = hex_digit(character);
  return value < 0 || character >= 'a' ? 0 : value;
}

}  // namespace meldotub
