// What meldotub makes of the records of MELDOTUB.HEX. It reads no address:
// it copies the data records back to back in input order, each to a line of
// its own in MELDOTUB.DAT that it fills with 0xFF to 16 bytes, reads that
// text four characters (one 16-bit word) at a time, passing over a line end
// only between words, and counts word addresses in 16 bits. Then ends the
// image with a page of 0xFF.
//
// The analysis takes the records one at a time as the reader meets them and
// keeps only the record before and the problems, within their bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/sizes.h"
#include "hex/problem.h"

namespace meldotub {

struct HexImage;

/// A well-formed record that meldotub copies into its image text.
struct DataRecord {
  std::size_t line = 0;
  std::uint64_t address = 0;  // of its first byte
  std::size_t length = 0;     // data bytes
  bool has_address = true;    // false for type 81, which is not Intel HEX
  bool line_ended = true;     // a line end follows: meldotub fills only such lines
};

struct LayoutAnalysis {
  /// A placement problem listed, whose text waits for the whole image.
  struct Placement {
    std::size_t index = 0;  // its index in problems.listed
    DataRecord record;
    DataRecord before;
    bool first = false;  // the record is the first of the file
    std::uint64_t place = 0;
    std::uint64_t alike = 0;  // records after it shifted alike
  };
  std::uint64_t place = 0;  // where meldotub puts the next record's first byte
  std::int64_t shift = 0;   // place less address, of the last record with an address
  std::size_t records = 0;
  DataRecord before;
  bool run_open = false;  // the last placement problem still gathers records alike
  ProblemList problems;
  std::vector<Placement> placements;
};

namespace detail {

/// What the record takes in meldotub's image: a line that ends is filled to
/// 16 bytes. Only the last line can lack its end, and the closing lines of
/// 0xFF follow it straight away.
inline std::size_t bytes_placed(const DataRecord& record) {
  return record.line_ended ? std::max(record.length, kImageLineBytes) : record.length;
}

/// add_record for any record, with its problems told.
void add_any_record(LayoutAnalysis& layout, const DataRecord& record);

}  // namespace detail

/// Takes the next data record (types 00 and 81) in input order, also one
/// after the end-of-file record, which meldotub still copies.
inline void add_record(LayoutAnalysis& layout, const DataRecord& record) {
  // The usual record lies where the one before ended, in whole words, within
  // the 128 KiB: nothing to tell, and no run of shifted records goes on.
  const std::size_t placed = detail::bytes_placed(record);
  if (!record.has_address || record.address != layout.place || placed % 2 != 0 ||
      layout.place + record.length > kWordAddressBytes)
    return detail::add_any_record(layout, record);
  layout.shift = 0;
  layout.run_open = false;
  layout.place += placed;
  layout.before = record;
  ++layout.records;
}

/// Tells, in line order, each record meldotub will place elsewhere than its
/// address says, with the reason where one is plain (the image does not start
/// at 0, records out of order, an address gap, a short record before it) and
/// a run of records shifted alike told once at its first; each record that
/// does not hold whole words; data meldotub places past the 128 KiB its word
/// addresses reach. `image` is the reader's whole image, for the reasons.
ProblemList finish_layout(LayoutAnalysis& layout, const HexImage& image);

}  // namespace meldotub
