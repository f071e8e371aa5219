// Which line of MELDOTUB.HEX defines each byte of the image, kept per run of
// bytes that one record defines rather than per byte: a bit per byte says
// whether any line defines it, and the runs, by address, give the line. A
// file of 16-byte records needs under a byte for each byte of flash, where a
// line number for each byte would take 4.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace meldotub {

struct LineMap {
  /// Bytes of one line from `first` up to the next run or the next byte no
  /// line defines.
  struct Run {
    std::uint32_t first = 0;
    std::uint32_t line = 0;
  };
  std::uint32_t bytes = 0;
  std::vector<std::uint64_t> defined;  // a bit per byte
  std::vector<Run> runs;               // by address once finished
  std::uint64_t last_end = 0;          // where the run added last ends
  bool in_order = true;                // the runs were added by address

  /// The flash size.
  std::size_t size() const { return bytes; }
  /// The line that defines the byte at `address`; 0 where none does. Only
  /// once finished.
  std::uint32_t operator[](std::uint64_t address) const;
};

/// A map of `bytes` bytes that no line defines.
LineMap line_map_of(std::uint32_t bytes);

/// Whether a line defines the byte at `address`; false past the map.
inline bool is_defined(const LineMap& map, std::uint64_t address) {
  return address < map.bytes && (map.defined[address / 64] >> (address % 64) & 1) != 0;
}

/// Whether a line defines any byte from `first` up to `end`, both within the
/// map.
bool any_defined(const LineMap& map, std::uint64_t first, std::uint64_t end);

/// Records that `line` defines the bytes from `first` up to `end`, within the
/// map, which no line defines yet.
void define(LineMap& map, std::uint64_t first, std::uint64_t end, std::uint32_t line);

/// Puts the runs in address order, for the look-ups.
void finish(LineMap& map);

/// Calls visit(line) for each run with bytes from `first` up to `end` that a
/// line defines; the map finished.
template <typename Visit>
void for_each_line(const LineMap& map, std::uint64_t first, std::uint64_t end, Visit visit) {
  end = std::min<std::uint64_t>(end, map.bytes);
  if (first >= end) return;
  const auto by_first = [](std::uint64_t address, const LineMap::Run& run) {
    return address < run.first;
  };
  auto run = std::upper_bound(map.runs.begin(), map.runs.end(), first, by_first);
  if (run != map.runs.begin()) --run;
  for (; run != map.runs.end() && run->first < end; ++run) {
    const std::uint64_t from = std::max<std::uint64_t>(run->first, first);
    const std::uint64_t to =
        run + 1 == map.runs.end() ? end : std::min<std::uint64_t>((run + 1)->first, end);
    if (from < to && any_defined(map, from, to)) visit(run->line);
  }
}

}  // namespace meldotub
