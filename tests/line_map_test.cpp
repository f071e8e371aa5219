// The line map: records on consecutive lines that follow each other share a
// run, and every byte still finds its own line.
#include "hex/line_map.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace meldotub {
namespace {

struct Defined {
  std::uint64_t first;
  std::uint64_t end;
  std::uint32_t line;
};

struct LineMapCase {
  const char* name;
  std::vector<Defined> defined;
  std::size_t runs;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> lines;  // address, line
  std::vector<std::size_t> lines_from_0_to_64;                 // as for_each_line visits them
};

TEST(LineMap, EachByteFindsItsLine) {
  const LineMapCase cases[] = {
      {"records in order, a short one ending the run",
       {{0, 16, 1}, {16, 32, 2}, {32, 40, 3}, {40, 56, 4}},
       2,
       {{0, 1}, {15, 1}, {16, 2}, {39, 3}, {40, 4}, {55, 4}, {56, 0}},
       {1, 2, 3, 4}},
      {"a longer record after", {{0, 16, 1}, {16, 48, 2}}, 2, {{16, 2}, {47, 2}}, {1, 2}},
      {"a line passed over", {{0, 16, 1}, {16, 32, 3}}, 2, {{15, 1}, {16, 3}}, {1, 3}},
      {"a gap", {{0, 16, 1}, {20, 36, 2}}, 2, {{16, 0}, {19, 0}, {20, 2}}, {1, 2}},
      {"out of order", {{16, 32, 2}, {0, 16, 1}}, 2, {{0, 1}, {16, 2}, {31, 2}}, {1, 2}},
      {"one record in ranges, then the next line",
       {{0, 4, 5}, {4, 8, 5}, {8, 16, 6}, {16, 20, 7}},
       1,
       {{7, 5}, {8, 6}, {15, 6}, {16, 7}},
       {5, 6, 7}},
      {"a record in ranges after a run",
       {{0, 16, 1}, {16, 20, 2}, {20, 24, 2}},
       2,
       {{16, 2}, {23, 2}, {24, 0}},
       {1, 2, 2}},
  };
  for (const LineMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineMap map = line_map_of(128);
    for (const Defined& d : c.defined) define(map, d.first, d.end, d.line);
    finish(map);
    EXPECT_EQ(map.runs.size(), c.runs);
    for (const auto& [address, line] : c.lines) EXPECT_EQ(map[address], line) << address;
    std::vector<std::size_t> visited;
    for_each_line(map, 0, 64, [&](std::size_t line) { visited.push_back(line); });
    EXPECT_EQ(visited, c.lines_from_0_to_64);
  }
}

}  // namespace
}  // namespace meldotub
