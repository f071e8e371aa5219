#include "stages/hex_digit_value.h"
#include "stages/stages.h"

namespace meldotub {
namespace {

// The bit stream spells the script's instructions one byte per bit, most
// significant bit first: 0x00 for a 1 bit, 0xFF for a 0 bit. Line ends carry
// no bits.
//
//   FF 00 FF      header, in place of the script's first character
//   4 bytes       for each further character that is not a line end
//   FF            trailer
//
// Every script starts with "2" (0010), which would give FF FF 00 FF; the
// header is those bytes without the first.
constexpr unsigned char kOneBit = 0x00;
constexpr unsigned char kZeroBit = 0xFF;
constexpr unsigned char kHeader[] = {0xFF, 0x00, 0xFF};
constexpr unsigned char kTrailer = 0xFF;

void write_digit_bits(BinaryWriter& out, int value) {
  for (int bit = 8; bit != 0; bit >>= 1) write_char(out, (value & bit) != 0 ? kOneBit : kZeroBit);
}

}  // namespace

void convert_script_to_bits(TextReader& in, BinaryWriter& out) {
  read_char(in);  // the header stands for it, whatever it is
  for (const unsigned char byte : kHeader) write_char(out, byte);
  for (;;) {
    const int character = read_char(in);
    if (character == end_of_input) break;
    if (character != '\n') write_digit_bits(out, hex_digit_value(character));
  }
  write_char(out, kTrailer);
}

}  // namespace meldotub
