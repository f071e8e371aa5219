#include "check/layout.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace meldotub {
namespace {

constexpr std::size_t kLineBytes = 16;

// What the record takes in meldotub's image: a line that ends is filled to
// 16 bytes. Only the last line can lack its end, and the closing lines of
// 0xFF follow it straight away.
std::size_t bytes_placed(const DataRecord& record) {
  return record.line_ended ? std::max(record.length, kLineBytes) : record.length;
}

// An odd number of bytes leaves the line's end inside a word, and meldotub
// copies it into the script, where it carries no bits: every later
// instruction is shifted.
bool holds_whole_words(const DataRecord& record) {
  return bytes_placed(record) % 2 == 0;
}

std::int64_t shift_of(const DataRecord& record, std::uint64_t place) {
  return static_cast<std::int64_t>(place) - static_cast<std::int64_t>(record.address);
}

// The first line after `line` that defines a byte from `first` up to `limit`,
// or 0; and whether any line defines one.
std::size_t later_line_defining(const HexImage& image, std::uint32_t first, std::uint32_t limit,
                                std::size_t line, bool& any_defined) {
  any_defined = false;
  std::size_t later = 0;
  for (std::size_t at = first; at < std::min<std::size_t>(limit, kFlashBytes); ++at) {
    const std::size_t defining = image.line_of[at];
    any_defined = any_defined || defining != 0;
    if (defining > line && (later == 0 || defining < later)) later = defining;
  }
  return later;
}

// Why record `index` lands elsewhere than the one before it would have it,
// where that is plain; else empty.
std::string cause_of_shift(const HexImage& image, std::size_t index) {
  const DataRecord& record = image.records[index];
  if (index == 0)
    return text_of("the image starts at 0x%04X, not at address 0", unsigned{record.address});
  const DataRecord& before = image.records[index - 1];
  if (!before.has_address) return std::string();
  const auto end = static_cast<std::uint32_t>(before.address + before.length);
  if (record.address < end)
    return text_of("record out of order: 0x%04X lies before the end of line %zu's data, 0x%04X",
                   unsigned{record.address}, before.line, unsigned{end});
  if (before.length < kLineBytes)
    return record.address == end
               ? text_of("line %zu holds %zu bytes, which meldotub fills to 16 with 0xFF",
                         before.line, before.length)
               : std::string();
  bool any_defined = false;
  const std::size_t later =
      later_line_defining(image, end, record.address, record.line, any_defined);
  if (later != 0)
    return text_of("record out of order: data for 0x%04X to 0x%04X follows at line %zu",
                   unsigned{end}, unsigned{record.address - 1}, later);
  if (!any_defined)
    return text_of("address gap: nothing at 0x%04X to 0x%04X", unsigned{end},
                   unsigned{record.address - 1});
  return std::string();
}

Problem placement_problem(const HexImage& image, const std::vector<std::uint64_t>& places,
                          std::size_t index) {
  const std::vector<DataRecord>& records = image.records;
  const DataRecord& record = records[index];
  const std::int64_t shift = shift_of(record, places[index]);
  std::size_t alike = 0;
  for (std::size_t next = index + 1; next < records.size(); ++next, ++alike)
    if (!records[next].has_address || shift_of(records[next], places[next]) != shift) break;

  const std::string cause = cause_of_shift(image, index);
  const std::string rest = alike == 0   ? std::string()
                           : alike == 1 ? std::string(", and the record after it likewise")
                                        : text_of(", and the %zu records after it likewise", alike);
  return problem_at(record.line, "%s%smeldotub places this record at 0x%04llX, not at 0x%04X%s",
                    cause.c_str(), cause.empty() ? "" : "; ",
                    static_cast<unsigned long long>(places[index]), unsigned{record.address},
                    rest.c_str());
}

}  // namespace

std::vector<Problem> find_layout_problems(const HexImage& image) {
  const std::vector<DataRecord>& records = image.records;
  std::vector<std::uint64_t> places(records.size());
  std::uint64_t place = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    places[i] = place;
    place += bytes_placed(records[i]);
  }

  std::vector<Problem> problems;
  std::int64_t shift = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DataRecord& record = records[i];
    if (!holds_whole_words(record))
      problems.push_back(problem_at(
          record.line,
          "a record of %zu bytes does not hold whole 16-bit words: meldotub carries its line "
          "end into a word, and every later instruction of the bit stream is out of step",
          record.length));
    if (record.has_address) {
      const std::int64_t now = shift_of(record, places[i]);
      if (now != 0 && now != shift) problems.push_back(placement_problem(image, places, i));
      shift = now;
    }
    const std::uint64_t end = places[i] + bytes_placed(record);
    if (places[i] < kFlashBytes && end >= kFlashBytes)
      problems.push_back(problem_at(
          record.line,
          "the image reaches 128 KiB: meldotub's closing page of 0xFF wraps the 16-bit word "
          "counter and is written over page 0"));
  }
  return problems;
}

}  // namespace meldotub
