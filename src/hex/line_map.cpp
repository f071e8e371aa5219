#include "hex/line_map.h"

namespace meldotub {

LineMap line_map_of(std::uint32_t bytes) {
  LineMap map;
  map.bytes = bytes;
  return map;
}

namespace detail {

void add_run(LineMap& map, std::uint64_t first, std::uint64_t end, std::uint32_t line) {
  const auto count = static_cast<std::uint32_t>(end - first);
  // A record's bytes come one range at a time where some of them overlap
  // others: the ranges that join make one run while it holds their line alone.
  if (!map.runs.empty() && first == map.last_end && line == map.last_line &&
      map.runs.back().line == line) {
    map.runs.back().line_bytes += count;
    return;
  }
  if (!map.runs.empty() && first < map.runs.back().first) map.in_order = false;
  map.runs.push_back({static_cast<std::uint32_t>(first), line, count});
}

}  // namespace detail

void finish(LineMap& map) {
  if (map.in_order) return;
  std::sort(map.runs.begin(), map.runs.end(),
            [](const LineMap::Run& a, const LineMap::Run& b) { return a.first < b.first; });
  map.in_order = true;
}

std::uint32_t LineMap::operator[](std::uint64_t address) const {
  if (!is_defined(*this, address)) return 0;
  // The run that holds a defined byte is the last to start at or before it:
  // runs never overlap, as no byte is defined twice.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), address,
                       [](std::uint64_t at, const Run& run) { return at < run.first; });
  const Run& run = *(after - 1);
  return run.line + static_cast<std::uint32_t>((address - run.first) / run.line_bytes);
}

}  // namespace meldotub
