#include "hex/judgement.h"

#include <algorithm>
#include <cstring>

#include "hex/problem.h"

namespace meldotub {
namespace {

// The flash is compared on every conversion, whole: the bytes at once, then
// byte by byte only where they differ; the bytes the file defines a word of
// the line map's bitmap at a time.
void compare_flash(const HexImage& image, const MemoryCells& flash, MemoryComparison& result) {
  const std::size_t size = std::min(image.bytes.size(), flash.bytes.size());
  if (std::memcmp(image.bytes.data(), flash.bytes.data(), size) != 0) {
    for (std::size_t at = 0; at < size; ++at) {
      if (flash.bytes[at] == image.bytes[at]) continue;
      if (result.differing++ == 0) result.first_differing = at;
    }
  }
  const std::vector<std::uint64_t>& defined = image.line_of.defined;
  for (std::size_t word = 0; word < defined.size(); ++word) {
    if (defined[word] == 0) continue;
    for (std::size_t at = 64 * word; at < std::min(size, 64 * word + 64); ++at) {
      if ((defined[word] >> (at % 64) & 1) == 0 || flash.written[at]) continue;
      if (result.unwritten++ == 0) result.first_unwritten = at;
    }
  }
  result.has_data = any_defined(image.line_of, 0, image.line_of.size());
}

void compare_memory(const HexImage& image, MemoryId memory, const MemoryCells& cells,
                    MemoryComparison& result) {
  const std::size_t size = cells.bytes.size();
  for (std::size_t at = 0; at < std::max(size, data_reach(image, memory)); ++at) {
    const bool defined = defining_line(image, memory, at) != 0;
    result.has_data = result.has_data || defined;
    if (at >= size) {
      if (defined && result.beyond++ == 0) result.first_beyond = at;
      continue;
    }
    if (defined && !cells.written[at] && result.unwritten++ == 0) result.first_unwritten = at;
    if (cells.bytes[at] != expected_byte(image, memory, at) && result.differing++ == 0)
      result.first_differing = at;
  }
}

}  // namespace

std::array<MemoryComparison, kMemoryCount> compare_memories(const HexImage& image,
                                                            const DeviceModel& device) {
  std::array<MemoryComparison, kMemoryCount> results{};
  for (const Memory& row : kMemories) {
    const MemoryCells& cells = device.memory[row.id];
    MemoryComparison& result = results[row.id];
    result.written = cells.writes != 0;
    if (row.id == kFlash)
      compare_flash(image, cells, result);
    else
      compare_memory(image, row.id, cells, result);
  }
  return results;
}

std::string held_text(const HexImage& image, MemoryId memory, std::size_t at) {
  const std::uint32_t line = defining_line(image, memory, at);
  if (line == 0) return "MELDOTUB.HEX defines nothing there (0xFF)";
  return text_of("MELDOTUB.HEX holds 0x%02X (line %u)", unsigned{expected_byte(image, memory, at)},
                 unsigned{line});
}

}  // namespace meldotub
