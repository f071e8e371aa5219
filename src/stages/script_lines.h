// The lines of a programming script, shared by the script of 32-word pages
// and the script for a part's own page size.
//
// The programming script: one AVR serial programming instruction per line,
// its four bytes as eight hexadecimal characters, first byte first.
//
// It opens with a fixed preamble that enables programming and erases the
// chip. Then every 16-bit word of the image, four image-text characters
// c1 c2 c3 c4, is loaded into the device's page buffer by two lines:
//
//   40 AAAA c1c2    Load Program Memory Page, low byte, word address AAAA
//   48 AAAA c3c4    Load Program Memory Page, high byte
//
// and after the last word of each page the page is written by a block of
// four lines:
//
//   (empty)
//   4C PPPP 00      Write Program Memory Page, page address PPPP
//   20000000        Read Program Memory, a pause while the page is written
//   (empty)
//
// The chip ignores what reaches it while it erases or writes a page, except
// reads. So the script waits with Read Program Memory instructions, 32 bits
// of the stream each: one after a page write and two after Chip Erase, or,
// for a known bit rate, as many as the part's times need (ScriptWaits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/streams.h"
#include "stages/stages.h"

namespace meldotub::script {

constexpr const char* kRead = "20000000\n";  // Read Program Memory: a wait
constexpr const char* kEnable = "AC530000\n";
constexpr const char* kErase = "AC800000\n";
constexpr const char* kWritePage = "\n4C%04X00\n";

// The two load lines of a word, its address and characters still to fill in.
constexpr char kLoadLines[] = "40AAAA..\n48AAAA..\n";
constexpr std::size_t kLowAddress = 2;
constexpr std::size_t kHighAddress = 11;
// Where c1 to c4 go. Each position is also the length of the lines so far
// when that character is missing: the lines are begun before the word's data
// characters are read, so input that ends inside a word leaves them begun.
constexpr std::size_t kCharacterAt[] = {6, 7, 15, 16};

/// The second and third bytes of a load or page write: where the word
/// address goes.
struct LoadAddresses {
  std::uint16_t low;   // of the low byte's load
  std::uint16_t high;  // of the high byte's
};

/// Spells the two load lines of a word whose four image-text characters are
/// `characters`, its address as `addresses` has it.
inline void spell_load_lines(char (&lines)[sizeof kLoadLines], LoadAddresses addresses,
                             const char* characters) {
  std::memcpy(lines, kLoadLines, sizeof lines);
  spell_four_digits(lines + kLowAddress, addresses.low);
  spell_four_digits(lines + kHighAddress, addresses.high);
  for (std::size_t i = 0; i < 4; ++i) lines[kCharacterAt[i]] = characters[i];
}

/// Reads the rest of the word that `c1` begins into its four `characters`,
/// line ends among them too. Gives how many the input held: 4, or fewer when
/// it ends inside the word.
inline std::size_t read_word(int c1, TextReader& in, char* characters) {
  characters[0] = static_cast<char>(c1);
  for (std::size_t i = 1; i < 4; ++i) {
    const int character = read_char(in);
    if (character == end_of_input) return i;
    characters[i] = static_cast<char>(character);
  }
  return 4;
}

/// Writes the two load lines of a word of which the input held `read`
/// `characters`: whole, or begun as far as those go.
inline void write_word(TextWriter& out, LoadAddresses addresses, const char* characters,
                       std::size_t read) {
  char lines[sizeof kLoadLines];
  spell_load_lines(lines, addresses, characters);
  write_text(out, lines, read == 4 ? sizeof lines - 1 : kCharacterAt[read]);
}

/// Reads the rest of the word that `c1` begins and writes its two load lines
/// in one go, the whole `address` in both. False, with the lines begun, when
/// the input ends inside the word.
inline bool convert_word(int c1, std::uint16_t address, TextReader& in, TextWriter& out) {
  char characters[4] = {};
  const std::size_t read = read_word(c1, in, characters);
  write_word(out, LoadAddresses{address, address}, characters, read);
  return read == 4;
}

/// Writes `instruction` as a line: eight digits and a line end.
inline void write_instruction(TextWriter& out, const Instruction& instruction) {
  char line[9];
  for (std::size_t i = 0; i < 4; ++i) spell_two_digits(line + 2 * i, instruction[i]);
  line[8] = '\n';
  write_text(out, line, sizeof line);
}

inline void write_reads(TextWriter& out, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) write_text(out, kRead);
}

/// The preamble: reads while the chip comes out of reset, Programming
/// Enable, Chip Erase, reads while it erases, and Programming Enable again.
/// With today's waits: 20000000 AC530000 AC800000 20000000 20000000 AC530000.
/// Without `erase`, the reads and Programming Enable alone.
inline void write_preamble(TextWriter& out, const ScriptWaits& waits, bool erase = true) {
  write_reads(out, waits.before_enable);
  write_text(out, kEnable);
  if (!erase) return;
  write_text(out, kErase);
  write_reads(out, waits.after_erase);
  write_text(out, kEnable);
}

/// Writes the block that writes the page whose instruction's second and
/// third bytes are `page` (its word address's low 16 bits, or as a part's
/// pattern has it), with its waits.
inline void write_page_block(TextWriter& out, std::uint16_t page, const ScriptWaits& waits) {
  write_format(out, kWritePage, page);
  write_reads(out, waits.after_page_write);
  write_char(out, '\n');
}

}  // namespace meldotub::script
