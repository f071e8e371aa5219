// The three conversion stages. Each reads its reader until end_of_input in a
// single pass and writes while it reads, in constant memory. A stage never
// opens, closes or flushes a stream and reports nothing: it converts whatever
// it is given, malformed input included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/streams.h"

namespace meldotub {

/// Stage 1: Intel HEX records to image text, the data characters of every
/// data record one record to a line, filled with "F" to 32 characters, then
/// four lines of 32 "F".
void convert_hex_to_image(TextReader& in, TextWriter& out);

/// Stage 1 by address: the image text of `size` bytes of firmware that start
/// at address 0, in lines of 32 characters, the last line's rest filled with
/// "F", then the same four closing lines. The firmware was read beforehand.
void write_image_by_address(const std::uint8_t* firmware, std::size_t size, TextWriter& out);

/// Stage 2: image text to the programming script, which enables programming,
/// erases the chip, loads every 16-bit word (four image-text characters) by
/// two lines and writes each page of 32 words once its last word is loaded.
void convert_image_to_script(TextReader& in, TextWriter& out);

/// The page layout of a part, for the script.
struct ScriptLayout {
  std::uint16_t page_words = 32;      // a power of two
  bool extended_addresses = false;    // more than 128 KiB of flash
  std::uint32_t flash_words = 65536;  // a multiple of page_words
};

/// Stage 2 for a part: as convert_image_to_script, but a page is written after
/// its last word for the part's page size, a partly filled last page is
/// written at the end, and with extended addresses every block of 65,536
/// words is preceded by Load Extended Address Byte (4D 00 hh 00). Words past
/// the flash, such as the closing lines of an image that fills it, are left
/// out: on the chip they would wrap onto its first pages.
void convert_image_to_script_in_pages(TextReader& in, TextWriter& out, const ScriptLayout& layout);

/// Stage 3: programming script to the bit stream, four bytes 0x00 (1 bit) or
/// 0xFF (0 bit) per hexadecimal character, framed by a header and a trailer.
void convert_script_to_bits(TextReader& in, BinaryWriter& out);

}  // namespace meldotub
