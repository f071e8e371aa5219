#include "check/line_map.h"

namespace meldotub {
namespace {

// Calls visit(word, mask) for each 64-bit word of the bitmap that the bytes
// from `first` up to `end` touch, with the bits of those bytes; a record
// touches one to five words.
template <typename Visit>
void for_each_word(std::uint64_t first, std::uint64_t end, Visit visit) {
  while (first < end) {
    const std::uint64_t word = first / 64;
    const std::uint64_t stop = std::min(end, (word + 1) * 64);
    const std::uint64_t count = stop - first;
    const std::uint64_t ones = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    visit(static_cast<std::size_t>(word), ones << (first % 64));
    first = stop;
  }
}

}  // namespace

LineMap line_map_of(std::uint32_t bytes) {
  LineMap map;
  map.bytes = bytes;
  map.defined.assign((std::size_t{bytes} + 63) / 64, 0);
  return map;
}

bool any_defined(const LineMap& map, std::uint64_t first, std::uint64_t end) {
  std::uint64_t found = 0;
  for_each_word(first, end,
                [&](std::size_t word, std::uint64_t mask) { found |= map.defined[word] & mask; });
  return found != 0;
}

void define(LineMap& map, std::uint64_t first, std::uint64_t end, std::uint32_t line) {
  if (first >= end) return;
  for_each_word(first, end,
                [&](std::size_t word, std::uint64_t mask) { map.defined[word] |= mask; });
  // A record's bytes come one range at a time where some of them overlap
  // others: the ranges that join make one run.
  const bool joins = !map.runs.empty() && map.runs.back().line == line && map.last_end == first;
  if (!joins) {
    if (!map.runs.empty() && first < map.runs.back().first) map.in_order = false;
    map.runs.push_back({static_cast<std::uint32_t>(first), line});
  }
  map.last_end = end;
}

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
  return (after - 1)->line;
}

}  // namespace meldotub
