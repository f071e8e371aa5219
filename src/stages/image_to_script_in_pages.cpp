#include <cstdint>

#include "stages/script_lines.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

// Load Extended Address Byte, 4D 00 hh 00: the bits of the word address above
// the 16 that the load and write instructions carry, for parts of more than
// 128 KiB. It holds until the next one, so one before the first word of each
// block of 65,536 words is enough: no page spans two blocks.
constexpr const char* kExtendedAddress = "4D%04X00\n";
constexpr std::uint32_t kBlockWords = 65536;

}  // namespace

void convert_image_to_script_in_pages(TextReader& in, TextWriter& out, const ScriptLayout& layout) {
  write_text(out, script::kPreamble);
  const std::uint32_t page_words = layout.page_words;
  std::uint32_t address = 0;
  while (address < layout.flash_words) {
    const int c1 = read_char(in);
    if (c1 == end_of_input) break;
    if (c1 == '\n') continue;  // line ends are passed over only between words
    if (layout.extended_addresses && address % kBlockWords == 0)
      write_format(out, kExtendedAddress, static_cast<std::uint16_t>(address / kBlockWords));
    if (!script::convert_word(c1, static_cast<std::uint16_t>(address), in, out)) return;
    ++address;
    if (address % page_words == 0)
      script::write_page_block(out, static_cast<std::uint16_t>(address - page_words));
  }
  // The last page's words are in the page buffer: write them too.
  if (address % page_words != 0)
    script::write_page_block(out, static_cast<std::uint16_t>(address - address % page_words));
}

}  // namespace meldotub
