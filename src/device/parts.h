// The AVR parts whose flash the serial programming interface writes a page
// at a time, as avr-gcc and avr-libc describe them. The table is generated
// by tools/generate_parts_table.py; a test regenerates it and compares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meldotub {

struct Part {
  const char* name;  // as avr-gcc's -mmcu spells it: "atmega328p"
  std::uint32_t flash_bytes;
  std::uint16_t page_words;  // the page buffer; a page write writes this many words
  std::uint32_t eeprom_bytes;
  std::array<std::uint8_t, 3> signature;  // 00 00 00 where avr-libc gives none
};

/// The device the converter writes for when no part is named: 32-word pages
/// and the 64 Ki words that 16-bit word addresses reach.
constexpr Part kGenericDevice{"generic", 128 * 1024, 32, 0, {0, 0, 0}};

/// Every part of the table, in the order of their names.
struct PartRange {
  const Part* first;
  const Part* last;
  const Part* begin() const { return first; }
  const Part* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};
PartRange all_parts();

/// The part of that name, or nullptr. Names compare without regard to case.
const Part* find_part(std::string_view name);

/// Up to `count` names of the table closest to `name` (by edit distance),
/// the closest first, for a "did you mean" message.
std::vector<const Part*> closest_parts(std::string_view name, std::size_t count = 3);

/// What both programs say of a name the table lacks: "unknown part NAME; did
/// you mean A, B or C? (meldotub-check --list-parts shows every part)".
std::string unknown_part_message(std::string_view name);

}  // namespace meldotub
