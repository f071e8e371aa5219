#include <cstddef>

#include "format/hex_digits.h"
#include "stages/image_text.h"
#include "stages/stages.h"

namespace meldotub {

// Byte 16 x n + k of the firmware stands at characters 2k and 2k + 1 of line
// n, so every word lands at the word address its bytes have in the file.
void write_image_by_address(const std::uint8_t* firmware, std::size_t size, TextWriter& out) {
  char line[kImageLineCharacters + 1];
  line[kImageLineCharacters] = '\n';
  for (std::size_t start = 0; start < size; start += kImageLineBytes) {
    for (std::size_t i = 0; i < kImageLineBytes; ++i) {
      const std::uint8_t byte = start + i < size ? firmware[start + i] : 0xFF;
      spell_two_digits(line + 2 * i, byte);
    }
    write_text(out, line, sizeof line);
  }
  write_closing_lines(out);
}

}  // namespace meldotub
