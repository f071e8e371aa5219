// A strict Intel HEX reader: the firmware image a file means, every problem
// with the file, and the records meldotub will copy, for the layout check.
//
// It reads the file through a TextReader, as meldotub does: CR is dropped
// wherever it stands and a byte 0x1A ends the text, so both programs see the
// same lines. It stores the image, one line at a time and never the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/problem.h"
#include "device/serial_programming.h"
#include "io/streams.h"

namespace meldotub {

/// The flash the 16-bit word addresses of the bit stream reach: 128 KiB.
constexpr std::size_t kFlashBytes = 2 * kFlashWords;

/// A well-formed record that meldotub copies into its image text.
struct DataRecord {
  std::size_t line = 0;
  std::uint32_t address = 0;  // of its first byte
  std::size_t length = 0;     // data bytes
  bool has_address = true;    // false for type 81, which is not Intel HEX
  bool line_ended = true;     // a line end follows: meldotub fills only such lines
};

struct HexImage {
  /// The image: what the file defines, 0xFF (erased) elsewhere.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kFlashBytes, 0xFF);
  /// The line that defines each byte; 0 where none does.
  std::vector<std::uint32_t> line_of = std::vector<std::uint32_t>(kFlashBytes, 0);
  /// Data records (types 00 and 81) in input order, also those after the end
  /// of file, which the image leaves out and meldotub still copies.
  std::vector<DataRecord> records;
  std::vector<Problem> problems;  // in line order
  std::size_t lines = 0;
};

/// Reads `in` to its end. Record types 00 data, 01 end of file, 02 extended
/// segment address, 03 start segment address, 04 extended linear address and
/// 05 start linear address are understood; digits may be lower case. Tells
/// bad characters, records too short or too long, bad checksums, lower-case
/// digits in the fields meldotub reads, unknown types, wrong lengths for a
/// type, overlapping data, data beyond 128 KiB, records after the end of file
/// and a missing end of file.
HexImage read_hex(TextReader& in);

}  // namespace meldotub
