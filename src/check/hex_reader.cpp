#include "check/hex_reader.h"

#include <cctype>
#include <string>
#include <utility>

namespace meldotub {
namespace {

// One record a line:
//
//   :LLAAAATT[DD...DD]CC
//
//   LL    data byte count
//   AAAA  offset of the first data byte
//   TT    type: 00 data, 01 end of file, 02 extended segment address (base
//         = DDDD x 16, offsets wrap within 64 KiB), 03 start segment address,
//         04 extended linear address (base = DDDD x 65536), 05 start linear
//         address; start addresses do not change the image
//   CC    checksum: every byte of the record, CC included, sums to 0 mod 256
//
// meldotub reads only LL, TT and the data of types 00 and 81, and only
// upper-case digits: a lower-case one there counts as 0.

constexpr std::size_t kShortestRecord = 11;    // ":LLAAAATTCC"
constexpr std::size_t kKeptCharacters = 1024;  // a record has at most 521

enum RecordType : int {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
  kMeldotubData = 0x81,  // not Intel HEX; meldotub copies its data all the same
};

struct Line {
  std::string text;  // the first kKeptCharacters characters; a longer line is no record
  std::size_t length = 0;
  std::size_t number = 0;
  bool ended = false;  // a line end follows
};

struct Record {
  std::size_t length = 0;
  std::uint16_t offset = 0;
  int type = 0;
  std::vector<std::uint8_t> data;
};

struct ReaderState {
  HexImage image;
  std::uint32_t base = 0;
  bool segmented = false;  // the base came from type 02
  std::size_t end_of_file_line = 0;
  bool told_records_after_end = false;
};

bool read_line(TextReader& in, Line& line) {
  line.text.clear();
  line.length = 0;
  for (;;) {
    const int character = read_char(in);
    if (character == end_of_input) {
      line.ended = false;
      return line.length > 0;
    }
    if (character == '\n') {
      line.ended = true;
      return true;
    }
    if (line.text.size() < kKeptCharacters) line.text += static_cast<char>(character);
    ++line.length;
  }
}

int digit_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

// The value of the record's byte `index`, counting LL as byte 0.
std::uint8_t byte_at(const std::string& text, std::size_t index) {
  return static_cast<std::uint8_t>(16 * digit_value(text[1 + 2 * index]) +
                                   digit_value(text[2 + 2 * index]));
}

std::string shown(char character) {
  const auto byte = static_cast<unsigned char>(character);
  if (std::isprint(byte)) return text_of("'%c'", character);
  return text_of("byte 0x%02X", byte);
}

// Checks a record's characters and length and decodes it. False, with the
// problem told, when the line is no usable record.
bool decode_record(const Line& line, Record& record, std::vector<Problem>& problems) {
  const std::string& text = line.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 ? text[0] == ':' : digit_value(text[i]) >= 0) continue;
    problems.push_back(
        problem_at(line.number, "bad character %s at column %zu", shown(text[i]).c_str(), i + 1));
    return false;
  }
  if (line.length < kShortestRecord) {
    problems.push_back(problem_at(
        line.number, "record too short: %zu characters where a record needs at least %zu",
        line.length, kShortestRecord));
    return false;
  }
  record.length = byte_at(text, 0);
  const std::size_t needed = kShortestRecord + 2 * record.length;
  if (line.length != needed) {
    problems.push_back(problem_at(line.number,
                                  "record too %s: %zu characters where its length asks for %zu",
                                  line.length < needed ? "short" : "long", line.length, needed));
    return false;
  }
  record.offset = static_cast<std::uint16_t>(byte_at(text, 1) << 8 | byte_at(text, 2));
  record.type = byte_at(text, 3);
  record.data.resize(record.length);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 4; ++i) sum += byte_at(text, i);
  for (std::size_t i = 0; i < record.length; ++i) sum += record.data[i] = byte_at(text, 4 + i);
  const unsigned checksum = byte_at(text, 4 + record.length);
  const unsigned needed_checksum = (0x100 - (sum & 0xFF)) & 0xFF;
  if (checksum != needed_checksum)
    problems.push_back(problem_at(line.number,
                                  "bad checksum 0x%02X, the record's bytes need 0x%02X", checksum,
                                  needed_checksum));
  return true;
}

// Lower case counts only where meldotub reads digits: the length, the type
// and the data it copies.
bool has_lower_case_that_meldotub_reads(const std::string& text, const Record& record) {
  const auto lower_in = [&text](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i)
      if (text[i] >= 'a' && text[i] <= 'f') return true;
    return false;
  };
  const bool copied = record.type == kData || record.type == kMeldotubData;
  return lower_in(1, 2) || lower_in(7, 2) || (copied && lower_in(9, 2 * record.length));
}

std::uint32_t address_of(const ReaderState& state, std::uint16_t offset, std::size_t index) {
  if (state.segmented) return state.base + ((offset + index) & 0xFFFF);
  return state.base + offset + static_cast<std::uint32_t>(index);
}

// Puts a data record's bytes into the image, keeping the first record's byte
// where two define one.
void store_data(std::size_t line, const Record& record, ReaderState& state) {
  HexImage& image = state.image;
  bool told_beyond = false;
  bool told_overlap = false;
  for (std::size_t i = 0; i < record.length; ++i) {
    const std::uint32_t address = address_of(state, record.offset, i);
    if (address >= kFlashBytes) {
      if (!told_beyond)
        image.problems.push_back(
            problem_at(line, "data at 0x%04X lies beyond the 128 KiB of flash", unsigned{address}));
      told_beyond = true;
    } else if (image.line_of[address] != 0) {
      if (!told_overlap)
        image.problems.push_back(problem_at(line, "data at 0x%04X overlaps line %u",
                                            unsigned{address}, unsigned{image.line_of[address]}));
      told_overlap = true;
    } else {
      image.bytes[address] = record.data[i];
      image.line_of[address] = static_cast<std::uint32_t>(line);
    }
  }
}

std::size_t length_for_type(int type) {
  switch (type) {
    case kEndOfFile:
      return 0;
    case kExtendedSegmentAddress:
    case kExtendedLinearAddress:
      return 2;
    default:  // the start addresses
      return 4;
  }
}

// Applies one well-formed record to the reader's state.
void take_record(const Line& line, const Record& record, ReaderState& state) {
  std::vector<Problem>& problems = state.image.problems;
  const bool after_end = state.end_of_file_line != 0;
  if (after_end && !state.told_records_after_end) {
    problems.push_back(problem_at(line.number, "record after the end-of-file record of line %zu",
                                  state.end_of_file_line));
    state.told_records_after_end = true;
  }
  const int type = record.type;
  if (type == kData || type == kMeldotubData) {
    state.image.records.push_back({line.number, address_of(state, record.offset, 0), record.length,
                                   type == kData, line.ended});
    if (type == kMeldotubData)
      problems.push_back(
          problem_at(line.number, "record type 81 is not Intel HEX, but meldotub copies its data"));
    else if (!after_end)
      store_data(line.number, record, state);
    return;
  }
  if (type > kStartLinearAddress) {
    problems.push_back(problem_at(line.number, "unknown record type %02X", unsigned(type)));
    return;
  }
  if (record.length != length_for_type(type)) {
    problems.push_back(problem_at(line.number, "a record of type %02X holds %zu bytes, not %zu",
                                  unsigned(type), record.length, length_for_type(type)));
    return;
  }
  if (type == kEndOfFile && !after_end) state.end_of_file_line = line.number;
  if (type != kExtendedSegmentAddress && type != kExtendedLinearAddress) return;
  const std::uint32_t value = std::uint32_t{record.data[0]} << 8 | record.data[1];
  state.segmented = type == kExtendedSegmentAddress;
  state.base = state.segmented ? value << 4 : value << 16;
}

}  // namespace

HexImage read_hex(TextReader& in) {
  ReaderState state;
  HexImage& image = state.image;
  Line line;
  Record record;
  while (read_line(in, line)) {
    line.number = ++image.lines;
    if (line.length == 0) continue;  // an empty line; meldotub passes over it too
    if (!decode_record(line, record, image.problems)) continue;
    if (has_lower_case_that_meldotub_reads(line.text, record))
      image.problems.push_back(
          problem_at(line.number, "lower-case hex digits, which meldotub reads as 0"));
    take_record(line, record, state);
  }
  if (state.end_of_file_line == 0)
    image.problems.push_back(problem_at(image.lines == 0 ? 1 : image.lines,
                                        "the file ends without an end-of-file record"));
  return std::move(state.image);
}

}  // namespace meldotub
