// The AVR parts meldotub knows: what a bit stream must respect to program one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meldotub {

struct Part {
  const char* name;  // lower case, as avr-gcc's -mmcu spells it
  std::uint32_t flash_bytes;
  std::uint16_t page_words;
  std::uint32_t eeprom_bytes;
  std::array<std::uint8_t, 3> signature;
};

/// The part named `name` (any case), or nullptr.
const Part* find_part(std::string_view name);

/// Up to three known names closest to `name`, closest first.
std::vector<std::string> closest_part_names(std::string_view name);

}  // namespace meldotub
