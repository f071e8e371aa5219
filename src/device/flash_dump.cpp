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

// The next run of bytes in [first, end) to write as one record: the whole
// row unless it is all erased or, with `written`, each run of bytes written.
// Empty (first == last) when there is none.
void next_run(const std::vector<std::uint8_t>& memory, const ByteBits* written, std::size_t& first,
              std::size_t end, std::size_t& last) {
  if (written == nullptr) {
    const bool erased = std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(first),
                                    memory.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](std::uint8_t byte) { return byte == 0xFF; });
    if (erased) first = end;
    last = end;
    return;
  }
  while (first < end && !(*written)[first]) ++first;
  last = first;
  while (last < end && (*written)[last]) ++last;
}

}  // namespace

std::string intel_hex_of_memory(const std::vector<std::uint8_t>& memory, std::uint32_t base,
                                const ByteBits* written) {
  std::string text;
  std::size_t upper = 0;  // the 64 KiB the records are in
  for (std::size_t offset = 0; offset < memory.size(); offset += kRowBytes) {
    const std::size_t end = std::min(offset + kRowBytes, memory.size());
    std::size_t first = offset;
    std::size_t last = offset;
    for (next_run(memory, written, first, end, last); first != last;
         first = last, next_run(memory, written, first, end, last)) {
      const std::size_t at = base + first;
      if (at >> 16 != upper) {
        upper = at >> 16;
        const std::uint8_t upper_bytes[2] = {static_cast<std::uint8_t>(upper >> 8),
                                             static_cast<std::uint8_t>(upper)};
        append_record(text, 0x04, 0, upper_bytes, 2);
      }
      append_record(text, 0x00, static_cast<unsigned>(at & 0xFFFF), memory.data() + first,
                    last - first);
    }
  }
  append_record(text, 0x01, 0, nullptr, 0);
  return text;
}

}  // namespace meldotub
