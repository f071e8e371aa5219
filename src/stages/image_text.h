// What every image text has in common, however its lines were placed.
#pragma once

#include "format/sizes.h"
#include "io/streams.h"

namespace meldotub {

/// Ends an image text: four lines of 32 "F", 64 bytes of 0xFF, one whole
/// page of 32 words, which completes the page the data leaves partly filled.
inline void write_closing_lines(TextWriter& out) {
  constexpr const char* kClosingLine = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n";
  for (int i = 0; i < 4; ++i) write_text(out, kClosingLine);
}

}  // namespace meldotub
