#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/word_bytes.h"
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

struct CharacterBits {
  unsigned char bytes[4];
};

// The four bytes of every character, worked out once: a digit's bits, and
// for any other character those of the value hex_digit_value gives it (0).
constexpr std::array<CharacterBits, 256> spell_characters() {
  std::array<CharacterBits, 256> table{};
  for (std::size_t character = 0; character < 256; ++character) {
    const auto value = static_cast<unsigned>(hex_digit_value(static_cast<int>(character)));
    for (std::size_t bit = 0; bit < 4; ++bit)
      table[character].bytes[bit] = (value & (8u >> bit)) != 0 ? kOneBit : kZeroBit;
  }
  return table;
}
constexpr std::array<CharacterBits, 256> kCharacterBits = spell_characters();

// How far the run moves for each character: a line end spells nothing, nor
// does a CR, which read_char drops wherever it stands.
constexpr std::array<unsigned char, 256> advance_characters() {
  std::array<unsigned char, 256> table{};
  for (unsigned char& advance : table) advance = sizeof(CharacterBits);
  table['\n'] = 0;
  table['\r'] = 0;
  return table;
}
constexpr std::array<unsigned char, 256> kAdvance = advance_characters();

// The bytes are spelt into a run on the stack and written a run at a time:
// the stream's own position is then neither tested nor stored per digit.
constexpr std::size_t kRunBytes = 4096;
static_assert(kRunBytes % sizeof(CharacterBits) == 0, "a run holds whole characters");

// Spells the characters of the reader's block where they lie, skipping CRs
// and line ends, up to the first 0x1A (read_char judges it: the end of the
// text, or of the block), the block's end or the end of the run. Every
// character's four bytes are stored, and a skipped one's are overwritten by
// the next character's. Returns the end of what it spelt.
unsigned char* spell_plain(TextReader& in, unsigned char* run, const unsigned char* run_end) {
  std::size_t count = 0;
  const unsigned char* const first = unread_bytes(in, count);
  const unsigned char* byte = first;
  const unsigned char* const last = first + count;
  // Eight characters at a time while none of them is a 0x1A.
  while (last - byte >= 8 && run_end - run >= 8 * std::ptrdiff_t{sizeof(CharacterBits)}) {
    std::uint64_t word = 0;
    std::memcpy(&word, byte, sizeof word);
    if (holds_byte(word, 0x1A)) break;
    for (std::size_t i = 0; i < 8; ++i) {
      const unsigned char character = byte[i];
      std::memcpy(run, kCharacterBits[character].bytes, sizeof(CharacterBits));
      run += kAdvance[character];
    }
    byte += 8;
  }
  for (; byte != last && run != run_end && *byte != 0x1A; ++byte) {
    std::memcpy(run, kCharacterBits[*byte].bytes, sizeof(CharacterBits));
    run += kAdvance[*byte];
  }
  skip(in, static_cast<std::size_t>(byte - first));
  return run;
}

}  // namespace

void convert_script_to_bits(TextReader& in, BinaryWriter& out) {
  read_char(in);  // the header stands for it, whatever it is
  write_bytes(out, kHeader, sizeof kHeader);
  unsigned char run[kRunBytes];
  unsigned char* const run_end = run + kRunBytes;
  unsigned char* filled = run;
  for (;;) {
    // Most of the script is spelt where it lies in the reader's block; a
    // 0x1A, the block's end among them, goes through read_char.
    filled = spell_plain(in, filled, run_end);
    if (filled == run_end) {
      write_bytes(out, run, kRunBytes);
      filled = run;
      continue;
    }
    // The run has room: spell_plain stopped short of its end.
    const int character = read_char(in);
    if (character == end_of_input) break;
    const auto byte = static_cast<unsigned char>(character);
    std::memcpy(filled, kCharacterBits[byte].bytes, sizeof(CharacterBits));
    filled += kAdvance[byte];
  }
  write_bytes(out, run, static_cast<std::size_t>(filled - run));
  write_char(out, kTrailer);
}

}  // namespace meldotub
