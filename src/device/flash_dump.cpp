#include "device/flash_dump.h"

#include <algorithm>
#include <cstddef>

#include "format/hex_digits.h"

namespace meldotub {
namespace {

constexpr std::size_t kRowBytes = 16;

void append_byte(std::string& text, unsigned byte, unsigned& sum) {
  char digits[2];
  spell_two_digits(digits, static_cast<std::uint8_t>(byte));
  text.append(digits, sizeof digits);
  sum += byte;
}

// :LLAAAATT[DD...DD]CC and a line end.
void append_record(std::string& text, unsigned type, unsigned address, const std::uint8_t* data,
                   std::size_t count) {
  unsigned sum = 0;
  text += ':';
  append_byte(text, static_cast<unsigned>(count), sum);
  append_byte(text, address >> 8 & 0xFF, sum);
  append_byte(text, address & 0xFF, sum);
  append_byte(text, type, sum);
  for (std::size_t i = 0; i < count; ++i) append_byte(text, data[i], sum);
  append_byte(text, (0x100 - (sum & 0xFF)) & 0xFF, sum);
  text += "\r\n";
}

}  // namespace

std::string intel_hex_of_memory(const std::vector<std::uint8_t>& memory, std::uint32_t base) {
  std::string text;
  std::size_t upper = 0;  // the 64 KiB the records are in
  for (std::size_t offset = 0; offset < memory.size(); offset += kRowBytes) {
    const std::size_t count = std::min(kRowBytes, memory.size() - offset);
    const std::uint8_t* row = memory.data() + offset;
    if (std::all_of(row, row + count, [](std::uint8_t byte) { return byte == 0xFF; })) continue;
    const std::size_t at = base + offset;
    if (at >> 16 != upper) {
      upper = at >> 16;
      const std::uint8_t upper_bytes[2] = {static_cast<std::uint8_t>(upper >> 8),
                                           static_cast<std::uint8_t>(upper)};
      append_record(text, 0x04, 0, upper_bytes, 2);
    }
    append_record(text, 0x00, static_cast<unsigned>(at & 0xFFFF), row, count);
  }
  append_record(text, 0x01, 0, nullptr, 0);
  return text;
}

}  // namespace meldotub
