#pragma once

namespace meldotub {

/// The value of an upper-case hexadecimal digit: "0" to "9" give 0 to 9, "A"
/// to "F" give 10 to 15. Every other character, lower-case "a" to "f"
/// included, gives 0: the converter decodes only the digits its own tools
/// write, and stored bit streams depend on exactly that.
constexpr int hex_digit_value(int character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return 0;
}

}  // namespace meldotub
