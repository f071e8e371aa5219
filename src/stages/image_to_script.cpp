#include <cstdint>

#include "format/sizes.h"
#include "stages/script_lines.h"
#include "stages/stages.h"

namespace meldotub {

namespace {

// After the word at `address`: the page's block once its last word is in.
// 16 bits of word address cover 128 KiB; a longer image wraps to word 0.
void end_word(TextWriter& out, std::uint16_t& address, const ScriptWaits& waits) {
  ++address;
  if (address % kGenericPageWords == 0)
    script::write_page_block(out, static_cast<std::uint16_t>(address - kGenericPageWords), waits);
}

}  // namespace

// The script of the default conversion (no part named, not by address): a
// page written after every 32nd word, the generic device's page, whatever the
// chip. Paging for a part is image_to_script_in_pages.cpp's.
void convert_image_to_script(TextReader& in, TextWriter& out, const ScriptWaits& waits) {
  script::write_preamble(out, waits);
  std::uint16_t address = 0;
  for (;;) {
    const int c1 = read_char(in);
    if (c1 == end_of_input) return;
    if (c1 == '\n') continue;  // line ends are passed over only between words
    if (!script::convert_word(c1, address, in, out)) return;
    end_word(out, address, waits);
  }
}

void convert_image_to_script(TextReader& in, TextWriter& out) {
  convert_image_to_script(in, out, ScriptWaits{});
}

}  // namespace meldotub
