// The three conversion stages. Each reads its reader until end_of_input in a
// single pass and writes while it reads, in constant memory. A stage never
// opens, closes or flushes a stream and reports nothing: it converts whatever
// it is given, malformed input included.
#pragma once

#include "io/streams.h"

namespace meldotub {

/// Stage 1: Intel HEX records to image text, the data characters of every
/// data record one record to a line, filled with "F" to 32 characters, then
/// four lines of 32 "F".
void convert_hex_to_image(TextReader& in, TextWriter& out);

/// Stage 2: image text to the programming script, which enables programming,
/// erases the chip, loads every 16-bit word (four image-text characters) by
/// two lines and writes each page of 32 words once its last word is loaded.
void convert_image_to_script(TextReader& in, TextWriter& out);

/// Stage 3: programming script to the bit stream, four bytes 0x00 (1 bit) or
/// 0xFF (0 bit) per hexadecimal character, framed by a header and a trailer.
void convert_script_to_bits(TextReader& in, BinaryWriter& out);

}  // namespace meldotub
