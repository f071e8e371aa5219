#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/memories.h"
#include "format/hex_digits.h"
#include "format/sizes.h"
#include "stages/hex_digit_value.h"
#include "stages/script_lines.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

// Load Extended Address Byte, 4D 00 hh 00: the bits of the word address above
// the 16 that the load and write instructions carry, for parts of more than
// 128 KiB. It holds until the next one, so one before the first page written
// in each block of 65,536 words is enough: no page spans two blocks.
constexpr const char* kExtendedAddress = "4D%04X00\n";
constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;

// An instruction's second and third bytes for `address`, as `pattern` has
// them: where the script spells an address.
std::uint16_t address_bytes(const InstructionPattern& pattern, std::uint32_t address) {
  return static_cast<std::uint16_t>(compose(pattern, address) >> 8);
}

// One page of image text, four characters a word, as read: a line end that
// stands in a word is one of its characters, and is copied as such.
struct Page {
  std::vector<char> text;
  std::uint32_t first_word = 0;  // word address of the page's first word
  std::uint32_t words = 0;       // whole words held
};

// FFFF as the bit stream spells it: only an upper-case "F" gives the bits
// 1111, so a page of "ffff" words is not blank.
bool is_blank(const Page& page, std::size_t characters) {
  for (std::size_t i = 0; i < characters; ++i)
    if (hex_digit_value(page.text[i]) != 0xF) return false;
  return true;
}

script::LoadAddresses load_addresses(const FlashPatterns& patterns, std::uint32_t word) {
  return {address_bytes(patterns.load_low, word), address_bytes(patterns.load_high, word)};
}

void write_load_lines(TextWriter& out, const FlashPatterns& patterns, const Page& page) {
  for (std::uint32_t i = 0; i < page.words; ++i)
    script::write_word(out, load_addresses(patterns, page.first_word + i),
                       &page.text[4 * std::size_t{i}], 4);
}

// Where the pages of the script go: the block announced last, so that Load
// Extended Address Byte is sent only where a page of a new block is written.
struct PageWriter {
  const ScriptLayout& layout;
  TextWriter& out;
  std::uint32_t block_announced = kNoBlock;

  void announce_block(std::uint32_t word) {
    if (!layout.extended_addresses || word / kWordAddressWords == block_announced) return;
    block_announced = word / kWordAddressWords;
    write_format(out, kExtendedAddress,
                 address_bytes(layout.patterns.extended_address, block_announced));
  }
};

// Loads and writes the page held, unless Chip Erase has already left it so.
void write_page(PageWriter& writer, const Page& page) {
  if (page.words == 0 || is_blank(page, 4 * std::size_t{page.words})) return;
  writer.announce_block(page.first_word);
  const FlashPatterns& patterns = writer.layout.patterns;
  write_load_lines(writer.out, patterns, page);
  script::write_page_block(writer.out, address_bytes(patterns.write_page, page.first_word),
                           writer.layout.waits);
}

// The input ended inside a word: the page's words and the word's lines as far
// as they go, without a page write, as the script of 32-word pages leaves it.
void write_cut_word(PageWriter& writer, const Page& page, std::size_t characters) {
  writer.announce_block(page.first_word);
  write_load_lines(writer.out, writer.layout.patterns, page);
  const std::uint32_t word = page.first_word + page.words;
  script::write_word(writer.out, load_addresses(writer.layout.patterns, word),
                     &page.text[4 * page.words], characters);
}

// The instructions a page at a time takes: a load for each byte, one page
// write and its wait, for each page that holds a byte to write.
std::uint64_t page_instructions(const MemoryWrites& memory) {
  std::uint64_t instructions = 0;
  for (std::size_t first = 0; first < memory.bytes.size(); first += memory.page_bytes) {
    std::uint64_t loads = 0;
    for (std::size_t at = first; at < std::min(memory.bytes.size(), first + memory.page_bytes);
         ++at)
      if (writes_byte(memory, at)) ++loads;
    if (loads != 0) instructions += loads + 1 + memory.wait;
  }
  return instructions;
}

// Each page that holds a byte to write: its bytes loaded, then the page
// written, set apart by empty lines as the flash's page writes are.
void write_by_pages(TextWriter& out, const MemoryWrites& memory) {
  for (std::size_t first = 0; first < memory.bytes.size(); first += memory.page_bytes) {
    bool loaded = false;
    for (std::size_t at = first; at < std::min(memory.bytes.size(), first + memory.page_bytes);
         ++at) {
      if (!writes_byte(memory, at)) continue;
      script::write_instruction(
          out, memory.row->load_page(*memory.part, static_cast<std::uint32_t>(at - first),
                                     memory.bytes[at]));
      loaded = true;
    }
    if (!loaded) continue;
    write_char(out, '\n');
    script::write_instruction(
        out, memory.row->write_page(*memory.part, static_cast<std::uint32_t>(first)));
    script::write_reads(out, memory.wait);
    write_char(out, '\n');
  }
}

// Every byte the memory's data defines, 0xFF too: with the EESAVE fuse set,
// Chip Erase keeps the EEPROM as it was.
void write_memory(TextWriter& out, const MemoryWrites& memory) {
  std::uint64_t bytes = 0;
  for (std::size_t at = 0; at < memory.bytes.size(); ++at)
    if (writes_byte(memory, at)) ++bytes;
  if (bytes == 0) return;
  write_char(out, '\n');
  if (memory.page_bytes != 0 &&
      page_instructions(memory) < bytes * (1 + std::uint64_t{memory.wait}))
    return write_by_pages(out, memory);
  for (std::size_t at = 0; at < memory.bytes.size(); ++at) {
    if (!writes_byte(memory, at)) continue;
    script::write_instruction(
        out,
        memory.row->write_byte(*memory.part, static_cast<std::uint32_t>(at), memory.bytes[at]));
    script::write_reads(out, memory.wait);
  }
}

}  // namespace

void convert_image_to_script_in_pages(TextReader& in, TextWriter& out, const ScriptLayout& layout) {
  script::write_preamble(out, layout.waits, layout.erase);
  PageWriter writer{layout, out};
  Page page;
  page.text.resize(4 * std::size_t{layout.page_words});
  std::uint32_t address = 0;
  while (address < layout.flash_words) {
    const int c1 = read_char(in);
    if (c1 == end_of_input) break;
    if (c1 == '\n') continue;  // line ends are passed over only between words
    const std::size_t read = script::read_word(c1, in, &page.text[4 * std::size_t{page.words}]);
    if (read < 4) return write_cut_word(writer, page, read);
    ++address;
    if (++page.words < layout.page_words) continue;
    write_page(writer, page);
    page.first_word = address;
    page.words = 0;
  }
  // A partly filled last page is written too: the rest of its buffer is
  // erased, FFFF, as the rest of the image is.
  write_page(writer, page);
  for (const MemoryWrites& memory : layout.memories) write_memory(out, memory);
}

bool writes_byte(const MemoryWrites& memory, std::size_t at) {
  const Memory& row = *memory.row;
  return memory.defined[at] &&
         (row.left_unwritten == nullptr ||
          !row.left_unwritten(*memory.part, static_cast<std::uint32_t>(at), memory.bytes[at]));
}

}  // namespace meldotub
