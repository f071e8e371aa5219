#include "format/record_types.h"
#include "stages/hex_digit_value.h"
#include "stages/image_text.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

// An Intel HEX record, read by position, never by syntax:
//
//   :LLAAAATT[DD...DD]CC<end>
//
//   :    start; outside a record every other character is skipped
//   LL   data byte count, upper-case digits only (anything else counts as 0)
//   AAAA address, dropped: records land in input order, back to back
//   TT   type; 00 and 81 carry data (format/record_types.h), every other type is
//        read past
//   DD   2 x LL data characters, copied as they stand, whatever they are
//   CC   checksum, dropped unchecked
//   end  one character; only a line end finishes the record's output line
//
// The image text holds one data record to a line, filled with "F" (0xFF
// bytes) to 32 characters, so that a short record still fills 16 bytes.

// Reads a two-digit field. False when the input ends inside it.
bool read_byte_field(TextReader& in, int& value) {
  const int high = read_char(in);
  if (high == end_of_input) return false;
  const int low = read_char(in);
  if (low == end_of_input) return false;
  value = 16 * hex_digit_value(high) + hex_digit_value(low);
  return true;
}

// Reads and drops `count` characters. False when the input ends first.
bool skip_characters(TextReader& in, int count) {
  for (; count > 0; --count)
    if (read_char(in) == end_of_input) return false;
  return true;
}

// Takes `count` characters, written to `out` when `copied`. False when the
// input ends first.
bool copy_characters(TextReader& in, TextWriter& out, int count, bool copied) {
  for (; count > 0; --count) {
    const int character = read_char(in);
    if (character == end_of_input) return false;
    if (copied) write_char(out, character);
  }
  return true;
}

// Converts one record, its ":" already read. Data characters are written the
// moment they are read, so a record cut short leaves them, unfinished, in the
// output. False when the input ends inside the record.
bool convert_record(TextReader& in, TextWriter& out) {
  int length = 0;
  int type = 0;
  if (!read_byte_field(in, length) || !skip_characters(in, 4) || !read_byte_field(in, type))
    return false;
  const bool copied = carries_data(type);
  const int data_characters = 2 * length;
  if (!copy_characters(in, out, data_characters, copied)) return false;
  if (!skip_characters(in, 2)) return false;
  const int end = read_char(in);
  if (end == end_of_input) return false;
  if (end != '\n' || !copied) return true;
  for (int i = data_characters; i < kImageLineCharacters; ++i) write_char(out, 'F');
  write_char(out, '\n');
  return true;
}

}  // namespace

void convert_hex_to_image(TextReader& in, TextWriter& out) {
  for (;;) {
    const int character = read_char(in);
    if (character == end_of_input) break;
    if (character == ':' && !convert_record(in, out)) break;
  }
  write_closing_lines(out);
}

}  // namespace meldotub
