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

}  // namespace meldotub
