#include "hex/layout.h"

#include <algorithm>
#include <string>

#include "format/sizes.h"
#include "hex/hex_reader.h"

namespace meldotub {
namespace {

using detail::bytes_placed;

// An odd number of bytes leaves the line's end inside a word, and meldotub
// copies it into the script, where it carries no bits: every later
// instruction is shifted.
bool holds_whole_words(const DataRecord& record) {
  return bytes_placed(record) % 2 == 0;
}

std::int64_t shift_of(const DataRecord& record, std::uint64_t place) {
  return static_cast<std::int64_t>(place) - static_cast<std::int64_t>(record.address);
}

std::string past_word_counter(std::uint64_t first, std::uint64_t last, std::uint64_t) {
  return "meldotub places data at " + range_text(first, last) +
         ", past the 128 KiB its 16-bit word addresses reach: the bit stream writes it over "
         "flash " +
         range_text(first % kWordAddressBytes, last % kWordAddressBytes);
}

// The first line after `line` that defines a byte from `first` up to `limit`,
// or 0; and whether any line defines one.
std::size_t later_line_defining(const HexImage& image, std::uint64_t first, std::uint64_t limit,
                                std::size_t line, bool& any_defined) {
  any_defined = false;
  std::size_t later = 0;
  for_each_line(image.line_of, first, limit, [&](std::size_t defining) {
    any_defined = true;
    if (defining > line && (later == 0 || defining < later)) later = defining;
  });
  return later;
}

// Why the record lands elsewhere than the one before it would have it, where
// that is plain; else empty.
std::string cause_of_shift(const HexImage& image, const LayoutAnalysis::Placement& placement) {
  const DataRecord& record = placement.record;
  if (placement.first)
    return "the image starts at " + address_text(record.address) + ", not at address 0";
  const DataRecord& before = placement.before;
  if (!before.has_address) return std::string();
  const std::uint64_t end = before.address + before.length;
  if (record.address < end)
    return text_of("record out of order: %s lies before the end of line %zu's data, %s",
                   address_text(record.address).c_str(), before.line, address_text(end).c_str());
  if (before.length < kImageLineBytes)
    return record.address == end
               ? text_of("line %zu holds %zu bytes, which meldotub fills to 16 with 0xFF",
                         before.line, before.length)
               : std::string();
  bool any_defined = false;
  const std::size_t later =
      later_line_defining(image, end, record.address, record.line, any_defined);
  if (later != 0)
    return "record out of order: data for " + range_text(end, record.address - 1) +
           text_of(" follows at line %zu", later);
  if (!any_defined) return "address gap: nothing at " + range_text(end, record.address - 1);
  return std::string();
}

std::string placement_text(const HexImage& image, const LayoutAnalysis::Placement& placement) {
  const std::string cause = cause_of_shift(image, placement);
  const std::uint64_t alike = placement.alike;
  const std::string rest = alike == 0   ? std::string()
                           : alike == 1 ? std::string(", and the record after it likewise")
                                        : text_of(", and the %llu records after it likewise",
                                                  static_cast<unsigned long long>(alike));
  return cause + (cause.empty() ? "" : "; ") + "meldotub places this record at " +
         address_text(placement.place) + ", not at " + address_text(placement.record.address) +
         rest;
}

void tell_placement(LayoutAnalysis& layout, const DataRecord& record) {
  // The text waits for the whole image; a placeholder of its own line keeps
  // it from joining a run.
  record_problem(layout.problems, ProblemKind::kPlacement, record.line,
                 text_of("%zu", record.line));
  layout.run_open = layout.problems.last_listed;
  if (!layout.run_open) return;
  // The record's own bytes, where a comparison of the flash can see the shift.
  Problem& problem = layout.problems.listed.back();
  problem.address = record.address;
  problem.last_address = record.address + std::max<std::size_t>(record.length, 1) - 1;
  layout.placements.push_back({layout.problems.listed.size() - 1, record, layout.before,
                               layout.records == 0, layout.place, 0});
}

void check_placement(LayoutAnalysis& layout, const DataRecord& record) {
  if (!record.has_address) {
    layout.run_open = false;
    return;
  }
  const std::int64_t now = shift_of(record, layout.place);
  if (now != 0 && now != layout.shift)
    tell_placement(layout, record);
  else if (now != 0 && layout.run_open)
    ++layout.placements.back().alike;
  else
    layout.run_open = false;
  layout.shift = now;
}

}  // namespace

void detail::add_any_record(LayoutAnalysis& layout, const DataRecord& record) {
  if (!holds_whole_words(record))
    record_problem(
        layout.problems, ProblemKind::kNotWholeWords, record.line,
        text_of("a record of %zu bytes does not hold whole 16-bit words: meldotub carries its "
                "line end into a word, and every later instruction of the bit stream is out of "
                "step",
                record.length));
  check_placement(layout, record);
  const std::uint64_t data_end = layout.place + record.length;
  if (data_end > kWordAddressBytes && record.length != 0)
    record_data_problem(layout.problems, ProblemKind::kPastWordCounter, record.line,
                        std::max<std::uint64_t>(layout.place, kWordAddressBytes), data_end - 1,
                        past_word_counter);
  layout.place += bytes_placed(record);
  layout.before = record;
  ++layout.records;
}

ProblemList finish_layout(LayoutAnalysis& layout, const HexImage& image) {
  for (const LayoutAnalysis::Placement& placement : layout.placements) {
    Problem& problem = layout.problems.listed[placement.index];
    problem.what = placement_text(image, placement);
  }
  return layout.problems;
}

}  // namespace meldotub
