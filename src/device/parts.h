// The AVR parts whose flash the serial programming interface writes a page
// at a time: sizes and signatures as avr-gcc and avr-libc describe them,
// times and short names as avrdude.conf gives them. The table is generated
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
  const char* name;   // as avr-gcc's -mmcu spells it: "atmega328p"
  const char* alias;  // avrdude's id, which users type: "m328p"; "" if it has none
  std::uint32_t flash_bytes;
  std::uint16_t page_words;  // the page buffer; a page write writes this many words
  std::uint32_t eeprom_bytes;
  std::uint16_t eeprom_page_bytes;        // 0: written a byte at a time only
  std::array<std::uint8_t, 3> signature;  // 00 00 00 where avr-libc gives none
  // How long the chip is busy, in microseconds, after Write Program Memory
  // Page, Chip Erase and an EEPROM write: what it ignores meanwhile is lost.
  std::uint32_t page_write_us;
  std::uint32_t chip_erase_us;
  std::uint32_t eeprom_write_us;
  /// avrdude.conf gives no time for some of them: the table's largest stands in.
  bool times_estimated;
};

/// The device the converter writes for when no part is named: 32-word pages,
/// the 64 Ki words that 16-bit word addresses reach, the 64 KiB of EEPROM
/// that 16-bit byte addresses reach, written a byte at a time, and the
/// largest times of the table, so that its waits hold for any part.
extern const Part kGenericDevice;

/// Whether avr-libc gives the part's signature.
bool has_signature(const Part& part);

/// Every part of the table, in the order of their names.
struct PartRange {
  const Part* first;
  const Part* last;
  const Part* begin() const { return first; }
  const Part* end() const { return last; }
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};
PartRange all_parts();

/// The part of that name or alias, or nullptr. Names compare without regard
/// to case.
const Part* find_part(std::string_view name);

/// Up to `count` parts of the table whose name or alias is closest to `name`
/// (by edit distance), the closest first, for a "did you mean" message.
std::vector<const Part*> closest_parts(std::string_view name, std::size_t count = 3);

/// What both programs say of a name the table lacks: "unknown part NAME; did
/// you mean A, B or C? (meldotub-check --list-parts shows every part)".
std::string unknown_part_message(std::string_view name);

/// Reads the value of --part, as both programs do: `part` the part of that
/// name, and empty; or what is wrong, unknown_part_message.
std::string read_part(std::string_view name, const Part*& part);

/// What --list-parts prints: a heading and one line a part, each ending in a
/// line end, and a note on the times marked as estimated.
std::string parts_listing();

}  // namespace meldotub
