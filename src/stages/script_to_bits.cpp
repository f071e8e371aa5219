#include <array>
#include <cstddef>
#include <cstring>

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

struct DigitBits {
  unsigned char bytes[4];
};

// The four bytes of every character, worked out once: a digit's bits, and
// for any other character those of the value hex_digit_value gives it (0).
constexpr std::array<DigitBits, 256> spell_characters() {
  std::array<DigitBits, 256> table{};
  for (std::size_t character = 0; character < 256; ++character) {
    const int value = hex_digit_value(static_cast<int>(character));
    for (int bit = 0; bit < 4; ++bit)
      table[character].bytes[bit] = (value & (8 >> bit)) != 0 ? kOneBit : kZeroBit;
  }
  return table;
}
constexpr std::array<DigitBits, 256> kDigitBits = spell_characters();

// The bytes are spelt into a run and written a run at a time.
constexpr std::size_t kRunBytes = 4096;
static_assert(kRunBytes % sizeof(DigitBits) == 0, "a run holds whole characters");

}  // namespace

void convert_script_to_bits(TextReader& in, BinaryWriter& out) {
  read_char(in);  // the header stands for it, whatever it is
  write_bytes(out, kHeader, sizeof kHeader);
  unsigned char run[kRunBytes];
  std::size_t filled = 0;
  for (;;) {
    const int character = read_char(in);
    if (character == end_of_input) break;
    if (character == '\n') continue;
    std::memcpy(run + filled, kDigitBits[static_cast<std::size_t>(character)].bytes,
                sizeof(DigitBits));
    filled += sizeof(DigitBits);
    if (filled == kRunBytes) {
      write_bytes(out, run, filled);
      filled = 0;
    }
  }
  write_bytes(out, run, filled);
  write_char(out, kTrailer);
}

}  // namespace meldotub
