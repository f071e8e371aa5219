// The record types of MELDOTUB.HEX, one table for both of its readers: stage
// 1, which copies the data of some types and reads past every other record,
// and the strict reader, which also knows the length each other type holds.
#pragma once

#include <array>
#include <cstddef>

namespace meldotub {

enum RecordType : int {
  kDataRecord = 0x00,
  kEndOfFileRecord = 0x01,
  kExtendedSegmentAddressRecord = 0x02,  // base = DDDD x 16, offsets wrap in 64 KiB
  kStartSegmentAddressRecord = 0x03,
  kExtendedLinearAddressRecord = 0x04,  // base = DDDD x 65536
  kStartLinearAddressRecord = 0x05,
  kMeldotubDataRecord = 0x81,  // not Intel HEX; meldotub copies its data all the same
};

struct RecordTypeRow {
  RecordType number;  // TT
  const char* name;
  bool intel_hex;  // false for meldotub's own type 81
  bool data;       // stage 1 copies its data into the image text
  int length;      // the bytes a record of the type holds; -1: any
};

constexpr RecordTypeRow kRecordTypes[] = {
    {kDataRecord, "data", true, true, -1},
    {kEndOfFileRecord, "end of file", true, false, 0},
    {kExtendedSegmentAddressRecord, "extended segment address", true, false, 2},
    {kStartSegmentAddressRecord, "start segment address", true, false, 4},
    {kExtendedLinearAddressRecord, "extended linear address", true, false, 2},
    {kStartLinearAddressRecord, "start linear address", true, false, 4},
    {kMeldotubDataRecord, "meldotub data", false, true, -1},
};

/// The row of type `number`, or none for a type no reader knows.
constexpr const RecordTypeRow* find_record_type(int number) {
  for (const RecordTypeRow& row : kRecordTypes)
    if (row.number == number) return &row;
  return nullptr;
}

namespace detail {

// Whether each of the 256 types carries data: one look-up a record on stage
// 1's path, where a search of the table would cost a loop.
constexpr std::array<bool, 256> tabulate_data_types() {
  std::array<bool, 256> data{};
  for (const RecordTypeRow& row : kRecordTypes)
    data[static_cast<std::size_t>(row.number)] = row.data;
  return data;
}

inline constexpr std::array<bool, 256> kDataTypes = tabulate_data_types();

}  // namespace detail

/// Whether records of type `number` (a byte) carry data, which stage 1
/// copies and the strict reader places.
constexpr bool carries_data(int number) {
  return number >= 0 && number < 256 && detail::kDataTypes[static_cast<std::size_t>(number)];
}

}  // namespace meldotub
