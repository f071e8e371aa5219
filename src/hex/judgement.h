// What a bit stream leaves in each memory against what MELDOTUB.HEX defines
// there: one comparison, by the memories' rows, that meldotub's verdict and
// meldotub-check's report both make, so that the two cannot count apart.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "device/memories.h"
#include "device/serial_programming.h"
#include "hex/hex_reader.h"

namespace meldotub {

struct MemoryComparison {
  /// Bytes of the memory whose value differs from what the file asks (its
  /// data, 0xFF where it defines none), and the first.
  std::size_t differing = 0;
  std::size_t first_differing = 0;
  /// Bytes the file defines that the stream leaves unwritten, and the first.
  std::size_t unwritten = 0;
  std::size_t first_unwritten = 0;
  /// Bytes the file defines past the part's memory, and the first.
  std::size_t beyond = 0;
  std::size_t first_beyond = 0;
  /// Whether the stream writes the memory at all, and whether the file has
  /// data for it.
  bool written = false;
  bool has_data = false;
};

/// Compares every memory of `device` with `image`, read for the same part.
std::array<MemoryComparison, kMemoryCount> compare_memories(const HexImage& image,
                                                            const DeviceModel& device);

/// What the file asks of address `at` of `memory`, for a finding:
/// "MELDOTUB.HEX holds 0x12 (line 3)" or "MELDOTUB.HEX defines nothing
/// there (0xFF)".
std::string held_text(const HexImage& image, MemoryId memory, std::size_t at);

}  // namespace meldotub
