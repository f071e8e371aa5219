// Which line of MELDOTUB.HEX defines each byte of the image, kept per run of
// bytes rather than per byte: a bit per byte says whether any line defines
// it, and the runs, by address, give the line. A run is the bytes of records
// on consecutive lines that follow each other in the image, each but the
// last holding the same number of bytes, so that a file of records in order
// takes a single run, where a line number for each byte would take 4 bytes
// of memory a byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/byte_bits.h"

namespace meldotub {

struct LineMap {
  /// Bytes from `first` up to the next run or the next byte no line defines:
  /// `line_bytes` of `line`, as many of the line after it, and so on.
  struct Run {
    std::uint32_t first = 0;
    std::uint32_t line = 0;
    std::uint32_t line_bytes = 0;
  };
  std::uint32_t bytes = 0;
  ByteBits defined;             // a bit per byte
  std::vector<Run> runs;        // by address once finished
  std::uint64_t last_end = 0;   // where the bytes defined last end
  std::uint32_t last_line = 0;  // the line that defined them
  bool in_order = true;         // the runs were added by address

  /// The flash size.
  std::size_t size() const { return bytes; }
  /// The line that defines the byte at `address`; 0 where none does. Only
  /// once finished.
  std::uint32_t operator[](std::uint64_t address) const;
};

/// A map of `bytes` bytes that no line defines.
LineMap line_map_of(std::uint32_t bytes);

namespace detail {

/// Whether the bytes from `first` up to `end` of `line` go on the last run:
/// the line after the last one, right after its bytes, which held as many
/// as each line of the run, and no more bytes than those.
inline bool continues_last_run(const LineMap& map, std::uint64_t first, std::uint64_t end,
                               std::uint32_t line) {
  if (map.runs.empty() || first != map.last_end || line != std::uint64_t{map.last_line} + 1)
    return false;
  const LineMap::Run& run = map.runs.back();
  return end - first <= run.line_bytes &&
         first - run.first == std::uint64_t{line - run.line} * run.line_bytes;
}

/// Starts a run with the bytes, or adds them to a run of their line alone.
void add_run(LineMap& map, std::uint64_t first, std::uint64_t end, std::uint32_t line);

}  // namespace detail

/// Whether a line defines the byte at `address`; false past the map.
inline bool is_defined(const LineMap& map, std::uint64_t address) {
  return address < map.bytes && map.defined[static_cast<std::size_t>(address)];
}

/// Whether a line defines any byte from `first` up to `end`, both within the
/// map.
inline bool any_defined(const LineMap& map, std::uint64_t first, std::uint64_t end) {
  std::uint64_t found = 0;
  detail::for_each_word(first, end, [&](std::size_t word, std::uint64_t mask) {
    found |= map.defined.word(word) & mask;
  });
  return found != 0;
}

/// Records that `line` defines the bytes from `first` up to `end`, within the
/// map, which no line defines yet.
inline void define(LineMap& map, std::uint64_t first, std::uint64_t end, std::uint32_t line) {
  if (first >= end) return;
  set_bits(map.defined, static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
  if (!detail::continues_last_run(map, first, end, line)) detail::add_run(map, first, end, line);
  map.last_end = end;
  map.last_line = line;
}

/// Puts the runs in address order, for the look-ups.
void finish(LineMap& map);

/// Calls visit(line) for each line with bytes from `first` up to `end`; the
/// map finished.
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
    const std::uint64_t to =
        run + 1 == map.runs.end() ? end : std::min<std::uint64_t>((run + 1)->first, end);
    // A run's bytes are all defined up to its end, and none after it.
    for (std::uint64_t from = std::max<std::uint64_t>(run->first, first); from < to;) {
      const std::uint64_t index = (from - run->first) / run->line_bytes;
      const std::uint64_t line_end =
          std::min<std::uint64_t>(run->first + (index + 1) * run->line_bytes, to);
      if (!any_defined(map, from, line_end)) break;
      visit(run->line + index);
      from = line_end;
    }
  }
}

}  // namespace meldotub
