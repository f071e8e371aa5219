// A strict Intel HEX reader: the firmware image a file means and every
// problem with the file, including what meldotub will make of its records
// (check/layout.h), within a bound of memory whatever the file's size.
//
// It reads the file through a TextReader, as meldotub does: CR is dropped
// wherever it stands and a byte 0x1A ends the text, so both programs see the
// same lines. It keeps the image and one line at a time, never the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/line_map.h"
#include "check/problem.h"
#include "io/streams.h"

namespace meldotub {

struct HexImage {
  std::uint32_t flash_bytes = 0;
  /// The image: what the file defines, 0xFF (erased) elsewhere.
  std::vector<std::uint8_t> bytes;
  /// The line that defines each byte; 0 where none does.
  LineMap line_of;
  /// avr-gcc's EEPROM section, at 0x810000, byte for byte: the data, 0xFF
  /// where the file defines none, and the line that defines each byte, 0
  /// where none does. Empty when the file has no EEPROM data.
  std::vector<std::uint8_t> eeprom;
  std::vector<std::uint32_t> eeprom_line_of;
  /// The strict reader's and the layout's problems, in line order.
  ProblemList problems;
  std::size_t lines = 0;
};

/// Reads `in` to its end, for a flash of `flash_bytes`. Record types 00
/// data, 01 end of file, 02 extended segment address, 03 start segment
/// address, 04 extended linear address and 05 start linear address are
/// understood; digits may be lower case. Tells bad characters, records too
/// short or too long, bad checksums, lower-case digits in the fields meldotub
/// reads, unknown types, wrong lengths for a type, overlapping data, data
/// beyond the flash or in avr-gcc's other memories, records after the end of
/// file and a missing end of file; then the layout problems.
HexImage read_hex(TextReader& in, std::uint32_t flash_bytes);

/// Opens the file `name`, reads it with read_hex into `image` and closes it.
/// Gives 0, or the cause of the step that failed (platform::error_message),
/// which `action` then names: "open" or "read".
int read_hex_file(const char* name, std::uint32_t flash_bytes, HexImage& image,
                  const char*& action);

}  // namespace meldotub
